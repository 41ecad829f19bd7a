/*
 * Tests the palette as a whole: loading the declared colours, filling them from a stored cache of
 * computed records, applying a parameter block, and writing both back. Most tests load the UI,
 * fetch the palette and connect a test link that delivers parameter data and records what is sent.
 * Connecting makes the colours live; releasing the trees is the point at which a changed cache is
 * stored, so checks of the stored bytes come after releaseTrees(). The helpers at the top read and
 * write the two byte formats independently of the palette, so that tests can build damaged or
 * foreign data.
 */
#include "Support/CPaletteTestSupport.h"

#include "Support/CLogTestSupport.h"

#include "Core/IO/CMemoryReader.h"
#include "Core/IO/CWriteSeqBuffer.h"
#include "UI/Palette/CDynamicColorData.h"
#include "UI/Text/CValueList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace kel {
namespace {

using test::CPaletteTreeTest;
using test::CRecordingConsole;
using test::CTestParamLink;
using test::takeMessage;

// One colour in a parameter block, with the members in stream order. Tests fill it by position, as
// in {"Button", 3.0, 0.25, 0.5, 0x123456}, so reordering members would change their data; the
// tones left out stay -1, meaning none.
struct ParamEntry {
  std::string name;
  f64 brightness = 0.0;
  f64 contrast = 0.0;
  f64 opacity = 0.0;
  i32 tone = -1;
  i32 tone2 = -1;
  i32 tone3 = -1;
};

// The entries of a palette parameter block; stops at the end mark or the first damage.
std::vector<ParamEntry> readParam(const CByteBuffer& bytes, u32* version = nullptr) {
  // Layout: a version, then for each colour a name, three doubles and three tones, and an empty
  // name as the end mark.
  std::vector<ParamEntry> entries;
  CMemoryReader in(bytes.data(), static_cast<i32>(bytes.size()));
  u32 v = 0;
  EXPECT_EQ(in.readLE(v), nullptr);
  if (version != nullptr)
    *version = v;
  for (;;) {
    CString name;
    // A failed name read ends the loop and keeps the entries read so far. The error belongs to the
    // caller, so it is destroyed here.
    if (CError* error = in.readString(name)) {
      destroyError(error);
      break;
    }
    if (name.isEmpty())
      break;
    ParamEntry e;
    e.name = name.toStdString();
    // The elements of a braced list are evaluated from left to right, which keeps these reads in
    // stream order.
    CError* errors[] = {in.readLE(e.brightness), in.readLE(e.contrast), in.readLE(e.opacity),
                        in.readLE(e.tone),       in.readLE(e.tone2),    in.readLE(e.tone3)};
    for (CError* error : errors)
      EXPECT_EQ(error, nullptr);
    entries.push_back(e);
  }
  return entries;
}

// The counterpart of readParam(). The version can be overridden to produce a block that the
// palette has to reject.
CByteBuffer writeParam(const std::vector<ParamEntry>& entries, u32 version = CDynamicPalette::kParamVersion) {
  CWriteSeqBuffer out;
  (void)out.writeLE(version);
  for (const ParamEntry& e : entries) {
    (void)out.writeString(CString(e.name.c_str()));
    (void)out.writeLE(e.brightness);
    (void)out.writeLE(e.contrast);
    (void)out.writeLE(e.opacity);
    (void)out.writeLE(e.tone);
    (void)out.writeLE(e.tone2);
    (void)out.writeLE(e.tone3);
  }
  (void)out.writeString(CString());
  CByteBuffer bytes;
  out.getBytes(bytes);
  return bytes;
}

// Descends only through dynamic colours, so children of another kind, such as the editor list, are
// skipped with all that lies below them. A colour comes before the colours nested in it.
void collectColors(CObject* object, std::vector<CDynamicColor*>& out) {
  for (CObject* child : object->getChildren()) {
    if (auto* color = dynamic_cast<CDynamicColor*>(child)) {
      out.push_back(color);
      collectColors(child, out);
    }
  }
}

bool anyLineContains(const std::vector<std::string>& lines, const std::string& text) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

// The record names of cache bytes, in their order; empty when damaged.
std::vector<std::string> readCacheNames(const CByteBuffer& bytes) {
  // The cache holds a version, a record count, then a name and a record for each colour. There is
  // no table of offsets, so each record must be read in full to reach the next name.
  std::vector<std::string> names;
  CMemoryReader in(bytes.data(), static_cast<i32>(bytes.size()));
  u32 version = 0;
  u32 count = 0;
  if (in.readLE(version) != nullptr || in.readLE(count) != nullptr)
    return {};
  for (u32 i = 0; i < count; ++i) {
    CString name;
    // Built empty because read() takes gradient size and hover colour from the stream.
    CDynamicColorData record(0, false);
    CError* error = in.readString(name);
    if (error == nullptr)
      error = record.read(in);
    if (error != nullptr) {
      destroyError(error);
      return {};
    }
    names.push_back(name.toStdString());
  }
  return names;
}

using CDynamicPaletteTest = CPaletteTreeTest;

TEST_F(CDynamicPaletteTest, TheBuiltInItemsHoldThePresetTheCacheAndTheDeclaredNames) {
  const CByteBuffer data = builtInParamData();
  EXPECT_EQ(data.size(), 9644u);
  u32 version = 0;
  const std::vector<ParamEntry> entries = readParam(data, &version);
  EXPECT_EQ(version, 1u);
  ASSERT_EQ(entries.size(), 180u);
  // Aliases carry their owner's values: "Button" those of "Action".
  const auto find = [&](const char* name) {
    // Dereferences the result without a check against end(), so it may be asked only for names
    // known to be in the block.
    return *std::find_if(entries.begin(), entries.end(), [&](const ParamEntry& e) { return e.name == name; });
  };
  EXPECT_EQ(find("Button").tone, 0xd0d0d0);
  EXPECT_DOUBLE_EQ(find("Button").contrast, 0.4112);
  EXPECT_EQ(find("HoveredControl").brightness, 6.0);
  EXPECT_EQ(find("Shadow").opacity, 0.4219);

  CByteBuffer cache;
  CAppData::getLocal().getData(CString(CDynamicPalette::kCacheItem), cache, kAppDataTagData, false);
  EXPECT_EQ(cache.size(), 182630u);
  CMemoryReader in(cache.data(), static_cast<i32>(cache.size()));
  // The cache holds 155 records against 180 parameter entries: an alias has a parameter entry
  // under its own name but no record of its own.
  u32 cacheVersion = 0, count = 0;
  ASSERT_EQ(in.readLE(cacheVersion), nullptr);
  ASSERT_EQ(in.readLE(count), nullptr);
  EXPECT_EQ(cacheVersion, 2u);
  EXPECT_EQ(count, 155u);
  CString first;
  ASSERT_EQ(in.readString(first), nullptr);
  EXPECT_EQ(first.toStdString(), "Action");

  CString name;
  CAppData::readString(name, CAppData::getLocal(), CString("uicolor-name"), CString());
  EXPECT_EQ(name.toStdString(), "Gray");

  // The colour preset list: one bank, its name, then the preset holding the same data.
  CByteBuffer list;
  CAppData::getGlobal().getData(CString("uicolor-presets"), list, kAppDataTagPresetList, false);
  // Also makes sure that the four bytes of the bank count copied below exist.
  ASSERT_GT(list.size(), data.size());
  u32 banks = 0;
  std::memcpy(&banks, list.data(), 4);
  EXPECT_EQ(banks, 1u);
  // Looks for the whole parameter block as one unbroken run of bytes inside the list; a result
  // equal to the end would mean it is not there.
  EXPECT_NE(std::search(list.data(), list.data() + list.size(), data.data(), data.data() + data.size()),
            list.data() + list.size());
}

TEST_F(CDynamicPaletteTest, AllDeclaredNamesResolveAndTheBuiltInCacheNeedsNoComputation) {
  CRecordingConsole console;
  CObject* root = loadUI();
  CDynamicPalette* palette = paletteOf(root);
  ASSERT_NE(palette, nullptr);
  CTestParamLink link;
  ASSERT_NO_FATAL_FAILURE(connect(palette, link, builtInParamData()));
  // The block holds the same values as the cached records, so the update of each colour finds
  // nothing to compute, the cache stays unchanged, and applying received data sends nothing back.
  EXPECT_EQ(computedColors(*palette), 0);
  EXPECT_FALSE(palette->isCacheDirty());
  EXPECT_EQ(link.sends, 0);

  std::vector<CDynamicColor*> colors;
  collectColors(palette, colors);
  ASSERT_EQ(colors.size(), 270u);
  // Drops what loading and connecting may have logged, so that the final check covers the 270
  // lookups alone.
  console.lines.clear();
  for (CDynamicColor* color : colors) {
    SCOPED_TRACE(color->getFullName().toStdString());
    EXPECT_TRUE(color->isLive() || color->isAlias()); // an alias is found as its owner
    CColor* drawn = palette->findColor(color->getColorName(), 0.0);
    EXPECT_NE(drawn, &palette->getDefaultColor());
    EXPECT_NE(drawn->shades(), nullptr);
  }
  // The streamed front() is evaluated only when the check fails, and then the list has at least
  // one line.
  EXPECT_TRUE(console.lines.empty()) << console.lines.front();
}

TEST_F(CDynamicPaletteTest, NamesDrawAsTheColourThatRegisteredThemLast) {
  CObject* root = loadUI();
  CDynamicPalette* palette = paletteOf(root);
  ASSERT_NE(palette, nullptr);
  CTestParamLink link;
  ASSERT_NO_FATAL_FAILURE(connect(palette, link, builtInParamData()));

  // Declared under "PanelText" and again under "ActionText".
  EXPECT_EQ(palette->findColor(CString("Custom1Text"), 0.0), palette->findColor(CString("ActionText"), 0.0));
  EXPECT_EQ(palette->findColor(CString("Custom9Text_Active"), 0.0),
            palette->findColor(CString("ActionText"), 0.0));
  // Without this check the equalities above would also hold if both owners drew the same object,
  // and would say nothing about which registration won.
  EXPECT_NE(palette->findColor(CString("Custom1Text"), 0.0), palette->findColor(CString("PanelText"), 0.0));

  // A hover name finds the owner's hover colour; "Button_ActiveHover" is a colour of its own.
  CDynamicColor* panel = palette->findColorObject(CString("Panel"));
  // The hover name has no object of its own; the lookup returns the hover colour stored in the
  // record of "Panel".
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(palette->findColor(CString("Panel_Hover"), 0.0), panel->getData()->hoverColor());
  CDynamicColor* activeHover = palette->findColorObject(CString("Button_ActiveHover"));
  // This name looks like the hover name derived from "Button_Active", yet a declared colour owns
  // it, so the result is that colour's gradient and not another colour's hover shade.
  ASSERT_NE(activeHover, nullptr);
  EXPECT_FALSE(activeHover->isAlias());
  EXPECT_EQ(palette->findColor(CString("Button_ActiveHover"), 0.0), activeHover->getData()->color(0));
  EXPECT_EQ(activeHover->getData()->brightness(), 6.0); // the modifiers' hover brightness
  EXPECT_NE(palette->findColor(CString("Button_ActiveHover"), 0.0), palette->findColor(CString("Button_Active"), 0.0));

  // "Alarm": 16 steps from its owner's tone to black.
  CDynamicColor* alarm = palette->findColorObject(CString("Alarm"));
  ASSERT_NE(alarm, nullptr);
  EXPECT_EQ(alarm->getData()->gradientSize(), 16);
  // Position 0.5 over 16 steps is 7.5, rounded to index 8. "Bypass_Active" gives the very same
  // object, so it draws from the record of "Alarm".
  EXPECT_EQ(palette->findColor(CString("Alarm"), 0.5), alarm->getData()->color(8));
  EXPECT_EQ(palette->findColor(CString("Bypass_Active"), 0.5), alarm->getData()->color(8));
}

TEST_F(CDynamicPaletteTest, AnUnknownNameGivesTheDefaultColourAndALogLine) {
  CRecordingConsole console;
  CObject* root = loadUI();
  CDynamicPalette* palette = paletteOf(root);
  ASSERT_NE(palette, nullptr);
  // Loading may log as well; clearing here leaves the lookup's line as the only one.
  console.lines.clear();
  CColor* drawn = palette->findColor(CString("NoSuchColor"), 0.0);
  EXPECT_EQ(drawn, &palette->getDefaultColor());
  ASSERT_EQ(console.lines.size(), 1u);
  EXPECT_EQ(console.lines[0], "Color not found: 'NoSuchColor' // ui.palette");
  // The default colour has shades of its own, so a caller can draw what it gets for an unknown
  // name.
  EXPECT_EQ(drawn->shade(255).red, 69);
}

TEST_F(CDynamicPaletteTest, EditingOneColourWritesTheParameterOnceAndNotifiesOnce) {
  CObject* root = loadUI();
  CDynamicPalette* palette = paletteOf(root);
  ASSERT_NE(palette, nullptr);
  // Added before the link is connected, otherwise the counter would miss the notification of the
  // apply pass.
  test::CPaletteCounter* counter = addCounter(root);
  CTestParamLink link;
  ASSERT_NO_FATAL_FAILURE(connect(palette, link, builtInParamData()));
  EXPECT_EQ(counter->updated, 1); // the apply pass, once for all colours
  EXPECT_EQ(counter->fromParam, 1);

  CDynamicColor* background = palette->findColorObject(CString("Background"));
  ASSERT_NE(background, nullptr);
  // Only this counter needs a reset. The link starts at 0 and connecting sends nothing, so its
  // count can be read as it is.
  counter->updated = 0;
  ASSERT_EQ(takeMessage(background->setAttrText(CString("tone"), CString("102030"))), "");
  EXPECT_EQ(counter->updated, 1);
  EXPECT_EQ(link.sends, 1);
  EXPECT_EQ(link.lastMode, 1);
  EXPECT_EQ(link.lastElement, -1);
  EXPECT_TRUE(palette->isCacheDirty());
  // One edit sends the whole block and not just the changed colour, so the untouched values must
  // be in it too.
  const std::vector<ParamEntry> written = readParam(link.lastData);
  // Every name of an editable colour, the three switches included.
  EXPECT_EQ(written.size(), 183u);
  // 183 is the 180 entries of the built-in block plus the three switches.
  const auto it = std::find_if(written.begin(), written.end(),
                               [](const ParamEntry& e) { return e.name == "Background"; });
  ASSERT_NE(it, written.end());
  // The edited tone arrives as a number, while the contrast of the same colour keeps the value
  // received on connecting.
  EXPECT_EQ(it->tone, 0x102030);
  EXPECT_DOUBLE_EQ(it->contrast, 0.3111);

  // Setting the value it already has changes nothing.
  ASSERT_EQ(takeMessage(background->setAttrText(CString("tone"), CString("102030"))), "");
  // Both counts stay at 1: an equal value neither sends the parameter nor notifies a second time.
  EXPECT_EQ(link.sends, 1);
  EXPECT_EQ(counter->updated, 1);
}

TEST_F(CDynamicPaletteTest, ASecondLoadFromTheWrittenCacheRecomputesNothing) {
  // Declared outside the block because the link that receives the edited data ends with it.
  CByteBuffer edited;
  {
    CObject* root = loadUI();
    CDynamicPalette* palette = paletteOf(root);
    ASSERT_NE(palette, nullptr);
    CTestParamLink link;
    ASSERT_NO_FATAL_FAILURE(connect(palette, link, builtInParamData()));
    ASSERT_EQ(takeMessage(palette->findColorObject(CString("Action"))->setAttrText(CString("tone"), CString("336699"))),
              "");
    // Taken from the link before the release, so that the second load can be given exactly the
    // values the new cache was computed from.
    edited = link.lastData;
    // Released while the link still exists, since the palette is connected to it until then.
    releaseTrees(); // writes the cache
  }
  CAppData::destroyStores(); // read the file, not the memory copy
  CAppData::createStores();

  CObject* root = loadUI();
  CDynamicPalette* palette = paletteOf(root);
  ASSERT_NE(palette, nullptr);
  // Checked before the parameter arrives, so these 155 records come from the stored cache.
  EXPECT_EQ(palette->getDataMap().count(), 155);
  CTestParamLink link;
  // Uses the edited block and not the built-in one. The built-in tone of "Action" differs from the
  // cached 336699 and would force a computation, which would hide whether the cache was used.
  ASSERT_NO_FATAL_FAILURE(connect(palette, link, edited));
  EXPECT_EQ(computedColors(*palette), 0);
  EXPECT_FALSE(palette->isCacheDirty());
  // "Button" is an alias of "Action", so the lookup yields the owner and its edited tone.
  EXPECT_EQ(palette->findColorObject(CString("Button"))->getData()->tone(), 0x336699);

  // Nothing changed: detaching writes no cache.
  const i64 key = CAppData::getLocal().getUpdateKey(CString(CDynamicPalette::kCacheItem));
  // The update key was taken just before the release; a write to the item would show as a
  // different key.
  releaseTrees();
  EXPECT_EQ(CAppData::getLocal().getUpdateKey(CString(CDynamicPalette::kCacheItem)), key);
}

TEST_F(CDynamicPaletteTest, TheEditorListShowsNineHeadingsAndNinetyColours) {
  CObject* root = loadUI();
  CDynamicPalette* palette = paletteOf(root);
  ASSERT_NE(palette, nullptr);
  auto* list = dynamic_cast<CValueList*>(root->findObject(CString("ui.palette.color-list")));
  ASSERT_NE(list, nullptr);
  const CStringList& items = list->getValues();
  i32 headings = 0;
  std::vector<std::string> colours;
  for (const CString* item : items) {
    // A heading starts with "[N/A]"; a colour ends in a semicolon and its name.
    // "[IMG=is.button#Color:Border] Window border;Border" therefore yields "Border", the text
    // after the last semicolon.
    const std::string text = item->toStdString();
    if (text.rfind("[N/A]", 0) == 0)
      ++headings;
    else
      colours.push_back(text.substr(text.rfind(';') + 1));
  }
  EXPECT_EQ(headings, 9);
  EXPECT_EQ(colours.size(), 90u);
  // Guards the two index accesses below.
  ASSERT_GE(items.count(), 2);
  EXPECT_EQ(items[0].toStdString(),
            "[N/A][IMG=is.button#Color:Invisible] [B]Base colors[/B][IMG=is.button#IconCMD:Invisible]");
  EXPECT_EQ(items[1].toStdString(), "[IMG=is.button#Color:Border] Window border;Border");
  for (const char* hidden : {"Default", "Invisible", "CustomSpec1", "CustomSpec10"})
    EXPECT_EQ(std::count(colours.begin(), colours.end(), hidden), 0) << hidden;
  EXPECT_EQ(std::count(colours.begin(), colours.end(), "CustomSpec11"), 1);
  EXPECT_EQ(std::count(colours.begin(), colours.end(), "FlatPanels"), 1);
}

// Damaged caches in the settings folder: each counts as no cache.
TEST_F(CDynamicPaletteTest, ADamagedCacheCountsAsNoCache) {
  // The undamaged bytes serve twice: each case changes a copy of them, and at the end the
  // rewritten cache must equal them.
  CByteBuffer good;
  CAppData::getLocal().getData(CString(CDynamicPalette::kCacheItem), good, kAppDataTagData, false);
  ASSERT_GT(good.size(), 1000u);
  // The count is the second 32-bit value, so it starts at byte 4, right after the version.
  const auto withCount = [&](u32 count) {
    CByteBuffer bytes(good);
    std::memcpy(bytes.data() + 4, &count, 4);
    return bytes;
  };
  const auto cut = [&](u32 size) {
    CByteBuffer bytes(good);
    bytes.resize(size);
    return bytes;
  };
  const auto gradientCount = [&](i32 n) {
    // The first record's gradient count ("Action": name at 8, record after it).
    CByteBuffer bytes(good);
    // 8 bytes of header, 4 for the length of the name, 6 for "Action" and 44 into the record give
    // offset 62, where the gradient count lies.
    std::memcpy(bytes.data() + 8 + 4 + 6 + 44, &n, 4);
    return bytes;
  };
  const auto firstTwice = [&] {
    // The first record ("Action") written twice under its one name.
    CMemoryReader in(good.data(), static_cast<i32>(good.size()));
    CString name;
    CDynamicColorData record(0, false);
    EXPECT_EQ(in.setPosition(8), nullptr);
    EXPECT_EQ(in.readString(name), nullptr);
    EXPECT_EQ(record.read(in), nullptr);
    // The reader now stands behind the first record, so one entry takes end - 8 bytes.
    const u32 end = static_cast<u32>(in.position());
    CByteBuffer bytes;
    // Room for the header and two equal entries. The first copy goes to offset 8 and the second to
    // end, which is 8 + (end - 8), so they meet without a gap.
    bytes.allocate(8 + 2 * (end - 8));
    std::memcpy(bytes.data(), good.data(), 4);
    const u32 two = 2;
    // The count must match the two entries, otherwise the data would be refused for its count and
    // the repeated name would go untested.
    std::memcpy(bytes.data() + 4, &two, 4);
    std::memcpy(bytes.data() + 8, good.data() + 8, end - 8);
    std::memcpy(bytes.data() + end, good.data() + 8, end - 8);
    return bytes;
  };
  const std::vector<std::pair<const char*, CByteBuffer>> cases = {
      {"a colour named twice", firstTwice()},
      {"count far beyond the bytes", withCount(0xFFFFFFFFu)},
      {"count one beyond the bytes", withCount(155u * 100u)},
      {"short entry", cut(good.size() - 10)},
      {"negative gradient count", gradientCount(-5)},
      {"huge gradient count", gradientCount(1 << 28)},
  };
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    // Stored before the UI is loaded, because the palette takes its cache during loading.
    CAppData::getLocal().setData(CString(CDynamicPalette::kCacheItem), bytes, nullptr, kAppDataTagData);
    // A new recorder for each case, so that lines logged for an earlier case cannot satisfy the
    // check.
    CRecordingConsole console;
    CObject* root = loadUI();
    CDynamicPalette* palette = paletteOf(root);
    ASSERT_NE(palette, nullptr);
    EXPECT_TRUE(anyLineContains(console.lines, "Palette cache") ||
                anyLineContains(console.lines, "gradient colors") || anyLineContains(console.lines, "stream") ||
                !console.lines.empty());
    CTestParamLink link;
    ASSERT_NO_FATAL_FAILURE(connect(palette, link, builtInParamData()));
    EXPECT_EQ(computedColors(*palette), 0); // the built-in cache took its place
    // Marked as changed although no colour was computed. This is what makes the release below
    // replace the damaged item.
    EXPECT_TRUE(palette->isCacheDirty());
    auto* list = dynamic_cast<CValueList*>(root->findObject(CString("ui.palette.color-list")));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->getValues().count(), 99); // the editor still opens
    releaseTrees(); // writes a sound cache
    CByteBuffer rewritten;
    CAppData::getLocal().getData(CString(CDynamicPalette::kCacheItem), rewritten, kAppDataTagData, false);
    EXPECT_EQ(rewritten.size(), good.size());
    // With the built-in values applied, the palette writes the same bytes as the original cache,
    // so both the order and the content of the records are reproducible.
    EXPECT_EQ(std::memcmp(rewritten.data(), good.data(), good.size()), 0);
  }
}

TEST_F(CDynamicPaletteTest, ACacheOfAnotherVersionIsIgnoredWhole) {
  // A header alone: version 3 and a count of one, with no record behind it. The version decides
  // before any record matters.
  CWriteSeqBuffer out;
  (void)out.writeLE(u32{3});
  (void)out.writeLE(u32{1});
  CByteBuffer bytes;
  out.getBytes(bytes);
  CAppData::getLocal().setData(CString(CDynamicPalette::kCacheItem), bytes, nullptr, kAppDataTagData);
  CObject* root = loadUI();
  CDynamicPalette* palette = paletteOf(root);
  ASSERT_NE(palette, nullptr);
  EXPECT_TRUE(palette->isCacheDirty()); // to be replaced by a sound one
  CTestParamLink link;
  ASSERT_NO_FATAL_FAILURE(connect(palette, link, builtInParamData()));
  EXPECT_EQ(computedColors(*palette), 0); // the built-in cache took its place
}

TEST_F(CDynamicPaletteTest, ParameterDataAppliesWhatItCanAndDefaultsTheRest) {
  CObject* root = loadUI();
  CDynamicPalette* palette = paletteOf(root);
  ASSERT_NE(palette, nullptr);
  // These pointers are taken before the link is connected and stay in use while three different
  // blocks are applied to the same tree.
  CDynamicColor* action = palette->findColorObject(CString("Action"));
  CDynamicColor* border = palette->findColorObject(CString("Border"));
  CDynamicColor* simpleFrame = palette->findColorObject(CString("SimpleFrame"));
  CDynamicColor* panelText = palette->findColorObject(CString("PanelText"));
  ASSERT_TRUE(action && border && simpleFrame && panelText);

  // An alias sets its owner; names the palette does not hold are skipped;
  // a colour not named takes its declared value, or that of copy-default-from.
  CTestParamLink link;
  ParamEntry button{"Button", 3.0, 0.25, 0.5, 0x123456};
  ParamEntry unknown{"NoSuchColor", 1.0, 0.5, 1.0, 0x010101};
  ParamEntry text{"PanelText", 0.0, 0.4, 0.9, 0xabcdef};
  // The unknown name comes first on purpose: its values must still be read past, or the two
  // entries behind it would be misread.
  ASSERT_NO_FATAL_FAILURE(connect(palette, link, writeParam({unknown, button, text})));
  // The entry was named "Button"; the value lands in "Action", the colour it is an alias of.
  EXPECT_EQ(action->getAttrString("tone").toStdString(), "123456");
  EXPECT_DOUBLE_EQ(action->getAttrDouble("contrast"), 0.25);
  // The block sent a brightness of 3.0 for this colour.
  EXPECT_DOUBLE_EQ(action->getAttrDouble("brightness"), 0.0); // "tco": brightness not editable
  EXPECT_EQ(border->getAttrString("tone").toStdString(), "3f3e2b");
  EXPECT_DOUBLE_EQ(border->getAttrDouble("opacity"), 1.0); // "tco-o": its declared opacity
  // "SimpleFrame" is not in the block. It takes the tone and contrast that "PanelText" has just
  // received, not the declared ones, so it has to be settled after that colour.
  EXPECT_EQ(simpleFrame->getAttrString("tone").toStdString(), "abcdef");
  EXPECT_DOUBLE_EQ(simpleFrame->getAttrDouble("contrast"), 0.4);

  // Another version applies nothing: everything at its declared value.
  ASSERT_EQ(takeMessage(palette->getUIParam(palette->getPaletteParamId())
                            ->receiveData(0, 0, writeParam({button}, 2))),
            "");
  // The same "Button" entry as before, now under version 2: the earlier 123456 does not survive
  // either, and the tone returns to its declared value.
  EXPECT_EQ(action->getAttrString("tone").toStdString(), "fff8d8");

  // A block cut inside an entry: the entries before it apply, the rest default.
  CRecordingConsole console;
  CByteBuffer damaged = writeParam({button, text});
  // The last 12 bytes are the 4-byte length of the empty end mark and the tone2 and tone3 of
  // "PanelText". Its name, numbers and first tone are still there.
  damaged.resize(damaged.size() - 12);
  ASSERT_EQ(takeMessage(palette->getUIParam(palette->getPaletteParamId())->receiveData(0, 0, damaged)), "");
  EXPECT_EQ(action->getAttrString("tone").toStdString(), "123456");
  // The first tone, abcdef, was readable, but an incomplete entry is dropped as a whole, so the
  // declared tone applies.
  EXPECT_EQ(panelText->getAttrString("tone").toStdString(), "000000");
  EXPECT_FALSE(console.lines.empty());
}

TEST_F(CDynamicPaletteTest, WithoutParameterNoColourBecomesLive) {
  CObject* root = loadUI();
  CDynamicPalette* palette = paletteOf(root);
  ASSERT_NE(palette, nullptr);
  // No link is connected in this test, so the palette has its colours and cached records but no
  // parameter values to apply.
  EXPECT_FALSE(palette->isActive());
  CDynamicColor* panel = palette->findColorObject(CString("Panel"));
  ASSERT_NE(panel, nullptr);
  EXPECT_FALSE(panel->isLive());
  // The cached record draws; no computation happened.
  EXPECT_NE(palette->findColor(CString("Panel"), 0.0)->shades(), nullptr);
  EXPECT_EQ(computedColors(*palette), 0);
  // Frees the tree, so the palette and panel pointers must not be used until they are fetched
  // again.
  releaseTrees();

  // A stored cache that cannot be used gives way to the built-in one, not
  // to the stand-in grey.
  CWriteSeqBuffer out;
  (void)out.writeLE(u32{3});
  CByteBuffer otherVersion;
  out.getBytes(otherVersion);
  CAppData::getLocal().setData(CString(CDynamicPalette::kCacheItem), otherVersion, nullptr, kAppDataTagData);
  // The new root is not kept here; the fixture still releases it.
  palette = paletteOf(loadUI());
  ASSERT_NE(palette, nullptr);
  EXPECT_FALSE(palette->findColorObject(CString("Panel"))->isLive());
  const CColor* drawn = palette->findColor(CString("Panel"), 0.0);
  ASSERT_NE(drawn->shades(), nullptr);
  // 64 is the grey of a record that was never computed, so this tells a real colour from that
  // fill.
  EXPECT_NE(drawn->shade(255).blue, 64);
  EXPECT_EQ(computedColors(*palette), 0);
}

// Settings caches that do not serve the product's palette, each put where
// the editor reads its cache: none is trusted. The editor draws every colour
// from the built-in cache (no stand-in grey, nothing to compute) before the
// palette parameter arrives, and detaching replaces the stored cache with
// the built-in one.
TEST_F(CDynamicPaletteTest, ACacheThatDoesNotServeThePaletteGivesWayToTheBuiltInOne) {
  // Read before any case is built, since building the first one empties the stored item.
  CByteBuffer good;
  CAppData::getLocal().getData(CString(CDynamicPalette::kCacheItem), good, kAppDataTagData, false);
  ASSERT_GT(good.size(), 1000u);

  // A test's palette of the six level-meter colours, computed as a meter
  // test does it: the cache that palette wrote on release (it no longer
  // does, its children never having been initialised).
  const auto meterPaletteCache = [&] {
    // It started without a cache, as in a process the built-in items were not registered in.
    CAppData::getLocal().setData(CString(CDynamicPalette::kCacheItem), CByteBuffer(), nullptr, kAppDataTagData);
    // Built by hand, without the declared UI, so that the palette holds the six meter colours and
    // no others.
    CObject* root = nullptr;
    EXPECT_EQ(takeMessage(CApplication::initRootObject(&root, CString())), "");
    // Handed to the fixture so that releaseTrees() below covers this tree too.
    roots_.push_back(root);
    // Runs init() at once, so owners must be added before children: a colour's init looks up
    // "ui.palette" and needs the palette in place.
    const auto add = [](CObject* owner, const char* tag, const char* name,
                        std::initializer_list<std::pair<const char*, const char*>> attrs) {
      CObject* child = nullptr;
      EXPECT_EQ(takeMessage(owner->addChild(&child, CString(tag), CString(name), false)), "");
      for (const auto& [attr, value] : attrs)
        EXPECT_EQ(takeMessage(child->setAttrText(CString(attr), CString(value), false)), "");
      EXPECT_EQ(takeMessage(child->init()), "");
      return child;
    };
    CObject* ui = add(root, "core:object", "ui", {});
    auto* palette = static_cast<CDynamicPalette*>(add(ui, "ui:dynamic-palette", "palette", {}));
    for (const auto& [name, tone] : {std::pair{"LevelMeterZone1", "2f9e44"}, {"LevelMeterZone2", "f2c94c"},
                                     {"LevelMeterZone3", "e03131"}, {"LevelMeterPeak", "f0f0f0"},
                                     {"LevelMeterPeakRed", "ff4040"}, {"LevelMeterThreshold", "4dabf7"}}) {
      CObject* colour = add(palette, "ui:dynamic-color", name,
                            {{"palette", "ui.palette"}, {"gradient-size", "1"}, {"tone", tone}, {"opacity", "1"},
                             {"contrast", "0.5"}, {"brightness", "0"}});
      // No parameter is connected, so each colour is computed by a direct call.
      EXPECT_EQ(takeMessage(static_cast<CDynamicColor*>(colour)->updateColor()), "");
    }
    CByteBuffer bytes;
    // Fills a buffer only and leaves the stored item alone; the unchanged key after the release
    // shows that detaching stored nothing either.
    palette->writeCacheBytes(bytes);
    EXPECT_EQ(readCacheNames(bytes).size(), 6u);
    const i64 key = CAppData::getLocal().getUpdateKey(CString(CDynamicPalette::kCacheItem));
    releaseTrees();
    EXPECT_EQ(CAppData::getLocal().getUpdateKey(CString(CDynamicPalette::kCacheItem)), key);
    return bytes;
  };
  // Every record the product's palette needs, none of them ever computed.
  const auto uncomputedCache = [&] {
    // A palette outside any tree, used only to parse the bytes into a map of records.
    CDynamicPalette reader;
    reader.readCacheData(good);
    CWriteSeqBuffer out;
    (void)out.writeLE(CDynamicPalette::kCacheVersion);
    (void)out.writeLE(static_cast<u32>(reader.getDataMap().count()));
    for (auto* n = reader.getDataMap().first(); n != nullptr; n = reader.getDataMap().next(n)) {
      (void)out.writeString(n->key);
      // Keeps gradient size and hover colour of the original, so the record fits the palette and
      // only the missing computation can disqualify it.
      CDynamicColorData fresh(n->value->gradientSize(), n->value->hoverColor() != nullptr);
      EXPECT_EQ(takeMessage(fresh.write(out)), "");
    }
    CByteBuffer bytes;
    out.getBytes(bytes);
    return bytes;
  };
  // The built-in cache with one record changed by edit.
  const auto editedCache = [&](const std::function<void(CWriteSeqBuffer&)>& extra, const char* reshaped) {
    // Rebuilds the cache record by record with one deviation: extra writes one additional record,
    // reshaped names one to replace. Either may be null.
    CDynamicPalette reader;
    reader.readCacheData(good);
    CWriteSeqBuffer out;
    (void)out.writeLE(CDynamicPalette::kCacheVersion);
    (void)out.writeLE(static_cast<u32>(reader.getDataMap().count() + (extra ? 1 : 0)));
    // The additional record goes ahead of the others because its name sorts first, and the count
    // above already includes it.
    if (extra)
      extra(out);
    for (auto* n = reader.getDataMap().first(); n != nullptr; n = reader.getDataMap().next(n)) {
      (void)out.writeString(n->key);
      if (reshaped != nullptr && n->key.toStdString() == reshaped) {
        // One gradient step more and no hover colour. It is computed before writing, so its shape
        // is the only thing wrong with it.
        CDynamicColorData other(n->value->gradientSize() + 1, false);
        other.update(0x336699, -1, -1, 0.0, 0.5, 1.0, 0.0);
        EXPECT_EQ(takeMessage(other.write(out)), "");
      } else {
        EXPECT_EQ(takeMessage(n->value->write(out)), "");
      }
    }
    CByteBuffer bytes;
    out.getBytes(bytes);
    return bytes;
  };
  const auto strayRecord = [](CWriteSeqBuffer& out) {
    (void)out.writeString(CString("AAColourOfAnotherPalette")); // sorts first
    // A sound, computed record; what must disqualify the cache is that no colour of the palette
    // asks for it.
    CDynamicColorData record(1, false);
    record.update(0x112233, -1, -1, 0.0, 0.5, 1.0, 0.0);
    EXPECT_EQ(takeMessage(record.write(out)), "");
  };

  CDynamicPalette builtIn;
  builtIn.readCacheData(good);
  // Kept for comparison with the tone drawn later. The reshaped record of "Panel" carries
  // 0x336699, so the tone shows whose record is in use.
  const i32 builtInPanel = (*builtIn.getDataMap().lookup(CString("Panel")))->tone();
  const std::vector<std::pair<const char*, CByteBuffer>> cases = {
      {"a smaller palette's cache", meterPaletteCache()},
      {"records never computed", uncomputedCache()},
      {"a record of another shape", editedCache(nullptr, "Panel")},
      {"a record the palette does not hold", editedCache(strayRecord, nullptr)},
  };
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    // The item has to be set before the stores are destroyed and created again, as the reload is
    // what brings it back from the file.
    CAppData::getLocal().setData(CString(CDynamicPalette::kCacheItem), bytes, nullptr, kAppDataTagData);
    CAppData::destroyStores(); // the file, as the next editor reads it
    CAppData::createStores();
    CRecordingConsole console;
    CDynamicPalette* palette = paletteOf(loadUI());
    ASSERT_NE(palette, nullptr);
    EXPECT_TRUE(anyLineContains(console.lines, "Palette cache does not serve the palette"));
    EXPECT_TRUE(palette->cacheServesPalette());
    // Exactly the built-in number: a record that belongs to another palette must not remain beside
    // the proper ones.
    EXPECT_EQ(palette->getDataMap().count(), 155);
    // A plain colour, a hover name, the first record of the cache and a name that also occurs in
    // the smaller palette's cache.
    for (const char* name : {"Panel", "Panel_Hover", "Action", "LevelMeterPeak"}) {
      SCOPED_TRACE(name);
      const CColor* drawn = palette->findColor(CString(name), 1.0);
      ASSERT_NE(drawn->shades(), nullptr);
      // All three channels must be 64 to count as the fill grey, so a real colour with one channel
      // at 64 still passes.
      EXPECT_FALSE(drawn->shade(255).red == 64 && drawn->shade(255).green == 64 && drawn->shade(255).blue == 64);
    }
    EXPECT_EQ(palette->findColorObject(CString("Panel"))->getData()->tone(), builtInPanel);
    // No parameter has been connected, so the colours drawn above come straight from the records.
    EXPECT_EQ(computedColors(*palette), 0);
    releaseTrees();
    CByteBuffer rewritten;
    CAppData::getLocal().getData(CString(CDynamicPalette::kCacheItem), rewritten, kAppDataTagData, false);
    // An ASSERT, because the comparison below reads good.size() bytes from both buffers.
    ASSERT_EQ(rewritten.size(), good.size());
    EXPECT_EQ(std::memcmp(rewritten.data(), good.data(), good.size()), 0);
  }
}

// A palette whose colours were not all computed writes no cache at all: the
// next editor would otherwise take the missing ones for done.
TEST_F(CDynamicPaletteTest, ACacheIsWrittenOnlyOnceEveryColourIsComputed) {
  CObject* root = nullptr;
  ASSERT_EQ(takeMessage(CApplication::initRootObject(&root, CString())), "");
  roots_.push_back(root);
  const auto add = [](CObject* owner, const char* tag, const char* name,
                      std::initializer_list<std::pair<const char*, const char*>> attrs) {
    CObject* child = nullptr;
    EXPECT_EQ(takeMessage(owner->addChild(&child, CString(tag), CString(name), false)), "");
    for (const auto& [attr, value] : attrs)
      EXPECT_EQ(takeMessage(child->setAttrText(CString(attr), CString(value), false)), "");
    EXPECT_EQ(takeMessage(child->init()), "");
    return child;
  };
  // Emptied before the palette is created. With the built-in cache still stored, the palette would
  // not start from nothing.
  CAppData::getLocal().setData(CString(CDynamicPalette::kCacheItem), CByteBuffer(), nullptr, kAppDataTagData);
  CObject* ui = add(root, "core:object", "ui", {});
  auto* palette = static_cast<CDynamicPalette*>(add(ui, "ui:dynamic-palette", "palette", {}));
  auto* done = static_cast<CDynamicColor*>(
      add(palette, "ui:dynamic-color", "Done", {{"palette", "ui.palette"}, {"gradient-size", "2"}, {"tone", "102030"}}));
  add(palette, "ui:dynamic-color", "NotYet", {{"palette", "ui.palette"}, {"gradient-size", "1"}, {"tone", "405060"}});
  // Only one of the two colours is computed, which leaves "NotYet" with a record but no shades.
  ASSERT_EQ(takeMessage(done->updateColor()), "");
  EXPECT_TRUE(palette->isCacheDirty());
  // Having changes to save is not enough: the cache must also cover each colour of the palette,
  // and here one is missing.
  EXPECT_FALSE(palette->cacheServesPalette());
  CByteBuffer bytes;
  palette->writeCacheBytes(bytes);
  // The computed colour is written and the other left out, so a reader would see a valid cache
  // with a gap.
  EXPECT_EQ(readCacheNames(bytes), std::vector<std::string>{"Done"});
  const i64 key = CAppData::getLocal().getUpdateKey(CString(CDynamicPalette::kCacheItem));
  // The palette is released with unsaved changes, and the unchanged key shows that the incomplete
  // cache was held back.
  releaseTrees();
  EXPECT_EQ(CAppData::getLocal().getUpdateKey(CString(CDynamicPalette::kCacheItem)), key);
}

} // namespace
} // namespace kel
