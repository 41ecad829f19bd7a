/*
 * Tests single palette colours: how their attributes are parsed and checked at init, which names
 * they register in the palette, when they compute, and which shade they return for a position. The
 * fixture builds a small tree with a palette at "ui.palette", and declare() adds a colour below
 * it, runs init() and returns the error text. Aliases are declared as children of the colour they
 * copy. A colour computes on attribute changes only after setLive(true), so the tests of computing
 * switch that on themselves.
 */
#include "Support/CPaletteTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace kel {
namespace {

using test::takeMessage;

using Attrs = std::vector<std::pair<const char*, const char*>>;

// Colours declared by hand under a palette of their own. The names are not
// among the built-in cache's, so every record starts fresh.
class CDynamicColorTest : public test::CPaletteTreeTest {
protected:
  // The names "ui" and "palette" must stay as they are, because declare() gives each colour the
  // path "ui.palette". The ASSERT_NO_FATAL_FAILURE is needed because a fatal failure inside the
  // base SetUp() would return only from that function and let this one run on.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CPaletteTreeTest::SetUp());
    root_ = loadDocument("");
    ASSERT_NE(root_, nullptr);
    ui_ = add(root_, "ui:ui-event-bridge", "ui", {});
    palette_ = static_cast<CDynamicPalette*>(add(ui_, "ui:dynamic-palette", "palette", {}));
    ASSERT_EQ(takeMessage(palette_->init()), "");
  }

  // Adds a child and sets its attributes but leaves init() to the caller, so a test can look at a
  // failing init. EXPECT is used because an ASSERT cannot return from a function that yields a
  // value.
  CObject* add(CObject* owner, const char* tag, const char* name, const Attrs& attrs) {
    CObject* child = nullptr;
    EXPECT_EQ(takeMessage(owner->addChild(&child, CString(tag), CString(name), false)), "");
    for (const auto& [attr, value] : attrs)
      EXPECT_EQ(takeMessage(child->setAttrText(CString(attr), CString(value), false)), "");
    return child;
  }

  // Declares a colour under owner and runs its init; the message of its error, or "".
  std::string declare(CObject* owner, const char* name, Attrs attrs, CDynamicColor** out = nullptr) {
    attrs.insert(attrs.begin(), {"palette", "ui.palette"});
    auto* color = static_cast<CDynamicColor*>(add(owner, "ui:dynamic-color", name, attrs));
    // The pointer is handed out before init() runs, so the caller has it even when the returned
    // message reports an error.
    if (out != nullptr)
      *out = color;
    return takeMessage(color->init());
  }

  CObject* root_ = nullptr;
  CObject* ui_ = nullptr;
  CDynamicPalette* palette_ = nullptr;
};

TEST_F(CDynamicColorTest, EditableFeaturesAreReadLeftToRightWithASign) {
  struct Case {
    const char* text;
    const char* flags; // b c e o t, '1' for set
  };
  // Later letters override earlier ones. In "tco-o" the letters t, c and o are set and "-o" clears
  // o again, which leaves c and t: "01001" in the order b c e o t.
  const Case cases[] = {
      {"tco-o", "01001"}, {"be", "10100"}, {"", "00000"}, {"+b-c+o", "10010"}, {"t-t", "00000"}, {"-t+t", "00001"},
  };
  // Gives each colour a name of its own across both loops, since they register in the same
  // palette.
  i32 n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string name = "Feature" + std::to_string(n++);
    CDynamicColor* color = nullptr;
    ASSERT_EQ(declare(palette_, name.c_str(), {{"gradient-size", "1"}, {"editable-features", c.text}}, &color), "");
    const std::string flags = {color->isEditableBrightness() ? '1' : '0', color->isEditableContrast() ? '1' : '0',
                               color->isEditableSwitch() ? '1' : '0', color->isEditableOpacity() ? '1' : '0',
                               color->isEditableTone() ? '1' : '0'};
    EXPECT_EQ(flags, c.flags);
  }
  // An unknown letter, a space, a capital and a comma each fail the whole init, even where valid
  // letters stand beside them.
  for (const char* bad : {"tcx", "t c", "T", "b,c"}) {
    SCOPED_TRACE(bad);
    const std::string name = "Bad" + std::to_string(n++);
    EXPECT_EQ(declare(palette_, name.c_str(), {{"gradient-size", "1"}, {"editable-features", bad}}),
              "Invalid characters in editable-features attribute.");
  }
}

TEST_F(CDynamicColorTest, InitRefusesWhatCannotBeDrawn) {
  EXPECT_EQ(declare(palette_, "NoSize", {}), "Gradient size not defined.");
  EXPECT_EQ(declare(palette_, "ZeroSize", {{"gradient-size", "0"}}), "Gradient size not defined.");
  // The parent of this colour is the palette, which is no dynamic colour, so there is nothing to
  // copy from.
  EXPECT_EQ(declare(palette_, "Orphan", {{"is-copy-parent-color", "true"}}), "Parent dynamic color not found.");
  CDynamicColor* owner = nullptr;
  ASSERT_EQ(declare(palette_, "Owner", {{"gradient-size", "2"}, {"tone", "ff0000"}}, &owner), "");
  CDynamicColor* alias = nullptr;
  ASSERT_EQ(declare(owner, "OwnerAlias", {{"is-copy-parent-color", "true"}}, &alias), "");
  EXPECT_EQ(alias->getData(), nullptr); // an alias needs no size and gets no record
  EXPECT_EQ(palette_->findColorObject(CString("OwnerAlias")), owner);
  EXPECT_EQ(palette_->findHoverObject(CString("OwnerAlias_Hover")), owner);
  // Without a palette the lookup's own message ends the init.
  auto* lost = static_cast<CDynamicColor*>(add(palette_, "ui:dynamic-color", "Lost", {{"gradient-size", "1"}}));
  EXPECT_NE(takeMessage(lost->init()), "");
}

TEST_F(CDynamicColorTest, HoverNamesFollowTheNameParts) {
  // A name with text after an underscore takes a bare "Hover", so "A_B_C" becomes "A_B_CHover".
  // Without an underscore, or with nothing behind it as in "Trail_", the ending is "_Hover".
  const std::pair<const char*, const char*> cases[] = {
      {"Plain", "Plain_Hover"}, {"Button_Active", "Button_ActiveHover"}, {"Trail_", "Trail__Hover"},
      {"A_B_C", "A_B_CHover"}};
  for (const auto& [name, hover] : cases) {
    CDynamicColor* color = nullptr;
    ASSERT_EQ(declare(palette_, name, {{"gradient-size", "1"}}, &color), "");
    EXPECT_EQ(color->getHoverName().toStdString(), hover);
    EXPECT_EQ(palette_->findHoverObject(CString(hover)), color);
  }
}

TEST_F(CDynamicColorTest, TonesAreSixHexDigits) {
  // -1 means no tone. Six characters are not enough: " 12345" has the right length but fails on
  // its space.
  const std::pair<const char*, i32> cases[] = {
      {"3f3e2b", 0x3f3e2b}, {"000000", 0}, {"FFFFFF", 0xffffff}, {"", -1}, {"12g456", -1}, {" 12345", -1}};
  for (const auto& [text, tone] : cases)
    EXPECT_EQ(CDynamicColor::parseTone(CString(text)), tone) << text;
  EXPECT_EQ(CDynamicColor::formatTone(0x0a0b0c).toStdString(), "0a0b0c");
  EXPECT_EQ(CDynamicColor::formatTone(-1).toStdString(), "");
}

TEST_F(CDynamicColorTest, OnlyALiveColourRecomputesAndOnlyOnChange) {
  CDynamicColor* color = nullptr;
  ASSERT_EQ(declare(palette_, "Live",
                    {{"gradient-size", "1"}, {"tone", "336699"}, {"contrast", "0.5"}, {"opacity", "1"},
                     {"brightness", "2"}, {"hover-brightness", "6"}},
                    &color),
            "");
  ASSERT_EQ(takeMessage(color->applyQueuedAttrs()), "");
  // The same colour object is watched through the whole test; its change count rises by one for
  // each computation.
  CColor* shade = color->getData()->color(0);
  // Not live yet: stores change nothing.
  ASSERT_EQ(takeMessage(color->setAttrDouble(CString("brightness"), 3.0)), "");
  EXPECT_EQ(shade->shades(), nullptr);

  // The brightness of 3.0 stored before this point was kept, so the first computation already uses
  // it and storing 3.0 again below changes nothing.
  color->setLive(true);
  ASSERT_EQ(takeMessage(color->updateColor()), "");
  EXPECT_EQ(shade->changeCount(), 1);
  EXPECT_TRUE(color->isBright());
  EXPECT_TRUE(palette_->isCacheDirty());

  ASSERT_EQ(takeMessage(color->setAttrDouble(CString("brightness"), 3.0)), ""); // the value it has
  EXPECT_EQ(shade->changeCount(), 1);
  ASSERT_EQ(takeMessage(color->setAttrDouble(CString("hover-brightness"), 9.0)), ""); // not hoverable
  EXPECT_EQ(shade->changeCount(), 1);
  ASSERT_EQ(takeMessage(color->setAttrText(CString("tone"), CString("336698"))), "");
  EXPECT_EQ(shade->changeCount(), 2);
  ASSERT_EQ(takeMessage(color->setAttrDouble(CString("brightness"), 0.0)), "");
  EXPECT_FALSE(color->isBright()); // exactly 0 is off

  CDynamicColor* hoverable = nullptr;
  ASSERT_EQ(declare(palette_, "Hoverable", {{"gradient-size", "1"}, {"tone", "336699"}, {"is-hoverable", "true"}},
                    &hoverable),
            "");
  hoverable->setLive(true);
  ASSERT_EQ(takeMessage(hoverable->updateColor()), "");
  CColor* hover = hoverable->getData()->hoverColor();
  ASSERT_NE(hover, nullptr);
  ASSERT_EQ(takeMessage(hoverable->setAttrDouble(CString("hover-brightness"), 9.0)), "");
  // One change from updateColor() and one from the new hover brightness, which counts here because
  // the colour is hoverable.
  EXPECT_EQ(hover->changeCount(), 2);
  EXPECT_EQ(hoverable->getHoverShade(0.0), hover);
}

TEST_F(CDynamicColorTest, ShadesAreTakenByRoundedPositionAndAliasesDrawAsTheirOwner) {
  CDynamicColor* alarm = nullptr;
  ASSERT_EQ(declare(palette_, "Gradient", {{"gradient-size", "16"}, {"tone", "ff0000"}, {"tone2", "000000"}}, &alarm),
            "");
  CDynamicColor* alias = nullptr;
  ASSERT_EQ(declare(alarm, "GradientAlias", {{"is-copy-parent-color", "true"}}, &alias), "");
  const CDynamicColorData* data = alarm->getData();
  const f64 nan = std::numeric_limits<f64>::quiet_NaN();
  // The index is the position times 15, rounded: 0.5 gives 7.5 and so 8, 0.49 gives 7.35 and so 7.
  // Out-of-range positions go to index 0 and are not clamped to the nearer end, so 1.5 gives 0 and
  // not 15. The huge values and NaN have no i32 equivalent and must not reach a conversion.
  const std::pair<f64, i32> cases[] = {{0.0, 0}, {0.5, 8},  {1.0, 15}, {0.49, 7},  {-0.1, 0},
                                       {1.5, 0}, {1e300, 0}, {-1e300, 0}, {nan, 0}};
  for (const auto& [position, index] : cases) {
    // Comparing pointers shows that the alias returns its owner's colour object and not an equal
    // copy.
    EXPECT_EQ(alarm->getShade(position), data->color(index)) << position;
    EXPECT_EQ(alias->getShade(position), data->color(index)) << position;
  }
  EXPECT_EQ(alarm->getHoverShade(0.5), data->color(8)); // no hover colour: the gradient's
}

} // namespace
} // namespace kel
