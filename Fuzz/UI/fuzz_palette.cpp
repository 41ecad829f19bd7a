// libFuzzer target for the palette's two stored forms: the palette cache and
// the palette parameter's data.
//
// The first byte chooses the form, the rest is the bytes. A palette of a few
// hand-declared colours (a gradient with a hover colour, a colour that takes
// its defaults from another, an alias) reads them:
//   cache      the records read are kept or, when the bytes are damaged,
//              none; the computed ones (and only they) write a cache that
//              reads back to the same bytes; read into the palette's own
//              records, the cache is said to serve only when every colour
//              then draws from a computed record of its own shape
//   parameter  applying never fails (damage is logged and the rest of the
//              colours take their defaults), every colour ends live and
//              drawable, and the data the palette writes back applies again

#include "Core/System/CApplication.h"
#include "Core/CByteBuffer.h"
#include "Core/Tree/CObject.h"
#include "UI/Palette/CDynamicColor.h"
#include "UI/Palette/CDynamicColorData.h"
#include "UI/Palette/CDynamicPalette.h"
#include "UI/Palette/CUIColorCreatorTable.h"
#include "../FuzzCheck.h"

#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace {

using kel::CByteBuffer;
using kel::CDynamicColor;
using kel::CDynamicPalette;
using kel::CObject;
using kel::CString;
using kel::u32;
using kel::u8;

using kel::fuzz::check;

void ok(kel::CError* error) {
  check(error == nullptr);
}

CObject* add(CObject* owner, const char* tag, const char* name,
             const std::vector<std::pair<const char*, const char*>>& attrs) {
  CObject* child = nullptr;
  ok(owner->addChild(&child, CString(tag), CString(name), false));
  for (const auto& [attr, value] : attrs)
    ok(child->setAttrText(CString(attr), CString(value), false));
  ok(child->init());
  ok(child->applyQueuedAttrs());
  return child;
}

void setUp() {
  // No settings folder at all (a path below a file can never be made): the
  // palettes read no cache the machine's user left and can store none.
  setenv("XDG_CONFIG_HOME", "/dev/null/settings", 1);
  for (const kel::CCreatorEntry* const* table = kel::kCoreCreatorTables; *table != nullptr; ++table)
    ok(kel::CApplication::registerCreatorTable(*table));
  ok(kel::CApplication::registerCreatorTable(kel::kUIColorCreatorTable));
  // Objects of a tree without a shared root end read-only.
  CObject* shared = CObject::create();
  shared->makeTreeRoot(nullptr);
  CObject::setSharedTreeRoot(shared);
}

// A palette of its own tree; the tree's root is released to release it.
CDynamicPalette* makePalette() {
  CObject* root = CObject::create();
  root->makeTreeRoot(nullptr);
  auto* palette = static_cast<CDynamicPalette*>(add(root, "ui:dynamic-palette", "palette", {}));
  CObject* alpha = add(palette, "ui:dynamic-color", "Alpha",
                       {{"palette", "palette"}, {"gradient-size", "3"}, {"is-hoverable", "true"},
                        {"editable-features", "tco"}, {"tone", "102030"}, {"tone2", "a0b0c0"},
                        {"contrast", "0.5"}, {"opacity", "1"}});
  add(palette, "ui:dynamic-color", "Beta",
      {{"palette", "palette"}, {"gradient-size", "1"}, {"editable-features", "bco"},
       {"copy-default-from", "Alpha"}, {"brightness", "5"}, {"tone", "ffffff"}});
  add(alpha, "ui:dynamic-color", "Gamma", {{"palette", "palette"}, {"is-copy-parent-color", "true"}});
  return palette;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
  if (size < 1 || size > (1u << 22))
    return 0;
  static const bool ready = [] {
    setUp();
    return true;
  }();
  (void)ready;
  static CDynamicPalette* palette = makePalette();
  CByteBuffer bytes;
  bytes.resize(static_cast<u32>(size - 1));
  if (size > 1)
    std::memcpy(bytes.data(), data + 1, size - 1);

  if ((data[0] & 1) == 0) {
    CDynamicPalette* fresh = static_cast<CDynamicPalette*>(kel::createObjectOf<CDynamicPalette>());
    fresh->readCacheData(bytes);
    CByteBuffer written;
    fresh->writeCacheBytes(written);
    kel::i32 computed = 0;
    for (auto* n = fresh->getDataMap().first(); n != nullptr; n = fresh->getDataMap().next(n))
      computed += n->value->isComputed() ? 1 : 0;
    CDynamicPalette* again = static_cast<CDynamicPalette*>(kel::createObjectOf<CDynamicPalette>());
    again->readCacheData(written);
    check(again->getDataMap().count() == computed);
    CByteBuffer rewritten;
    again->writeCacheBytes(rewritten);
    check(rewritten.size() == written.size() &&
          std::memcmp(rewritten.data(), written.data(), written.size()) == 0);
    fresh->releaseObject();
    again->releaseObject();

    CDynamicPalette* colours = makePalette();
    colours->readCacheData(bytes);
    const bool serves = colours->cacheServesPalette();
    for (const char* name : {"Alpha", "Beta", "Gamma", "Gamma_Hover", "Alpha_Hover"}) {
      kel::CColor* color = colours->findColor(CString(name), 0.5);
      check(color != nullptr && color->shades() != nullptr);
    }
    if (serves) {
      const kel::CDynamicColorData* alpha = colours->findColorObject(CString("Alpha"))->getData();
      check(alpha->isComputed() && alpha->gradientSize() == 3 && alpha->hoverColor() != nullptr);
    }
    colours->getOwner()->releaseObject();
    return 0;
  }

  ok(palette->applyParamData(bytes));
  for (const char* name : {"Alpha", "Beta", "Gamma", "Gamma_Hover", "Alpha_Hover"}) {
    kel::CColor* color = palette->findColor(CString(name), 0.5);
    check(color != nullptr && color->shades() != nullptr);
  }
  check(palette->findColorObject(CString("Alpha"))->isLive());
  CByteBuffer written;
  palette->writeParamBytes(written);
  ok(palette->applyParamData(written));
  return 0;
}
