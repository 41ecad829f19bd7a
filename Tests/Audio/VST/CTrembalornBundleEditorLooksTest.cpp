// How the editor's windows, lists and boxes look through the built bundle in
// a host's window on the test command's X server: the colour editor opening
// on the screen whole, a check box drawn in the middle of its cell at every
// scale, a readout's edit box in the readout's font, and the filter types'
// list marking the band's type. Each found through the editor's test access
// and read back from the screen's pixels.

#include "CAttachedEditor.h"
#include "CShownWindows.h"

#include "Core/System/CAppData.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace kel {
namespace {
// Its own names: the bundle tests build in unity chunks.
namespace looks {

using namespace Steinberg;

// Drawing runs on the render jobs' worker threads.
class CTrembalornBundleEditorLooksThreads : public CBundleEditorTest {};

// The lines of a listing of the test access, split at tabs.
std::vector<std::vector<std::string>> rowsOf(const std::vector<char>& text) {
  std::vector<std::vector<std::string>> out;
  std::istringstream lines(text.data());
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields;
    std::istringstream split(line);
    for (std::string field; std::getline(split, field, '\t');)
      fields.push_back(field);
    out.push_back(fields);
  }
  return out;
}

// A view's area (window device pixels), whether it shows, and an attribute.
struct SView {
  bool found = false;
  i32 x = 0, y = 0, width = 0, height = 0;
  bool visible = false;
  std::string value;
};

SView viewOf(IEditorTestAccess* access, const std::string& path, const char* attribute) {
  std::vector<char> text(4096, 0);
  SView v;
  if (access->readView(path.c_str(), attribute, text.data(), static_cast<int32>(text.size())) != kResultOk)
    return v;
  const auto rows = rowsOf(text);
  if (rows.empty() || rows[0].size() < 2)
    return v;
  std::istringstream area(rows[0][0]);
  area >> v.x >> v.y >> v.width >> v.height;
  v.visible = rows[0][1] == "1";
  v.value = rows[0].size() > 2 ? rows[0][2] : std::string();
  v.found = true;
  return v;
}

// The first view of the window at path that opens a window from the
// template tag: its path and area.
struct SOpener {
  std::string path;
  i32 x = 0, y = 0, width = 0, height = 0;
};

SOpener openerOf(IEditorTestAccess* access, const char* window, const std::string& tag) {
  std::vector<char> text(65536, 0);
  EXPECT_EQ(access->listOpeners(window, text.data(), static_cast<int32>(text.size())), kResultOk);
  SOpener o;
  for (const auto& row : rowsOf(text))
    if (row.size() > 2 && row[1] == tag && o.path.empty()) {
      o.path = row[0];
      std::istringstream area(row[2]);
      area >> o.x >> o.y >> o.width >> o.height;
    }
  return o;
}

// The root in the editor's tree of the open window made from tag, opened by
// opener ("" for any); "" while there is none.
std::string windowOf(IEditorTestAccess* access, const std::string& tag, const std::string& opener) {
  std::vector<char> text(65536, 0);
  access->listWindows(text.data(), static_cast<int32>(text.size()));
  for (const auto& row : rowsOf(text))
    if (row.size() > 2 && row[1] == tag && (opener.empty() || row[2] == opener))
      return row[0];
  return {};
}

// Where a picture in a cell is drawn: the box around the pixels of the
// cell's area that differ from its commonest colour (the ground it stands
// on), relative to the cell.
struct SInk {
  i32 left = 0, top = 0, right = 0, bottom = 0; // margins to the cell's edges
  i32 width = 0, height = 0;
};

SInk inkOf(const SShownWindow& shown, const SView& cell) {
  std::map<u32, i32> counts;
  for (i32 y = cell.y; y < cell.y + cell.height; ++y)
    for (i32 x = cell.x; x < cell.x + cell.width; ++x)
      ++counts[shown.at(x, y)];
  u32 ground = 0;
  i32 most = -1;
  for (const auto& [colour, n] : counts)
    if (n > most) {
      most = n;
      ground = colour;
    }
  i32 x0 = cell.width, y0 = cell.height, x1 = -1, y1 = -1;
  for (i32 y = 0; y < cell.height; ++y)
    for (i32 x = 0; x < cell.width; ++x)
      if (shown.at(cell.x + x, cell.y + y) != ground) {
        x0 = std::min(x0, x);
        y0 = std::min(y0, y);
        x1 = std::max(x1, x);
        y1 = std::max(y1, y);
      }
  SInk ink;
  if (x1 < 0)
    return ink;
  ink.left = x0;
  ink.top = y0;
  ink.right = cell.width - 1 - x1;
  ink.bottom = cell.height - 1 - y1;
  ink.width = x1 - x0 + 1;
  ink.height = y1 - y0 + 1;
  return ink;
}

// A check box's picture stands in the middle of its cell and fills at least
// half of it, at every scale.
void expectBoxInItsCell(const SShownWindow& shown, const SView& cell, const std::string& what) {
  const SInk ink = inkOf(shown, cell);
  EXPECT_GT(ink.width, cell.width / 2) << what << ": the box is " << ink.width << " of " << cell.width << " wide";
  EXPECT_GT(ink.height, cell.height / 2) << what << ": the box is " << ink.height << " of " << cell.height << " high";
  EXPECT_LE(std::abs(ink.left - ink.right), 2) << what << ": not in the middle across (" << ink.left << " left, "
                                               << ink.right << " right)";
  EXPECT_LE(std::abs(ink.top - ink.bottom), 2) << what << ": not in the middle down (" << ink.top << " above, "
                                               << ink.bottom << " below)";
}

// The colour editor, opened from the main window's title strip below the
// editor's left part, lies on the screen whole, shows its title, and its
// "Enable" check box draws its box in the middle of its cell.
TEST_F(CTrembalornBundleEditorLooksThreads, TheColourEditorOpensOnTheScreenWithItsTitleAndItsEnableBox) {
  if (!openSharedEditor(48000.0, kWithXdotool))
    return;
  CAttachedEditor& editor = *editor_;
  IEditorTestAccess* access = editor.testAccess();
  ASSERT_NE(access, nullptr);
  Display* display = displayOf(editor);
  const SOpener opener = openerOf(access, "ui.main-window", "ui:uicolor-editor");
  ASSERT_FALSE(opener.path.empty()) << "no opener of the colour editor";
  const std::string click =
      at(editor.window.parentId(), opener.x + opener.width / 2, opener.y + opener.height / 2) + " click 1";
  const std::vector<u64> before = mappedTopLevels(display);
  ASSERT_EQ(editor.xdotool(click, 300), 0);
  const u64 id = editor.awaitNewWindow(before);
  ASSERT_NE(id, 0u) << "the colour editor did not open";
  std::string root;
  EXPECT_TRUE(editor.waitUntil([&] { return !(root = windowOf(access, "ui:uicolor-editor", opener.path)).empty(); }));
  editor.xdotool("mousemove 2500 1550", 300);

  i32 x = 0;
  i32 y = 0;
  screenOrigin(display, id, x, y);
  XWindowAttributes attrs{};
  ASSERT_NE(XGetWindowAttributes(display, id, &attrs), 0);
  EXPECT_GE(x, 0) << "its left border is off the screen";
  EXPECT_GE(y, 0);
  EXPECT_LE(x + attrs.width, DisplayWidth(display, DefaultScreen(display)));
  EXPECT_LE(y + attrs.height, DisplayHeight(display, DefaultScreen(display)));

  SShownWindow shown;
  ASSERT_TRUE(editor.waitUntil([&] {
    const SView title = viewOf(access, root + ".head.title", "title");
    return capture(display, id, shown) && title.found && title.width > 0 &&
           shown.colours(title.x, title.y, title.width, title.height) > 2;
  })) << "no title";
  saveShot(shown, "looks-colour-editor");
  const SView box = viewOf(access, root + ".picker.edit.group-enabled.checkbox", "is-active");
  ASSERT_TRUE(box.found && box.visible) << "no Enable check box";
  expectBoxInItsCell(shown, box, "Enable");

  ASSERT_EQ(editor.xdotool(click, 300), 0);
  EXPECT_TRUE(editor.awaitNoNewWindow(before)) << "the colour editor did not close";
}

// A readout's edit box writes in the readout's own font.
TEST_F(CTrembalornBundleEditorLooksThreads, TheEditBoxOfAReadoutWritesInTheReadoutsFont) {
  if (!openSharedEditor(48000.0, kWithXdotool))
    return;
  CAttachedEditor& editor = *editor_;
  IEditorTestAccess* access = editor.testAccess();
  ASSERT_NE(access, nullptr);
  std::vector<char> text(262144, 0);
  ASSERT_EQ(access->listControls("ui.main-window", text.data(), static_cast<int32>(text.size())), kResultOk);
  std::string readout, readoutAt;
  for (const auto& row : rowsOf(text))
    if (readout.empty() && row.size() > 6 && row[1] == "ui:readout") {
      std::istringstream area(row[6]);
      i32 x = 0, y = 0, w = 0, h = 0;
      area >> x >> y >> w >> h;
      if (w > 0 && h > 0) {
        readout = row[0];
        readoutAt = at(editor.window.parentId(), x + w / 2, y + h / 2);
      }
    }
  ASSERT_FALSE(readout.empty()) << "no readout on the screen";
  const std::string font = viewOf(access, readout, "font-name").value;
  EXPECT_FALSE(font.empty());
  SView box;
  EXPECT_TRUE(editor.doubleClickUntil(
      readoutAt, [&] { return (box = viewOf(access, readout + ".temp-editbox.readout", "font-name")).found; }))
      << "no edit box";
  EXPECT_EQ(box.value, font) << "the edit box writes in another font";
  saveShot([&] {
    SShownWindow s;
    capture(displayOf(editor), editor.window.parentId(), s);
    return s;
  }(), "looks-readout-edit-box");
  ASSERT_EQ(editor.xdotool("key Escape", 100), 0);
  EXPECT_TRUE(editor.waitUntil([&] { return !viewOf(access, readout + ".temp-editbox.readout", "font-name").found; }))
      << "the edit box stayed";
}

// A right click on a band opens the list of filter types with the band's
// own type marked, in the frame and font of the editor's other lists.
TEST_F(CTrembalornBundleEditorLooksThreads, TheFilterTypeListMarksTheBandsType) {
  if (!openSharedEditor(48000.0, kWithXdotool))
    return;
  CAttachedEditor& editor = *editor_;
  IEditorTestAccess* access = editor.testAccess();
  ASSERT_NE(access, nullptr);
  Display* display = displayOf(editor);
  std::vector<char> text(65536, 0);
  ASSERT_EQ(access->listPoints("ui.main-window", text.data(), static_cast<int32>(text.size())), kResultOk);
  std::string surface;
  i32 px = -1;
  i32 py = -1;
  for (const auto& row : rowsOf(text))
    if (surface.empty() && row.size() > 8 && row[1] == "group-main") {
      surface = row[0];
      std::istringstream where(row[8]);
      where >> px >> py;
    }
  ASSERT_FALSE(surface.empty()) << "no band on the surface";
  const std::vector<u64> before = mappedTopLevels(display);
  ASSERT_EQ(editor.xdotool(at(editor.window.parentId(), px, py) + " click 3", 300), 0);
  const u64 id = editor.awaitNewWindow(before);
  ASSERT_NE(id, 0u) << "no list of filter types";
  std::string root;
  EXPECT_TRUE(editor.waitUntil([&] { return !(root = windowOf(access, "ui:window-app-popup-list", surface)).empty(); }));
  SShownWindow shown;
  editor.frame.runFor(300);
  ASSERT_TRUE(capture(display, id, shown));
  saveShot(shown, "looks-filter-types");
  const SView list = viewOf(access, root + ".list", "selected-paragraph");
  ASSERT_TRUE(list.found);
  EXPECT_GE(std::atoi(list.value.c_str()), 0) << "the band's type is not marked";

  // A click beside the list closes it.
  ASSERT_EQ(editor.xdotool(at(editor.window.parentId(), 40, 12) + " click 1", 300), 0);
  EXPECT_TRUE(editor.awaitNoNewWindow(before)) << "the list stayed";
}

//==== at scale 2

class CTrembalornBundleEditorLooksScaleThreads : public CTrembalornBundleEditorLooksThreads {
protected:
  void SetUp() override {
    CAppDataLocal store{CString(kAppDataMakerName), CString(kAppDataGroupName), CString(kAppDataProductName)};
    CAppData::writeString(store, CString("ui-scale"), CString("2.0"), nullptr);
    CTrembalornBundleEditorLooksThreads::SetUp();
  }
};

// At scale 2 every check box of the settings window draws its box in the
// middle of its cell, grown with the window.
TEST_F(CTrembalornBundleEditorLooksScaleThreads, TheSettingsCheckBoxesStandInTheMiddleOfTheirCellsAtScaleTwo) {
  if (!openEditor(48000.0, kWithXdotool))
    return;
  CAttachedEditor& editor = *editor_;
  IEditorTestAccess* access = editor.testAccess();
  ASSERT_NE(access, nullptr);
  Display* display = displayOf(editor);
  const SOpener opener = openerOf(access, "ui.main-window", "ui:win-global-settings");
  ASSERT_FALSE(opener.path.empty()) << "no opener of the settings";
  const std::vector<u64> before = mappedTopLevels(display);
  ASSERT_EQ(editor.xdotool(at(editor.window.parentId(), opener.x + opener.width / 2, opener.y + opener.height / 2) +
                               " click 1",
                           300),
            0);
  const u64 id = editor.awaitNewWindow(before);
  ASSERT_NE(id, 0u) << "the settings window did not open";
  std::string root;
  EXPECT_TRUE(editor.waitUntil([&] { return !(root = windowOf(access, "ui:win-global-settings", opener.path)).empty(); }));
  editor.xdotool("mousemove 2500 1550", 400);
  SShownWindow shown;
  ASSERT_TRUE(capture(display, id, shown));
  saveShot(shown, "looks-settings-checkboxes-2");
  std::vector<char> text(262144, 0);
  ASSERT_EQ(access->listControls(root.c_str(), text.data(), static_cast<int32>(text.size())), kResultOk);
  i32 boxes = 0;
  for (const auto& row : rowsOf(text)) {
    if (row.size() < 7 || row[1] != "ui:button-base" || row[0].find(".checkbox") == std::string::npos)
      continue;
    SView cell;
    std::istringstream area(row[6]);
    area >> cell.x >> cell.y >> cell.width >> cell.height;
    EXPECT_EQ(cell.width, 44) << row[0];
    expectBoxInItsCell(shown, cell, row[0]);
    ++boxes;
  }
  EXPECT_GE(boxes, 12);
}

} // namespace looks
} // namespace
} // namespace kel
