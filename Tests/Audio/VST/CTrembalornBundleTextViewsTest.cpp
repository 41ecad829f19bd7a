// The text views of the editor's windows as a person meets them: labels and
// titles show their text and nothing more (no caret, no selection, no edit
// box), whatever they declare about their looks; only what declares editing
// opens an edit box. Through the built bundle in a host's window on the test
// command's X server.

#include "CAttachedEditor.h"
#include "CShownWindows.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <sstream>
#include <string>
#include <vector>

namespace kel {
namespace {

using namespace Steinberg;

// Drawing runs on the render jobs' worker threads.
class CTrembalornBundleTextViewsThreads : public CBundleEditorTest {};

// One line of IEditorTestAccess::listTextViews.
struct SListedTextView {
  std::string path, tag, editOn;
  i32 readOnly = 0, takesMouse = 0, selected = 0;
  i32 x = 0, y = 0, width = 0, height = 0, visible = 0;
};

std::vector<SListedTextView> listedTextViews(IEditorTestAccess* access, const std::string& path) {
  std::vector<char> text(1 << 20, 0);
  EXPECT_EQ(access->listTextViews(path.c_str(), text.data(), static_cast<int32>(text.size())), kResultOk);
  std::vector<SListedTextView> out;
  std::istringstream lines(text.data());
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    SListedTextView v;
    std::getline(fields, v.path, '\t');
    std::getline(fields, v.tag, '\t');
    fields >> v.readOnly;
    fields.ignore(1);
    std::getline(fields, v.editOn, '\t');
    fields >> v.takesMouse >> v.selected >> v.x >> v.y >> v.width >> v.height >> v.visible;
    EXPECT_FALSE(fields.fail()) << line;
    out.push_back(v);
  }
  return out;
}

// The listed text view at path now.
SListedTextView textViewNow(IEditorTestAccess* access, const std::string& window, const std::string& path) {
  for (const SListedTextView& v : listedTextViews(access, window))
    if (v.path == path)
      return v;
  ADD_FAILURE() << path << " is gone";
  return {};
}

// Every text view under the window at root: a label or title (a plain text
// view that declares no way of editing) is read-only, and so is every view
// that edits only through an edit box of its own (a readout, a list whose
// click renames an item). Only a box typed into in place (the colour
// editor's hexadecimal value) is writable, and it takes the key focus to be
// typed into. Returns how many labels it saw.
i32 expectReadOnlyLabels(IEditorTestAccess* access, const std::string& root) {
  i32 labels = 0;
  for (const SListedTextView& v : listedTextViews(access, root)) {
    if (v.tag == "ui:textview" && v.editOn == "-")
      ++labels;
    if (v.readOnly == 1)
      continue;
    std::vector<char> focusable(64, 0);
    access->readAttribute(v.path.c_str(), "is-focusable", focusable.data(), static_cast<int32>(focusable.size()));
    const std::string declared(focusable.data());
    EXPECT_TRUE(declared == "true" || declared == "1")
        << v.path << " (" << v.tag << ") takes keys and shows a selection, and declares no typing";
  }
  return labels;
}

// Every text view of the main window and of each window it opens, listed
// while the window shows: none takes typing or shows a selection of its own.
TEST_F(CTrembalornBundleTextViewsThreads, EveryTextViewOfEveryWindowTheMainWindowOpensIsReadOnly) {
  if (!openSharedEditor(48000.0, kWithXdotool))
    return;
  CAttachedEditor& editor = *editor_;
  IEditorTestAccess* access = editor.testAccess();
  ASSERT_NE(access, nullptr);
  auto* display = static_cast<Display*>(editor.window.display());

  EXPECT_GE(expectReadOnlyLabels(access, "ui.main-window"), 50);

  std::vector<char> text(65536, 0);
  ASSERT_EQ(access->listOpeners("ui.main-window", text.data(), static_cast<int32>(text.size())), kResultOk);
  i32 windows = 0;
  std::istringstream lines(text.data());
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string opener, tag;
    i32 x = 0, y = 0, w = 0, h = 0;
    std::getline(fields, opener, '\t');
    std::getline(fields, tag, '\t');
    fields >> x >> y >> w >> h;
    SCOPED_TRACE(opener + " opens " + tag);
    const std::string click = at(editor.window.parentId(), x + w / 2, y + h / 2) + " click 1";
    const std::vector<u64> before = mappedTopLevels(display);
    ASSERT_EQ(editor.xdotool(click, 0), 0);
    ASSERT_NE(editor.awaitNewWindow(before), 0u) << "no window came";
    std::string root;
    EXPECT_TRUE(editor.waitUntil([&] { return !(root = rootOfOpenWindow(access, tag)).empty(); }));
    if (!root.empty()) {
      ++windows;
      EXPECT_GE(expectReadOnlyLabels(access, root), 1) << root << " shows no label";
    }
    // The opener's second click closes it.
    ASSERT_EQ(editor.xdotool(click, 0), 0);
    EXPECT_TRUE(editor.awaitNoNewWindow(before)) << "the window did not close";
  }
  EXPECT_GE(windows, 5);
}

// A label that takes the mouse (it is not click-through) and declares
// nothing about editing: a drag over it selects nothing and a double click
// opens no edit box and selects nothing either.
TEST_F(CTrembalornBundleTextViewsThreads, ADragOrADoubleClickOverALabelSelectsNothingAndOpensNoEditBox) {
  if (!openSharedEditor(48000.0, kWithXdotool))
    return;
  CAttachedEditor& editor = *editor_;
  IEditorTestAccess* access = editor.testAccess();
  ASSERT_NE(access, nullptr);
  const u64 host = editor.window.parentId();
  i32 tried = 0;
  for (const SListedTextView& label : listedTextViews(access, "ui.main-window")) {
    if (label.tag != "ui:textview" || label.editOn != "-" || label.takesMouse == 0 || label.visible == 0 ||
        label.width < 12 || label.height < 6)
      continue;
    SCOPED_TRACE(label.path);
    ++tried;
    const i32 cy = label.y + label.height / 2;
    ASSERT_EQ(editor.xdotool(at(host, label.x + 2, cy) + " mousedown 1 " + at(host, label.x + label.width / 2, cy) +
                                 " " + at(host, label.x + label.width - 2, cy) + " mouseup 1",
                             300),
              0);
    EXPECT_EQ(textViewNow(access, "ui.main-window", label.path).selected, 0) << "the drag selected its text";
    ASSERT_EQ(editor.xdotool(at(host, label.x + label.width / 2, cy) + " click --repeat 2 --delay 80 1", 300), 0);
    EXPECT_EQ(childViewCount(access, label.path), 0u) << "the double click opened an edit box";
    EXPECT_EQ(textViewNow(access, "ui.main-window", label.path).selected, 0) << "the double click selected its text";
    editor.xdotool("mousemove 2500 1550", 0);
  }
  // The preset selector's name at least.
  EXPECT_GE(tried, 1);
}

} // namespace
} // namespace kel
