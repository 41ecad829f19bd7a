#pragma once
// Fixture of the text view editing tests: a window whose root view holds the
// value list "items" (alpha, beta, gamma) and the read-only list view "list"
// over it, whose edit boxes come from "test:editbox"; key and pointer events
// go through the window or straight to a view.

#include "Support/CWindowTreeTestSupport.h"
#include "Support/CTextTestSupport.h"

#include "UI/Text/CTextView.h"
#include "UI/Text/CTextWrapper.h"
#include "UI/Text/CValueList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kel::test {


// "test:editbox": stands in for the edit box template, a view whose
// "readout" is a writable text view over the box's own attributes.
class CTestEditBox : public CView {
public:
  CError* initChilds() override {
    KEL_TRY(CView::initChilds());
    CAttrMap attrs;
    // The values are copied as text from the box to the readout, so the readout starts with the
    // paragraph text and limits the opener put on the box.
    for (const char* name : {"title", "paragraph-index", "accept-chars", "max-paragraph-length", "tab-group",
                             "temp-editbox-owner", "text-alignment"})
      attrs.findOrInsert(CString(name))->value.setFromText(getAttrString(name));
    // The type of the whole list is deduced from its first entry, so that one has to spell out
    // std::pair.
    for (auto [name, value] : {std::pair{"font-name", "shared::font.synthetic"}, {"is-read-only", "false"},
                               {"is-accept-enter", "true"}, {"is-focusable", "true"}, {"placement", "top"},
                               {"width", "200"}, {"height", "20"}})
      attrs.findOrInsert(CString(name))->value.setFromText(CString(value));
    CTextView* readout = nullptr;
    KEL_TRY(createChild(readout, CString("ui:textview"), CString("readout"), false, &attrs, nullptr));
    // attrs is a local of this method, so the readout must not hold on to it after the return.
    readout->setCreationAttrs(nullptr);
    return nullptr;
  }
};

// "test:result-sink": records the "popup-result" data it gets as "index:text:list-id".
class CResultSink : public CObject {
public:
  static void registerClassInfo(CObjectClassInfo* info) {
    CObject::registerClassInfo(info);
    CEventHandler handler;
    handler.kind = 1;
    handler.handlerWithData = [](CObject* object, CAttrMap* data) -> CError* {
      // The cast holds because this handler is registered only in the class info paired with
      // CResultSink in the table below. Index 2 with text gamma from a plain value list is
      // recorded as "2:gamma:-1".
      static_cast<CResultSink*>(object)->results.push_back(
          std::to_string(kel::getAttrInt(*data, CString("index"))) + ":" +
          kel::getAttrString(*data, CString("text")).toStdString() + ":" +
          std::to_string(kel::getAttrInt(*data, CString("list-id"))));
      return nullptr;
    };
    info->addEventHandler(CString("popup-result"), handler);
  }
  std::vector<std::string> results;
};

// The row with the empty tag ends the table. SetUp looks up the first row's tag to tell whether
// the whole table is registered, so that row must stay a real one.
inline const CCreatorEntry kEditTestCreatorTable[] = {
    {"test:editbox", &createObjectOf<CTestEditBox>, &CView::registerClassInfo},
    {"test:result-sink", &createObjectOf<CResultSink>, &CResultSink::registerClassInfo},
    {"", nullptr, nullptr},
};

class CTextViewEditTest : public CWindowTreeTest {
protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CWindowTreeTest::SetUp());
    // Registration goes through static calls and outlasts a single test, so a table that an
    // earlier test registered is skipped.
    for (const CCreatorEntry* table : {kTextViewCreatorTable, kEditTestCreatorTable})
      if (CCreatorRegistry::find(CString(table[0].tag)) == nullptr) {
        ASSERT_EQ(takeMessage(CApplication::registerCreatorTable(table)), "");
      }
    resources_.declare(CObject::getSharedTreeRoot(), folder_);
    window_ = window(ui(), "main", {{"width", "400"}, {"height", "300"}}, {{"is-main-window", "true"}});
    ASSERT_NE(window_, nullptr);
    root_ = window_->getRootViewOfWindow();
    CValueList* list = nullptr;
    ASSERT_EQ(create(list, root_, "ui:value-list-manual", "items", {}), "");
    CStringList items;
    for (const char* item : {"alpha", "beta", "gamma"})
      items.add(item);
    ASSERT_EQ(list->setValues(items), nullptr);
    // Paragraph 1, "beta", is selected from the start, which is what editParagraph(-1, ...) then
    // edits.
    list_ = textView("list", {{"text-source", "^items"},
                              {"is-paragraph-selectable", "true"},
                              {"selected-paragraph", "1"},
                              {"editbox-popup-tag", "test:editbox"},
                              {"editbox-empty-value", "(none)"},
                              {"editbox-placement", "top"}});
    ASSERT_NE(list_, nullptr);
    // One counter sums all four events, so tests compare differences: a cancelled edit adds 3, a
    // committed change 5.
    for (const char* event : {"paragraph-text-changed", "text-changed", "editbox-shown", "editbox-hidden"})
      counter_->listenObject(list_->getFullName(), CString(event), CString("count"));
    ASSERT_EQ(layout(), "");
  }

  CTextView* textView(const char* name, std::initializer_list<std::pair<const char*, const char*>> attrs) {
    std::vector<std::pair<const char*, const char*>> all = {{"font-name", "shared::font.synthetic"},
                                                            {"dynamic-list-parent-id", "-1"},
                                                            {"placement", "top"},
                                                            {"width", "300"},
                                                            {"height", "40"},
                                                            {"is-read-only", "true"},
                                                            {"value-list-manual-tag", "ui:value-list-manual"}};
    // The caller's pairs come after the defaults, so a name given twice, such as a height of 100
    // over the 40 here, is meant to end with the caller's value.
    all.insert(all.end(), attrs.begin(), attrs.end());
    CTextView* made = nullptr;
    // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns
    // a value; on failure the caller may get null.
    EXPECT_EQ(createList(made, root_, "ui:textview", name, all), "");
    if (made != nullptr)
      made->setCreationAttrs(nullptr);
    return made;
  }

  // The layout pass a frame runs.
  // The layout pass a frame runs, at the frame's time.
  std::string layout() {
    shared_->updateTime();
    return takeMessage(window_->flushLayout());
  }

  // A pointer event on view v at (x, y) relative to its area; the data as the handlers left it.
  static CAttrMap pointer(CTextView* v, const char* event, f64 x, f64 y, bool doubleClick = false) {
    CAttrMap data;
    data.findOrInsert(CString("x"))->value.setDouble(x);
    data.findOrInsert(CString("y"))->value.setDouble(y);
    data.findOrInsert(CString("is-button-l"))->value.setInt(1);
    data.findOrInsert(CString("is-double-click"))->value.setInt(doubleClick ? 1 : 0);
    // A handler may rewrite the data, for example lower is-double-click to 0, which is why the map
    // is returned after the event.
    EXPECT_EQ(takeMessage(v->runEvent(CString(event), &data)), "") << event;
    return data;
  }
  static f64 middleOf(CTextView* v, i32 paragraph) {
    CTextParagraph* p = v->getTextWrapper()->paragraph(paragraph);
    return p->top + p->height * 0.5;
  }
  void click(CTextView* v, i32 paragraph) {
    pointer(v, "mouse-move", 5.0, middleOf(v, paragraph));
    pointer(v, "mouse-press", 5.0, middleOf(v, paragraph));
    pointer(v, "mouse-release", 5.0, middleOf(v, paragraph));
  }

  std::string key(u32 code, bool shift = false, bool ctrl = false) {
    CAttrMap data;
    data.findOrInsert(CString("keycode"))->value.setInt(static_cast<i32>(code));
    data.findOrInsert(CString("is-shift"))->value.setInt(shift ? 1 : 0);
    data.findOrInsert(CString("is-ctrl"))->value.setInt(ctrl ? 1 : 0);
    return takeMessage(window_->runEvent(CString("key-press"), &data));
  }
  void type(const char* text) {
    // Each byte is sent as one key code; going through u8 keeps a byte above 127 from turning into
    // a huge code by sign extension.
    for (; *text != '\0'; ++text)
      EXPECT_EQ(key(static_cast<u8>(*text)), "");
  }

  // Null means either that nothing has the focus or that the focused view is not a text view.
  CTextView* focused() { return dynamic_cast<CTextView*>(shared_->getKeyFocusView()); }

  static std::vector<std::string> texts(CTextView* v) {
    // Reads the paragraphs the view holds, not the value list behind it.
    std::vector<std::string> out;
    for (i32 i = 0; i < v->getTextWrapper()->paragraphCount(); ++i)
      out.push_back(v->getTextWrapper()->paragraph(i)->text.toStdString());
    return out;
  }

  testing_text::CTextResources resources_;
  CWindowRenderer* window_ = nullptr;
  CView* root_ = nullptr;
  CTextView* list_ = nullptr;
};

} // namespace kel::test
