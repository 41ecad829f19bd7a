/*
 * Checks how a colour swatch turns its child objects into colour names looked up by index. The
 * first test builds a swatch from plain child objects and calls initChilds() itself, so it
 * controls which entries count. The second loads the UI document and follows names from two
 * declared swatches into the palette, where a name must lead to a real colour.
 */
#include "Support/CPaletteTestSupport.h"

#include "Support/CLogTestSupport.h"

#include "UI/Palette/CColorSwatch.h"

#include <gtest/gtest.h>

#include <string>

namespace kel {
namespace {

using test::CRecordingConsole;
using test::takeMessage;

using CColorSwatchTest = test::CPaletteTreeTest;

TEST_F(CColorSwatchTest, EntriesByIndexWithTheLaterOneWinning) {
  CObject* root = loadDocument("");
  ASSERT_NE(root, nullptr);
  CObject* object = nullptr;
  ASSERT_EQ(takeMessage(root->addChild(&object, CString("ui:color-swatch"), CString("swatch"), false)), "");
  struct Entry {
    const char* isColor;
    const char* index;
    const char* color;
  };
  // Five children leave two entries: index 0 holds "Custom1", and at index 2 "Custom3" replaces
  // "Custom2". The entry marked false and the one with no is-color attribute are passed over, so 1
  // and 3 give the empty name.
  const Entry entries[] = {{"true", "0", "Custom1"}, {"true", "2", "Custom2"}, {"true", "2", "Custom3"},
                           {"false", "1", "Custom4"}, {nullptr, "3", "Custom5"}};
  for (const Entry& e : entries) {
    CObject* child = nullptr;
    ASSERT_EQ(takeMessage(object->addChild(&child, CString("core:object"), CString("color"), false)), "");
    if (e.isColor != nullptr) {
      ASSERT_EQ(takeMessage(child->setAttrText(CString("is-color"), CString(e.isColor))), "");
    }
    ASSERT_EQ(takeMessage(child->setAttrText(CString("index"), CString(e.index))), "");
    ASSERT_EQ(takeMessage(child->setAttrText(CString("color"), CString(e.color))), "");
  }
  auto* swatch = static_cast<CColorSwatch*>(object);
  ASSERT_EQ(takeMessage(swatch->initChilds()), "");
  EXPECT_EQ(swatch->getColorCount(), 2);
  EXPECT_EQ(swatch->getColorName(0).toStdString(), "Custom1");
  EXPECT_EQ(swatch->getColorName(2).toStdString(), "Custom3");
  EXPECT_EQ(swatch->getColorName(1).toStdString(), "");
  EXPECT_EQ(swatch->getColorName(3).toStdString(), "");
}

TEST_F(CColorSwatchTest, TheDeclaredSwatchesNamePaletteColours) {
  CObject* root = loadUI();
  ASSERT_NE(root, nullptr);
  auto* swatch = dynamic_cast<CColorSwatch*>(root->findObject(CString("ui.color-swatch")));
  auto* spectrum = dynamic_cast<CColorSwatch*>(root->findObject(CString("ui.color-swatch-spectrum")));
  ASSERT_TRUE(swatch != nullptr && spectrum != nullptr);
  EXPECT_EQ(swatch->getColorCount(), 8);
  EXPECT_EQ(swatch->getColorName(3).toStdString(), "Custom4");
  EXPECT_EQ(spectrum->getColorCount(), 16);
  EXPECT_EQ(spectrum->getColorName(15).toStdString(), "CustomSpec16");

  // A missing index gives the empty name, which the palette logs and answers with its default.
  CDynamicPalette* palette = paletteOf(root);
  ASSERT_NE(palette, nullptr);
  // Recording starts after the load, so the single expected line can come only from the lookup
  // below.
  CRecordingConsole console;
  EXPECT_EQ(palette->findColor(swatch->getColorName(8), 0.0), &palette->getDefaultColor());
  ASSERT_EQ(console.lines.size(), 1u);
  EXPECT_EQ(console.lines[0], "Color not found: '' // ui.palette");
  // Placed after the line count, since a failed lookup here would log as well.
  EXPECT_NE(palette->findColor(spectrum->getColorName(15), 0.0), &palette->getDefaultColor());
}

} // namespace
} // namespace kel
