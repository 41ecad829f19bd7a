// The scale selector: the percentage and entry shown on its button, the
// choice stored with four decimals between the windows' two rescale steps,
// and what it refuses.

#include "Core/System/CAppData.h"
#include "UI/Controls/CSelectorScale.h"
#include "UI/Windows/CWindowRenderer.h"
#include "UI/Windows/CWindowSharedData.h"

#include "CButtonTestSupport.h"

#include <gtest/gtest.h>

namespace kel::test {
namespace {

// A window that notes its rescale requests and the stored scale at each.
class CScaleNotingWindow : public CWindowRenderer {
public:
  // Reads the store at the moment of the call, so each note shows whether the choice was already
  // written when that window was told. The base class is not called; returning nullptr reports
  // success.
  CError* onUpdateWindowScale(CAttrMap* data) override {
    CString stored;
    // The "-" fallback marks an item that was never stored, which keeps it apart from any real
    // scale.
    CAppData::readString(stored, CAppData::getGlobal(), CString("selector-scale"), CString("-"));
    notes.push_back(getName().toStdString() + " mode " + std::to_string(kel::getAttrInt(*data, CString("mode"))) +
                    " at " + stored.toStdString());
    return nullptr;
  }
  // Static because the windows are made by tag and the tests hold no typed pointer to them. It
  // outlives each test, so SetUp has to clear it.
  static inline std::vector<std::string> notes;
};

const CCreatorEntry kScaleWindowTable[] = {
    {"test:scale-window", &createObjectOf<CScaleNotingWindow>, &CWindowRenderer::registerClassInfo},
    {"", nullptr, nullptr},
};

class CSelectorScaleTest : public CButtonTest {
protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CButtonTest::SetUp());
    // The registry can still hold the tag from an earlier test in the same process, so the table
    // is registered only when the lookup fails.
    if (CCreatorRegistry::find(CString("test:scale-window")) == nullptr) {
      ASSERT_EQ(takeMessage(CApplication::registerCreatorTable(kScaleWindowTable)), "");
    }
    CScaleNotingWindow::notes.clear();
    for (const char* name : {"scale", "scale2"}) {
      CObject* made = nullptr;
      // For "scale", name[5] is the terminating null, so the index stays in bounds; for "scale2"
      // it is '2' and picks the second data name.
      ASSERT_EQ(create(made, root_, "core:shared-attribute", name,
                       {{"storage-type", "global"}, {"attribute", "value"},
                        {"data-name", name[5] == '2' ? "selector-scale2" : "selector-scale"}, {"def-value", "1.0"}}),
                "");
    }
  }
  // Builds a selector in stages: attributes, init, initAttrs, then the title list and button as
  // children, and initChilds last, so that both children exist by that stage. It also sets button_
  // for the test to inspect.
  CSelectorScale* selector(std::initializer_list<std::pair<const char*, const char*>> extra = {}) {
    CObject* child = nullptr;
    EXPECT_EQ(takeMessage(root_->addChild(&child, CString("ui:selector-scale"), CString("scaler"), false)), "");
    auto* s = dynamic_cast<CSelectorScale*>(child);
    std::vector<std::pair<const char*, const char*>> attrs{{"dropdown-button-path", ".button"},
                                                           {"scale", "{*/ui.root.scale value}"},
                                                           {"shared-attribute", "^scale"},
                                                           {"shared-attribute2", "^scale2"}};
    // Extras go after the defaults and are set in order, so an extra with the same name replaces
    // the default, as with "shared-attribute2" set to "^nothing".
    attrs.insert(attrs.end(), extra.begin(), extra.end());
    for (const auto& [attr, text] : attrs)
      EXPECT_EQ(set(s, attr, text), "") << attr;
    EXPECT_EQ(takeMessage(s->init()), "");
    EXPECT_EQ(takeMessage(s->initAttrs()), "");
    CValueList* titles = nullptr;
    EXPECT_EQ(create(titles, s, "ui:value-list-manual", "ui-scale-titles", {}), "");
    CStringList items;
    // The position in this list is the expected "selected-item": 1.0 is entry 2, 1.25 is entry 4
    // and 1.5 is entry 5.
    for (const char* t : {"80%;0.8", "90%;0.9", "100%;1.0", "110%;1.1", "125%;1.25", "150%;1.5", "175%;1.75"})
      items.add(CString(t));
    EXPECT_EQ(takeMessage(titles->setValues(items)), "");
    EXPECT_EQ(create(button_, s, "ui:button-base", "button", {}), "");
    EXPECT_EQ(takeMessage(s->initChilds()), "");
    return s;
  }
  // Two windows listed as open.
  void windows() {
    CWindowSharedData* shared = dynamic_cast<CWindowSharedData*>(tree_->findObject(CString("ui.window-shared-data")));
    ASSERT_NE(shared, nullptr);
    for (const char* name : {"first", "second"}) {
      CObject* w = nullptr;
      ASSERT_EQ(takeMessage(root_->addChild(&w, CString("test:scale-window"), CString(name), false)), "");
      shared->addOpenWindow(w->getFullName());
    }
  }
  static std::string stored() {
    CString text;
    CAppData::readString(text, CAppData::getGlobal(), CString("selector-scale"), CString("-"));
    return text.toStdString();
  }
  // Sends the choice as the event's "text", then drains the loop so that the stored value can come
  // back to "scale" before the caller checks the button. The returned message covers the event
  // only.
  std::string select(CSelectorScale* s, const char* text) {
    CAttrMap data;
    data.findOrInsert(CString("text"))->value.setText(CString(text));
    std::string message = run(s, "select-scale", &data);
    loop_.runUntilIdle();
    return message;
  }

  CButton* button_ = nullptr;
};

TEST_F(CSelectorScaleTest, ShowsThePercentageAndItsEntry) {
  CSelectorScale* s = selector();
  EXPECT_EQ(button_->getAttrString("title").toStdString(), "100%");
  EXPECT_EQ(button_->getAttrInt("selected-item"), 2);
  struct Case {
    const char* scale;
    const char* title;
    i32 selected;
  };
  // The order matters: 1.3 matches no entry, so the selection stays at 3 from 1.1, and the empty
  // text shows 0% but keeps 4 from 1.25.
  for (const Case& c : {Case{"1.1", "110%", 3}, Case{"1.3", "130%", 3}, Case{"1.25", "125%", 4}, Case{"", "0%", 4}}) {
    SCOPED_TRACE(c.scale);
    ASSERT_EQ(set(s, "scale", c.scale), "");
    EXPECT_EQ(button_->getAttrString("title").toStdString(), c.title);
    EXPECT_EQ(button_->getAttrInt("selected-item"), c.selected);
  }
}

TEST_F(CSelectorScaleTest, ChoiceStoredBetweenTheWindowSteps) {
  windows();
  CSelectorScale* s = selector();
  ASSERT_EQ(select(s, "150%;1.5"), "");
  EXPECT_EQ(stored(), "1.5000");
  // Both windows get mode 1 before the store and mode 2 after it. The "-" also shows that the
  // default of 1.0 is not itself written to the store.
  EXPECT_EQ(CScaleNotingWindow::notes,
            (std::vector<std::string>{"first mode 1 at -", "second mode 1 at -", "first mode 2 at 1.5000",
                                      "second mode 2 at 1.5000"}));
  // The stored value comes back as "scale" and shows.
  EXPECT_EQ(button_->getAttrString("title").toStdString(), "150%");
  EXPECT_EQ(button_->getAttrInt("selected-item"), 5);

  // Texts without exactly one ';' and scales that are not positive change nothing.
  CScaleNotingWindow::notes.clear();
  // In turn: no ';', two of them, a zero scale, a negative one, and one that is not a number.
  for (const char* text : {"150%", "1;2;3", "0%;0", "x;-1", "y;abc"})
    ASSERT_EQ(select(s, text), "") << text;
  EXPECT_EQ(stored(), "1.5000");
  EXPECT_TRUE(CScaleNotingWindow::notes.empty());

  // "scale-usesr" stores the current scale again, with the window steps.
  ASSERT_EQ(set(s, "scale-usesr", "false"), "");
  // Two windows times two modes; the list was still empty before this set.
  EXPECT_EQ(CScaleNotingWindow::notes.size(), 4u);
}

TEST_F(CSelectorScaleTest, FixedScaleStoresWithoutTellingTheWindows) {
  windows();
  // Set before the selector is built, so the fixed scale is in place from its first stage.
  ASSERT_EQ(takeMessage(tree_->setAttrDouble(CString("VisualScale"), 2.0)), "");
  CSelectorScale* s = selector();
  ASSERT_EQ(select(s, "125%;1.25"), "");
  EXPECT_EQ(stored(), "1.2500");
  EXPECT_TRUE(CScaleNotingWindow::notes.empty());
}

TEST_F(CSelectorScaleTest, SecondSharedAttributeMustExist) {
  windows();
  CSelectorScale* s = selector({{"shared-attribute2", "^nothing"}});
  ASSERT_EQ(select(s, "125%;1.25"), "");
  // The first shared attribute does exist, yet nothing reaches it either: the choice is dropped as
  // a whole.
  EXPECT_EQ(stored(), "-");
  EXPECT_TRUE(CScaleNotingWindow::notes.empty());
}

} // namespace
} // namespace kel::test
