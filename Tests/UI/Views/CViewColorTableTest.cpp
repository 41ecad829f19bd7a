/*
 * Checks how a view's colour table is filled, resolved, shared and dumped. Slot names come from
 * the document or from slot objects; selecting a colour state only marks the table dirty, and the
 * next colour read asks the palette for the names and logs those it lacks. The tests therefore
 * judge resolving by the lines a recording console collects, and failures by the message text,
 * where an empty string means success. Views are fetched by path from the fixture's tree, which
 * the helpers share.
 */
#include "Support/CViewTestSupport.h"

#include "Support/CLogTestSupport.h"

#include "UI/Views/CViewColorSlot.h"
#include "UI/Views/CViewColorTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kel {
namespace {

using test::CRecordingConsole;
using test::CViewTreeTest;
using test::str;
using test::takeMessage;

using CViewColorTableTest = CViewTreeTest;

// Keeps order and empty entries, so a position in the result is the slot or state index being
// compared.
std::vector<std::string> names(const CStringList& list) {
  std::vector<std::string> out;
  for (const CString* s : list)
    out.push_back(str(*s));
  return out;
}

// Needs the whole line to match but ignores its position, so the order of palette lookups stays
// free.
bool logged(const CRecordingConsole& console, const std::string& line) {
  return std::find(console.lines.begin(), console.lines.end(), line) != console.lines.end();
}

TEST_F(CViewColorTableTest, TablesTakeTheirNamesFromTheDocument) {
  CView* root = view("ui.root");
  CViewColorTable* rootTable = root->getColorTable();
  EXPECT_EQ(str(rootTable->prefix), "Panel");
  // The empty name holds index 1 open, which keeps "Edge" at index 2.
  EXPECT_EQ(names(rootTable->slotNames), (std::vector<std::string>{"Fill", "", "Edge"}));
  EXPECT_EQ(rootTable->rootColors, rootTable);
  EXPECT_EQ(rootTable->palette, paletteOf(tree_));
  EXPECT_EQ(str(rootTable->disabledColorName), "Disabled");

  CViewColorTable* table = view("ui.root.colors")->getColorTable();
  EXPECT_EQ(table->rootColors, rootTable);
  EXPECT_EQ(names(table->slotNames), (std::vector<std::string>{"Text", "/Accent", "", "", "", "Edge"}));
  EXPECT_EQ(str(table->disabledColorName), "Greyed");
  EXPECT_EQ(str(table->disabledTextColorName), "Greyed");
  // The colour state of a declared state record is selected at init.
  CViewColorTable* stateful = view("ui.root.stateful")->getColorTable();
  EXPECT_EQ(names(stateful->colorStates), (std::vector<std::string>{"", "Base"}));
  // Index 0 is the nameless state, so "Base" comes out as 1.
  EXPECT_EQ(stateful->stateIndex, 1);
}

TEST_F(CViewColorTableTest, ThePaletteIsAskedPerState) {
  CViewColorTable* table = view("ui.root.colors")->getColorTable();
  CDynamicPalette* palette = paletteOf(tree_);
  table->selectColorState(CString("Hover"));
  EXPECT_TRUE(table->dirty);
  CRecordingConsole console;
  EXPECT_EQ(table->getSlotColor(0), &palette->getDefaultColor());
  // A name is built as prefix, slot name, then "_" and the state: slot 0 gives "Panel" + "Text" +
  // "_Hover". The slash of "/Accent" drops the prefix, an unnamed slot leaves "Panel_Hover", and
  // the disabled colour is asked for without prefix or state.
  for (const char* name : {"PanelText", "PanelText_Hover", "Accent", "Accent_Hover", "Panel_Hover", "PanelEdge_Hover",
                           "Greyed"})
    EXPECT_TRUE(logged(console, std::string("Color not found: '") + name + "' // ui.palette")) << name;
  // One entry per state and slot: the nameless state and "Hover" times six slots give 12.
  EXPECT_EQ(table->slotColors.count(), 2 * 6);
  EXPECT_EQ(table->colors.count(), 2 * 1);
  // A clean table resolves nothing again.
  console.lines.clear();
  (void)table->getSlotColor(5);
  EXPECT_TRUE(console.lines.empty());
  // Bad indices are logged and answered with the default colour.
  EXPECT_EQ(table->getSlotColor(-1), &palette->getDefaultColor());
  ASSERT_EQ(console.lines.size(), 1u);
  // Position 0 from rfind makes this a prefix test; the text after the slashes is left open.
  EXPECT_EQ(console.lines[0].rfind("WRONG SLOT INDEX -1 (state 1) // ", 0), 0u);
  EXPECT_EQ(table->getColor(3), &palette->getDefaultColor());
  EXPECT_EQ(console.lines.back(), "WRONG COLOR INDEX 3");
  // A raw colour stands at its position, whatever the palette says.
  CColor raw;
  // Indices 0 and 1 are padded with empty names. The table returns this very pointer, so the
  // colour must stay alive while index 2 is read.
  table->setRawColor(2, &raw);
  EXPECT_EQ(names(table->colorNames), (std::vector<std::string>{"", "", "RAW"}));
  EXPECT_EQ(table->getColor(2), &raw);
}

TEST_F(CViewColorTableTest, ColorSlotObjects) {
  CView* v = view("ui.root.colors");
  const struct {
    const char* parent;
    const char* index;
    const char* error;
  } cases[] = {
      {"ui.root.colors", "-1", "Invalid slot index -1."},
      {"ui.root.counter", "0", "Parent object is not a view."},
      {"ui.root.colors", "1", ""},
  };
  for (const auto& c : cases) {
    CViewColorSlot* slot = nullptr;
    EXPECT_EQ(create(slot, tree_->findObject(CString(c.parent)), "ui:view-color-slot", "extra",
                     {{"slot-index", c.index}, {"color", "Glow"}, {"is-color-abs-path", "true"}}),
              c.error)
        << c.index;
  }
  // Only slot 1 changed, from "/Accent" to "/Glow", so the two rejected cases left no trace in the
  // table.
  EXPECT_EQ(names(v->getColorTable()->slotNames), (std::vector<std::string>{"Text", "/Glow", "", "", "", "Edge"}));
}

TEST_F(CViewColorTableTest, SharedTableOutlivesItsOwner) {
  CView* owner = view("ui.root.colors");
  CView* sharer = view("ui.root.sharer");
  CViewColorTable* table = owner->getColorTable();
  ASSERT_EQ(sharer->getColorTable(), table);
  EXPECT_TRUE(sharer->isColorTableShared());
  EXPECT_EQ(table->referenceCount(), 2);
  // "color" on the sharer leaves the owner's prefix alone.
  ASSERT_EQ(takeMessage(sharer->setAttrText(CString("color"), CString("Other"), true)), "");
  EXPECT_EQ(str(table->prefix), "Panel");
  owner->releaseObject();
  // Reading through the plain pointer is valid here only because the sharer still holds its
  // reference.
  EXPECT_EQ(table->referenceCount(), 1);
  EXPECT_EQ(str(sharer->getColorTable()->slotNames[0]), "Text");
  EXPECT_NE(sharer->getColorTable()->getSlotColor(0), nullptr);
}

TEST_F(CViewColorTableTest, SharedColorNamingNoViewFails) {
  CView* v = nullptr;
  EXPECT_EQ(create(v, view("ui.root"), "ui:view", "lost", {{"shared-color", "^counter"}}),
            "Unable to find shared color.");
}

TEST_F(CViewColorTableTest, DumpOfASmallTree) {
  CRecordingConsole console;
  ASSERT_EQ(takeMessage(view("ui.root.dumped")->dumpXml(nullptr, 0, nullptr)), "");
  const std::vector<std::string>& lines = console.lines;
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "<ui:view> // ui.root.dumped");
  EXPECT_EQ(lines.back(), "</ui:view>");
  // A line that is absent yields lines.size(), not an error.
  const auto at = [&lines](const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) - lines.begin();
  };
  const auto count = static_cast<std::ptrdiff_t>(lines.size());
  const std::ptrdiff_t order[] = {at("    label=\"a\""), at("    <ui:view>    "), at("        label=\"b\""),
                                  at("    </ui:view>    ")};
  for (std::ptrdiff_t i = 0; i < 4; ++i) {
    // Without this bound a missing last line would pass the order check, since its index, the line
    // count, exceeds all the others.
    EXPECT_LT(order[i], count) << i;
    if (i > 0) {
      EXPECT_LT(order[i - 1], order[i]) << i;
    }
  }
  // Each view's area writes its own lines at the view's indentation.
  EXPECT_EQ(lines[1].rfind("    * COMPACT-SIZE: ", 0), 0u);
}

} // namespace
} // namespace kel
