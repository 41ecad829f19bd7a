// Button selectors: buttons built from a title list and wired back to the
// selector, the active button, rebuilds by identity, and the two selectors
// that store their choice in a shared attribute.

#include "Core/System/CAppData.h"
#include "UI/Controls/CSelector.h"

#include "CButtonTestSupport.h"

#include <gtest/gtest.h>

namespace kel::test {
namespace {

class CSelectorTest : public CButtonTest {
protected:
  template <class T = CSelectorSharedAttr>
  T* selector(const char* name, const char* tag, std::initializer_list<std::pair<const char*, const char*>> extra,
              std::initializer_list<const char*> titles, bool withList = true) {
    // The list is a child of the selector, made before the selector's children stage.
    CObject* child = nullptr;
    EXPECT_EQ(takeMessage(root_->addChild(&child, CString(tag), CString(name), false)), "");
    T* made = dynamic_cast<T*>(child);
    if (made == nullptr)
      return nullptr;
    std::vector<std::pair<const char*, const char*>> attrs{{"button-tag", "ui:button-base"},
                                                           {"run-event-params-tag", "core:object"},
                                                           {"param-data-tag", "ui:param-data"},
                                                           {"view-command-tag", "ui:view-command"},
                                                           {"button-width", "compact"},
                                                           {"active-button", "-1"}};
    if (withList)
      attrs.emplace_back("button-title-list", ".titles");
    attrs.insert(attrs.end(), extra.begin(), extra.end());
    for (const auto& [attr, text] : attrs)
      EXPECT_EQ(set(made, attr, text), "") << attr;
    EXPECT_EQ(takeMessage(made->init()), "");
    EXPECT_EQ(takeMessage(made->initAttrs()), "");
    if (withList)
      titles_ = list(made, titles);
    EXPECT_EQ(takeMessage(made->initChilds()), "");
    return made;
  }
  CValueList* list(CObject* owner, std::initializer_list<const char*> items) {
    CValueList* made = nullptr;
    EXPECT_EQ(create(made, owner, "ui:value-list-manual", "titles", {}), "");
    setTitles(made, items);
    return made;
  }
  static void setTitles(CValueList* l, std::initializer_list<const char*> items) {
    CStringList texts;
    for (const char* t : items)
      texts.add(CString(t));
    EXPECT_EQ(takeMessage(l->setValues(texts)), "");
  }
  // "title" of each button, the active one in brackets.
  static std::string shown(CSelector* s) {
    std::string out;
    for (i32 i = 0; i < s->getButtonCount(); ++i) {
      CView* b = s->getButton(i);
      const std::string t = b->getAttrString("title").toStdString();
      out += (i > 0 ? " " : "") + (b->getAttrBool("is-active") ? "[" + t + "]" : t);
    }
    return out;
  }
  static std::string click(CSelector* s, i32 index) {
    CAttrMap data;
    CObject* b = s->getButton(index);
    std::string message = takeMessage(b->runEvent(CString("mouse-press"), &data));
    return message + takeMessage(b->runEvent(CString("mouse-release"), &data));
  }
  static std::string stored(const char* item) {
    CString text;
    CAppData::readString(text, CAppData::getGlobal(), CString(item), CString("none"));
    return text.toStdString();
  }
  void shared(const char* name, const char* item, const char* def) {
    CObject* made = nullptr;
    ASSERT_EQ(create(made, root_, "core:shared-attribute", name,
                     {{"storage-type", "global"}, {"attribute", "value"}, {"data-name", item}, {"def-value", def}}),
              "");
  }

  CValueList* titles_ = nullptr;
};

TEST_F(CSelectorTest, ButtonsFromTitlesAndTheActiveOne) {
  CSelectorSharedAttr* s = selector("plain", "ui:selector-shared-attr", {{"separator-char", "|"}},
                                    {"Fast|f", "Slow|s", "A|B|c"});
  ASSERT_NE(s, nullptr);
  // Without a "value" the stored choice reads as 0.
  EXPECT_EQ(shown(s), "[Fast] Slow A|B");
  EXPECT_EQ(s->getButton(2)->getAttrString("real-title").toStdString(), "A|B|c");
  struct Step {
    const char* activeButton; // nullptr: a click on button 1
    i32 index;
    const char* shown;
  };
  for (const Step& step : {Step{"5", -1, "Fast Slow A|B"}, Step{nullptr, 1, "Fast [Slow] A|B"},
                           Step{"0", 0, "[Fast] Slow A|B"}, Step{"2", 2, "Fast Slow [A|B]"}}) {
    SCOPED_TRACE(step.index);
    if (step.activeButton != nullptr) {
      ASSERT_EQ(set(s, "active-button", step.activeButton), "");
    } else {
      ASSERT_EQ(click(s, 1), "");
    }
    EXPECT_EQ(s->getActiveIndex(), step.index);
    EXPECT_EQ(shown(s), step.shown);
  }
  // The same index again touches no button.
  probe_->listenObject(s->getButton(2)->getFullName(), CString("state-changed"), CString("state"));
  ASSERT_EQ(set(s, "active-button", "2"), "");
  EXPECT_EQ(probe_->take(), Lines{});

  // A rebuild keeps the active index while the identity there is the same ...
  setTitles(titles_, {"Quick|f", "Slow|s", "New|c"});
  EXPECT_EQ(shown(s), "Quick Slow [New]");
  // ... and falls back to the first button when it changed, or is gone.
  setTitles(titles_, {"Fast|f", "Slow|s", "Other|x"});
  EXPECT_EQ(shown(s), "[Fast] Slow Other");
  ASSERT_EQ(set(s, "active-button", "2"), "");
  setTitles(titles_, {"Fast|f"});
  EXPECT_EQ(shown(s), "[Fast]");
}

TEST_F(CSelectorTest, CountWithoutOrWithAnEmptyList) {
  CSelectorSharedAttr* none = selector("counted", "ui:selector-shared-attr", {{"button-count", "2"}}, {}, false);
  EXPECT_EQ(shown(none), "[?] ?");
  CSelectorSharedAttr* empty = selector("empty", "ui:selector-shared-attr", {{"button-count", "3"}}, {});
  EXPECT_EQ(empty->getButtonCount(), 0);
  // A release whose index does not parse makes every button inactive.
  ASSERT_EQ(set(none, "active-button", "1"), "");
  CAttrMap bad;
  bad.findOrInsert(CString("index"))->value.setText(CString("one"));
  ASSERT_EQ(run(none, "button-released", &bad), "");
  EXPECT_EQ(shown(none), "? ?");
}

TEST_F(CSelectorTest, FramesPerSecondStoresTheTitle) {
  shared("fps", "selector-fps", "40");
  CSelectorFPS* s = selector<CSelectorFPS>("fps-selector", "ui:selector-fps",
                                           {{"shared-attribute", "^fps"}, {"value", "{*/ui.root.fps value}"}},
                                           {"20", "30", "40", "50", "60", "72"});
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(shown(s), "20 30 [40] 50 60 72");
  ASSERT_EQ(set(s, "value", "60"), "");
  EXPECT_EQ(shown(s), "20 30 40 50 [60] 72");
  ASSERT_EQ(set(s, "value", "45"), "");
  EXPECT_EQ(shown(s), "20 30 40 50 60 72");
  ASSERT_EQ(set(s, "value", "60"), "");
  ASSERT_EQ(click(s, 5), "");
  EXPECT_EQ(stored("selector-fps"), "72");
  // The echo of the store changes nothing; a click on the active one stores nothing.
  loop_.runUntilIdle();
  EXPECT_EQ(s->getAttrInt("value"), 72);
  EXPECT_EQ(shown(s), "20 30 40 50 60 [72]");
  CAppData::writeString(CAppData::getGlobal(), CString("selector-fps"), CString("marker"), nullptr);
  ASSERT_EQ(click(s, 5), "");
  EXPECT_EQ(stored("selector-fps"), "marker");
  // Nor does a release of no button.
  CAttrMap nowhere;
  nowhere.findOrInsert(CString("index"))->value.setInt(9);
  ASSERT_EQ(run(s, "button-released", &nowhere), "");
  EXPECT_EQ(stored("selector-fps"), "marker");
}

TEST_F(CSelectorTest, SharedAttributeStoresIndexPlusIncrement) {
  shared("level", "selector-level", "1");
  CSelectorSharedAttr* s = selector(
      "level-selector", "ui:selector-shared-attr",
      {{"shared-attribute", "^level"}, {"value-incr", "-1"}, {"value", "{*/ui.root.level value}"}},
      {"1X", "2X", "4X", "8X"});
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(shown(s), "1X 2X [4X] 8X");
  ASSERT_EQ(set(s, "value", "0"), "");
  EXPECT_EQ(shown(s), "1X [2X] 4X 8X");
  ASSERT_EQ(click(s, 0), "");
  EXPECT_EQ(stored("selector-level"), "-1");
  loop_.runUntilIdle();
  EXPECT_EQ(shown(s), "[1X] 2X 4X 8X");
  // A release of no button clears them all and stores its index + increment.
  CAttrMap nowhere;
  nowhere.findOrInsert(CString("index"))->value.setInt(9);
  ASSERT_EQ(run(s, "button-released", &nowhere), "");
  EXPECT_EQ(shown(s), "1X 2X 4X 8X");
  EXPECT_EQ(stored("selector-level"), "8");
}

} // namespace
} // namespace kel::test
