// Editing through the window: a list's paragraph edited in an edit box that
// opens at the next layout pass, takes the key focus with its text
// selected, and commits or cancels; the tab group's order for Tab and
// Shift+Tab; Enter, paste and the "text-changed" notification.

#include "../Windows/CWindowTreeTestSupport.h"
#include "CTextTestSupport.h"

#include "UI/Text/CTextView.h"
#include "UI/Text/CTextWrapper.h"
#include "UI/Text/CValueList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kel::test {
namespace {

// "test:editbox": stands in for the edit box template, a view whose
// "readout" is a writable text view over the box's own attributes.
class CTestEditBox : public CView {
public:
  CError* initChilds() override {
    KEL_TRY(CView::initChilds());
    CAttrMap attrs;
    for (const char* name : {"title", "paragraph-index", "accept-chars", "max-paragraph-length", "tab-group",
                             "temp-editbox-owner", "text-alignment"})
      attrs.findOrInsert(CString(name))->value.setFromText(getAttrString(name));
    for (auto [name, value] : {std::pair{"font-name", "shared::font.synthetic"}, {"is-read-only", "false"},
                               {"is-accept-enter", "true"}, {"is-focusable", "true"}, {"placement", "top"},
                               {"width", "200"}, {"height", "20"}})
      attrs.findOrInsert(CString(name))->value.setFromText(CString(value));
    CTextView* readout = nullptr;
    KEL_TRY(createChild(readout, CString("ui:textview"), CString("readout"), false, &attrs, nullptr));
    readout->setCreationAttrs(nullptr);
    return nullptr;
  }
};

const CCreatorEntry kEditTestCreatorTable[] = {
    {"test:editbox", &createObjectOf<CTestEditBox>, &CView::registerClassInfo},
    {"", nullptr, nullptr},
};

class CTextViewEditTest : public CWindowTreeTest {
protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CWindowTreeTest::SetUp());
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
    list_ = textView("list", {{"text-source", "^items"},
                              {"is-paragraph-selectable", "true"},
                              {"selected-paragraph", "1"},
                              {"editbox-popup-tag", "test:editbox"},
                              {"editbox-empty-value", "(none)"},
                              {"editbox-placement", "top"}});
    ASSERT_NE(list_, nullptr);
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
    all.insert(all.end(), attrs.begin(), attrs.end());
    CTextView* made = nullptr;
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

  std::string key(u32 code, bool shift = false, bool ctrl = false) {
    CAttrMap data;
    data.findOrInsert(CString("keycode"))->value.setInt(static_cast<i32>(code));
    data.findOrInsert(CString("is-shift"))->value.setInt(shift ? 1 : 0);
    data.findOrInsert(CString("is-ctrl"))->value.setInt(ctrl ? 1 : 0);
    return takeMessage(window_->runEvent(CString("key-press"), &data));
  }
  void type(const char* text) {
    for (; *text != '\0'; ++text)
      EXPECT_EQ(key(static_cast<u8>(*text)), "");
  }

  CTextView* focused() { return dynamic_cast<CTextView*>(shared_->getKeyFocusView()); }

  static std::vector<std::string> texts(CTextView* v) {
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

TEST_F(CTextViewEditTest, AnEditBoxOpensAtTheNextLayoutAndCommitsOrCancels) {
  struct Case {
    const char* what;
    const char* typed;
    u32 endKey;
    std::vector<std::string> texts;
    i32 paragraphChanges;
  };
  const Case cases[] = {
      {"commit", "Omega", CTextWrapper::kKeyEnter, {"alpha", "Omega", "gamma"}, 1},
      {"unchanged", "Omega", CTextWrapper::kKeyEnter, {"alpha", "Omega", "gamma"}, 0},
      {"cancel", "lost", CTextWrapper::kKeyCancel, {"alpha", "Omega", "gamma"}, 0},
      {"emptied", "", CTextWrapper::kKeyEnter, {"alpha", "(none)", "gamma"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const i32 before = counter_->count;
    ASSERT_EQ(takeMessage(list_->editParagraph(-1, true)), "");
    EXPECT_TRUE(list_->getEditBoxName().isEmpty());
    ASSERT_EQ(layout(), "");
    ASSERT_FALSE(list_->getEditBoxName().isEmpty());
    EXPECT_EQ(list_->getEditedParagraph(), 1);
    CTextView* readout = focused();
    ASSERT_NE(readout, nullptr);
    EXPECT_EQ(readout->getName().toStdString(), "readout");
    EXPECT_TRUE(readout->hasKeyFocus());
    EXPECT_TRUE(readout->getTextWrapper()->hasSelection()); // focus by Tab selects it all
    if (std::string(c.what) == "emptied") {
      EXPECT_EQ(key(CTextWrapper::kKeyDelete), "");
    } else {
      type(c.typed); // replaces the selected text
    }
    EXPECT_EQ(key(c.endKey), "");
    EXPECT_EQ(texts(list_), c.texts);
    EXPECT_TRUE(list_->getEditBoxName().isEmpty());
    EXPECT_EQ(list_->getEditedParagraph(), -1);
    // hidden as the opening closes any box, shown, hidden, plus text-changed
    // and paragraph-text-changed per change
    EXPECT_EQ(counter_->count - before, 3 + 2 * c.paragraphChanges);
    loop_.runUntilIdle(); // the box releases itself
  }
}

TEST_F(CTextViewEditTest, TabAndShiftTabWalkTheGroupPassingOverDisabledViews) {
  std::vector<CTextView*> members;
  for (const char* name : {"a", "b", "c", "d"})
    members.push_back(textView(name, {{"tab-group", "form"}, {"is-read-only", "false"}, {"is-focusable", "true"},
                                      {"title", name}}));
  ASSERT_EQ(takeMessage(members[2]->setAttrInt(CString("is-disabled"), 1)), "");
  ASSERT_EQ(layout(), "");
  ASSERT_EQ(takeMessage(members[0]->changeKeyFocus(members[0]->getFullName(), false)), "");
  ASSERT_EQ(focused(), members[0]);
  struct Step {
    bool shift;
    bool ctrl;
    i32 focus;
  };
  const Step steps[] = {{false, false, 1}, {false, false, 3}, {false, false, 0}, {true, false, 3}, {true, false, 1}};
  for (const Step& s : steps) {
    EXPECT_EQ(key(CTextWrapper::kKeyTab, s.shift, s.ctrl), "");
    EXPECT_EQ(focused(), members[static_cast<std::size_t>(s.focus)]);
  }
  // Focus by Tab selected the whole title; Command+Tab reaches the text itself.
  EXPECT_EQ(key(CTextWrapper::kKeyTab, false, true), "");
  EXPECT_EQ(focused(), members[1]);
  EXPECT_EQ(texts(members[1])[0], "    ");
  // A member that leaves takes only its own name out of the group.
  members[3]->releaseObject();
  auto* group = dynamic_cast<CValueList*>(root_->findObject(CString(".tab-group-value-list-form")));
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->getValues().count(), 3);
}

} // namespace
} // namespace kel::test
