// The button: pushed and hover states through a press, a drag out and back
// and the release; right clicks; the active flag with its inverse, shadow
// and activity parameter; the disabled rule; the shared-attribute toggle;
// picture mode.

#include "Core/System/CAppData.h"
#include "Core/Tree/CSharedAttribute.h"
#include "UI/Binding/CUIParam.h"
#include "UI/Controls/CButtonOK.h"
#include "UI/Windows/CIntervalTimer.h"

#include "Support/CHandClockTestSupport.h"

#include "CButtonTestSupport.h"

#include <gtest/gtest.h>

namespace kel::test {
namespace {

// The rows run in order on one button, so each starts from the state the previous one left. The
// flag behind isPushed() and the visible "pushed" state are checked separately: dragging out
// clears both visible states while the flag stays true, and that is why coming back shows "hover
// pushed" again without a second press.
TEST_F(CButtonTest, PressDragOutAndBackRelease) {
  CButton* b = button("push", {});
  ASSERT_NE(b, nullptr);
  struct Step {
    const char* event;
    const char* states;
    bool pushed;
    Lines log;
  };
  const Step steps[] = {
      {"mouse-enter-top", "hover", false, {"enter"}},
      {"mouse-press", "hover pushed", true, {"press"}},
      {"mouse-exit-top", "", true, {"exit"}},
      {"mouse-enter-top", "hover pushed", true, {"enter"}},
      {"mouse-release", "hover", false, {"release"}},
      // A press that leaves and is cancelled outside.
      {"mouse-press", "hover pushed", true, {"press"}},
      {"mouse-exit-top", "", true, {"exit"}},
      {"mouse-cancel", "", false, {"cancel"}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.event);
    // The "-top" events are the ones sent here, while the probe is bound to "mouse-enter" and
    // "mouse-exit". A logged "enter" therefore shows that the button passed the event on.
    ASSERT_EQ(run(b, s.event), "");
    EXPECT_EQ(states(b), s.states);
    EXPECT_EQ(b->isPushed(), s.pushed);
    // take() empties the log, so a row is compared with its own events and not with those of
    // earlier rows.
    EXPECT_EQ(probe_->take(), s.log);
  }
  // The shadow hides while pushed.
  ASSERT_EQ(run(b, "mouse-press"), "");
  EXPECT_TRUE(b->getAttrBool("is-shadow-hidden"));
  ASSERT_EQ(run(b, "mouse-release"), "");
  EXPECT_FALSE(b->getAttrBool("is-shadow-hidden"));
}

// Both values run the same press and release, and only "true" may change anything. No enter event
// is sent, so the expected state is "pushed" without "hover".
TEST_F(CButtonTest, RightButtonOnlyWhenAllowed) {
  for (const char* allowed : {"false", "true"}) {
    SCOPED_TRACE(allowed);
    CButton* b = button(allowed[0] == 't' ? "right" : "left", {{"is-right-click-allowed", allowed}});
    // button() binds the left-button events only, so the right-button ones are bound here to the
    // same two probe events. When right clicks are refused the log must stay empty, which means
    // the commands do not run either.
    bind(b, "mouse-press-r", "press");
    bind(b, "mouse-release-r", "release");
    ASSERT_EQ(run(b, "mouse-press-r"), "");
    EXPECT_EQ(states(b), allowed[0] == 't' ? "pushed" : "");
    ASSERT_EQ(run(b, "mouse-release-r"), "");
    EXPECT_EQ(probe_->take(), allowed[0] == 't' ? (Lines{"press", "release"}) : Lines{});
  }
}

// The shadow follows the flag and not the visible state. An inverse button set to "true" shows no
// "active" state, yet its shadow is hidden. A checkbox keeps its shadow even when active.
TEST_F(CButtonTest, ActiveFlagStateShadowAndInverse) {
  struct Case {
    const char* inverse;
    const char* checkbox;
    const char* value;
    const char* state; // the "active" state afterwards
    bool shadowHidden;
    Lines log;
  };
  const Case cases[] = {
      // An unchanged value does nothing, so an inverse button that starts
      // off never shows "active" until it changes.
      {"false", "false", "false", "", false, {}},
      {"true", "false", "false", "", false, {}},
      {"false", "false", "true", "active", true, {"state"}},
      {"true", "false", "true", "", true, {"state"}},
      {"false", "true", "true", "active", false, {"state"}},
  };
  i32 n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    // The counter gives the buttons the names b0 to b4, because they all stay under the same root
    // until the test ends.
    CButton* b = button(("b" + std::to_string(n++)).c_str(), {{"is-inverse", c.inverse}, {"is-checkbox", c.checkbox}});
    ASSERT_EQ(set(b, "is-active", c.value), "");
    EXPECT_EQ(states(b), c.state);
    EXPECT_EQ(b->getAttrBool("is-shadow-hidden"), c.shadowHidden);
    EXPECT_EQ(probe_->take(), c.log);
  }
  // Turning an inverse button off again shows the state.
  CButton* inverse = button("inverse", {{"is-inverse", "true"}});
  // The flag starts off, so setting "false" at once would be no change and would show nothing. It
  // has to go on first for the second call to count as a change.
  ASSERT_EQ(set(inverse, "is-active", "true"), "");
  ASSERT_EQ(set(inverse, "is-active", "false"), "");
  EXPECT_EQ(states(inverse), "active");
}

// Follows a value in both directions: from the parameter into the button's flag, and from the flag
// back into the stored global value. The parameter is a child of the button, so "^^act" climbs two
// levels, to the shared attribute under the root.
TEST_F(CButtonTest, ActivityParameterReadsRoundedAndIsWritten) {
  CObject* shared = nullptr;
  ASSERT_EQ(create(shared, root_, "core:shared-attribute", "act",
                   {{"storage-type", "global"}, {"attribute", "value"}, {"data-name", "button-activity"},
                    {"def-value", "0"}}),
            "");
  CButton* b = button("toggle", {});
  CUIParam* p = nullptr;
  ASSERT_EQ(create(p, b, "ui:ui-param", "ui-param-activity",
                   {{"shared-attribute", "^^act"}, {"shared-attribute-value", "{*/ui.root.act value}"}}),
            "");
  EXPECT_FALSE(b->isDisabled());
  // Drops whatever was logged while the parameter was attached, so that the first row starts with
  // an empty log.
  probe_->take();
  struct Case {
    const char* value;
    bool active;
    Lines log;
  };
  // The flag turns on at 0.5. Starting from off, 0.49 changes nothing, 0.5 switches on with one
  // "state" event, 0.51 is still on and logs nothing, and 0.2 switches off with one event.
  for (const Case& c : {Case{"0.49", false, {}}, Case{"0.5", true, {"state"}}, Case{"0.51", true, {}},
                        Case{"0.2", false, {"state"}}}) {
    SCOPED_TRACE(c.value);
    // The value is set on the parameter itself and not in the store, so anything found in the
    // store afterwards would have been written by the button or the parameter.
    ASSERT_EQ(set(p, "shared-attribute-value", c.value), "");
    EXPECT_EQ(b->isActiveFlag(), c.active);
    EXPECT_EQ(b->getAttrBool("is-active"), c.active);
    EXPECT_EQ(probe_->take(), c.log);
  }
  // The echo wrote nothing back; a change of "is-active" writes the plain value.
  auto storedText = [] {
    // The fallback "none" cannot be mistaken for a number, so it tells "nothing stored" apart from
    // a stored zero.
    CString text;
    CAppData::readString(text, CAppData::getGlobal(), CString("button-activity"), CString("none"));
    return text.toStdString();
  };
  EXPECT_EQ(storedText(), "none");
  // The last row above left the flag off, so "true" is a real change and gets written, with four
  // decimals.
  ASSERT_EQ(set(b, "is-active", "true"), "");
  EXPECT_EQ(storedText(), "1.0000");
  ASSERT_EQ(set(b, "is-active", "false"), "");
  EXPECT_EQ(storedText(), "0.0000");

  // A parameter that is not active (its bridge is not there) disables the button.
  CButton* off = button("unbound", {});
  ASSERT_EQ(create(p, off, "ui:ui-param", "ui-param-activity", {{"bridge", "ui.nowhere"}}), "");
  EXPECT_FALSE(p->checkActivity());
  EXPECT_TRUE(off->isDisabled());
}

TEST_F(CButtonTest, DisabledButtonIgnoresHover) {
  CButton* b = button("off", {});
  ASSERT_EQ(set(b, "is-disabled", "true"), "");
  EXPECT_TRUE(b->isDisabled());
  probe_->take(); // disabling ends any hover
  ASSERT_EQ(run(b, "mouse-enter-top"), "");
  EXPECT_EQ(states(b), "");
  // The button's own flag is cleared first, so that in the second half the disabled root alone can
  // be what blocks the hover.
  ASSERT_EQ(set(b, "is-disabled", "false"), "");
  // Inside a disabled view.
  ASSERT_EQ(set(root_, "is-disabled", "true"), "");
  probe_->take();
  ASSERT_EQ(run(b, "mouse-enter-top"), "");
  EXPECT_EQ(states(b), "");
  // Neither the enter command nor a state change may reach the probe, so the hover is dropped
  // before it has any effect.
  EXPECT_EQ(probe_->take(), Lines{});
}

// The toggle works on the stored text. A missing value and a text that is no boolean, such as
// "loud", both count as false and become "true".
TEST_F(CButtonTest, SharedAttributeToggle) {
  struct Case {
    const char* before; // nullptr: no value stored
    const char* after;
  };
  i32 n = 0;
  for (const Case& c : {Case{nullptr, "true"}, Case{"loud", "true"}, Case{"true", "false"}, Case{"false", "true"}}) {
    SCOPED_TRACE(n);
    // The global store is shared by the rows, so each row uses an item name of its own. Otherwise
    // the row that needs a missing value could find one written by another.
    const std::string item = "button-toggle-" + std::to_string(n);
    if (c.before != nullptr)
      CAppData::writeString(CAppData::getGlobal(), CString(item.c_str()), CString(c.before), nullptr);
    CObject* shared = nullptr;
    // The counter moves on only here, after the item name was built, so both names carry the same
    // number: the first row pairs "button-toggle-0" with "shared0".
    const std::string name = "shared" + std::to_string(n++);
    ASSERT_EQ(create(shared, root_, "core:shared-attribute", name.c_str(),
                     {{"storage-type", "global"}, {"attribute", "value"}, {"data-name", item.c_str()}}),
              "");
    // The attribute and the button are siblings under the root, so a single "^" reaches it.
    CButton* b = button(("check" + name).c_str(), {{"shared-attribute", ("^" + name).c_str()}, {"is-checkbox", "true"}});
    ASSERT_EQ(run(b, "shared-attr-toggle"), "");
    CString stored;
    CAppData::readString(stored, CAppData::getGlobal(), CString(item.c_str()), CString("none"));
    EXPECT_EQ(stored.toStdString(), c.after);
  }
  // Without a shared attribute nothing happens.
  EXPECT_EQ(run(button("plain", {}), "shared-attr-toggle"), "");
}

// The offset is the free space shared out by the alignment, added to the button's corner. Centred,
// x is 10 + (40 - 5) / 2 = 27.5, expected as 28, and y is 20 + (30 - 1) / 2 = 34.5, expected as
// 35. Right and bottom give 10 + 40 - 5 = 45 and 20 + 30 - 1 = 49.
TEST_F(CButtonTest, PictureModeDrawsOneImageOfTheRange) {
  // Image 2 of "Frame" is 5 x 1; the button lies at (10, 20), 40 x 30.
  struct Case {
    const char* h;
    const char* v;
    i32 x, y;
  };
  i32 n = 0;
  for (const Case& c : {Case{"left", "top", 10, 20}, Case{"center", "center", 28, 35}, Case{"right", "bottom", 45, 49}}) {
    SCOPED_TRACE(n);
    CButton* b = button(("pic" + std::to_string(n++)).c_str(),
                        {{"is-picture", "true"}, {"pic-alignment-h", c.h}, {"pic-alignment-v", c.v},
                         {"image-set", "shared::is.frame"}, {"image-set-range", "Frame"}, {"image-set-index", "2"}});
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->getImageSetIndex(), 2);
    // Gives the button its area, which the offsets read below are measured from.
    ASSERT_EQ(update(b, {10, 20, 40, 30}), "");
    i32 x = 0;
    i32 y = 0;
    b->getPictureOffset(x, y);
    EXPECT_EQ(x, c.x);
    EXPECT_EQ(y, c.y);
    // The compact size is that of the image alone, 5 x 1, whatever area the button was given.
    ASSERT_EQ(takeMessage(b->updateCompactSize()), "");
    EXPECT_EQ(b->getAttrDouble("compact-width"), 5.0);
    EXPECT_EQ(b->getAttrDouble("compact-height"), 1.0);
  }
  // Without picture mode the compact size is left alone.
  CButton* framed = button("framed", {{"image-set", "shared::is.frame"}, {"image-set-range", "Frame"}});
  ASSERT_EQ(takeMessage(framed->updateCompactSize()), "");
  // A null result means that the attribute was not set at all, which is stricter than finding it
  // zero.
  EXPECT_EQ(framed->findAttr(CString("compact-width")), nullptr);
}

// Runs the buttons on a clock moved by hand, so a timeout passes by setting gNow and no test has
// to wait.
class CButtonOKTest : public CButtonTest {
protected:
  void SetUp() override {
    // gNow outlives a single test, so it goes back to the start time that frame() counts from. The
    // clock is installed before the base set-up, so that timers made from there on read it.
    gNow = 1'000'000'000;
    CIntervalTimer::setClock(&handClock);
    ASSERT_NO_FATAL_FAILURE(CButtonTest::SetUp());
  }
  void TearDown() override {
    // The reverse of SetUp: the base fixture is taken down while the hand clock is still
    // installed, and the clock is removed last.
    CButtonTest::TearDown();
    CIntervalTimer::setClock(nullptr);
  }
  CButtonOK* okButton(const char* name, const char* width, const char* timerTag = "ui:interval-timer") {
    CButtonOK* b = button<CButtonOK>(name,
                                     {{"title", "Reset"}, {"width", width}, {"ok-title", "OK"},
                                      {"ok-title-timeout", "0.8"}, {"timer-tag", timerTag}, {"placement", "left"}},
                                     "ui:button-ok");
    // The tests read the view area next, and that needs a finished layout.
    EXPECT_EQ(takeMessage(root_->performLayout()), "");
    return b;
  }
  // One frame of the timer, if it exists, at time seconds after the start.
  static std::string frame(CObject* b, f64 seconds) {
    // The time is counted from the start and not from the previous frame: frame(b, 0.5) followed
    // by frame(b, 0.7) are 0.2 seconds apart. The clock is in nanoseconds.
    gNow = 1'000'000'000 + static_cast<u64>(seconds * 1e9);
    // The timer is looked up by name below the button. When it is not there, only the clock moves
    // and the empty text reports no error.
    CObject* timer = b->findObject(CString(".ok-wait-timer"));
    return timer != nullptr ? run(timer, "update-timer") : "";
  }
};

// While "OK" is shown, the width is pinned to the one on screen, so the shorter title cannot
// shrink a compact button. Afterwards the original text returns, "compact" included, and not the
// number it stood for.
TEST_F(CButtonOKTest, TitleShownUntilTheFirstTickKeepingTheWidth) {
  for (const char* width : {"37", "compact"}) {
    SCOPED_TRACE(width);
    CButtonOK* b = okButton(width[0] == 'c' ? "compact" : "fixed", width);
    f64 area[4] = {};
    b->getViewArea(area);
    // The view area is scaled, the "width" attribute is not, so the scale is divided out before
    // the two are compared.
    const f64 shownWidth = area[2] / b->getUIScale();
    ASSERT_EQ(run(b, "show-ok-title"), "");
    EXPECT_EQ(b->getAttrString("title").toStdString(), "OK");
    EXPECT_DOUBLE_EQ(b->getAttrDouble("width"), shownWidth);
    // A second request within the time neither restarts nor extends it.
    ASSERT_EQ(frame(b, 0.5), "");
    // This request comes at 0.5 seconds. Had it restarted the 0.8 second timeout, the title would
    // stay until 1.3 and the check at 0.81 would fail.
    ASSERT_EQ(run(b, "show-ok-title"), "");
    ASSERT_EQ(frame(b, 0.7), "");
    EXPECT_TRUE(b->isOkShown());
    ASSERT_EQ(frame(b, 0.81), "");
    EXPECT_FALSE(b->isOkShown());
    EXPECT_EQ(b->getAttrString("title").toStdString(), "Reset");
    EXPECT_EQ(b->getAttrString("width").toStdString(), width);
    // Back to the start time for the next width, because its timer begins at gNow while frame()
    // counts from the fixed start.
    gNow = 1'000'000'000;
  }
}

// Even with a timeout of zero the title is not taken back within the request itself. The frame at
// 0.0 leaves the clock where it is, and zero elapsed seconds are already enough.
TEST_F(CButtonOKTest, NoTimeoutEndsAtTheFirstFrame) {
  CButtonOK* b = okButton("quick", "compact");
  ASSERT_EQ(set(b, "ok-title-timeout", "0"), "");
  ASSERT_EQ(run(b, "show-ok-title"), "");
  EXPECT_TRUE(b->isOkShown());
  ASSERT_EQ(frame(b, 0.0), "");
  EXPECT_FALSE(b->isOkShown());
  EXPECT_EQ(b->getAttrString("title").toStdString(), "Reset");
}

// The timer tag has no creator, so the request fails after the button was asked to show "OK". The
// caller gets the error, and title and width must read as they did before.
TEST_F(CButtonOKTest, FailureToShowPutsTheTitleBack) {
  CButtonOK* b = okButton("broken", "compact", "ui:no-such-timer");
  EXPECT_NE(run(b, "show-ok-title"), "");
  EXPECT_FALSE(b->isOkShown());
  EXPECT_EQ(b->getAttrString("title").toStdString(), "Reset");
  EXPECT_EQ(b->getAttrString("width").toStdString(), "compact");
  // A hide while idle changes nothing.
  ASSERT_EQ(run(b, "hide-ok-title"), "");
  EXPECT_EQ(b->getAttrString("title").toStdString(), "Reset");
}

} // namespace
} // namespace kel::test

namespace kel::test {
namespace {

// A button that counts its popup requests instead of opening anything.
class CPopupCountingButton : public CButton {
public:
  CError* onPopupToggle(CAttrMap*) override {
    ++toggles;
    return nullptr;
  }
  i32 toggles = 0;
};

// The class information is that of CButton itself, so the counting button takes the same
// attributes and events as a real one.
const CCreatorEntry kPopupButtonTable[] = {
    {"test:popup-button", &createObjectOf<CPopupCountingButton>, &CButton::registerClassInfo},
    {"", nullptr, nullptr},
};

// The item list: a value list under the root, shown through the button's
// "dynlist-value-list" child.
class CButtonItemListTest : public CButtonTest {
protected:
  // Builds the button step by step, with its attributes set before the init calls. Unlike
  // button(), it binds no mouse commands and does not listen for state changes, so the probe's log
  // holds popup results only.
  CButton* listButton(const char* name, std::initializer_list<const char*> items,
                      std::initializer_list<std::pair<const char*, const char*>> extra = {},
                      const char* tag = "ui:button-base") {
    const std::string list = std::string(name) + "-items";
    // The list is made first, as a sibling named after the button, so that the "^" path in
    // "item-list" has something to find.
    valueList(list.c_str(), items);
    const std::string path = "^" + list;
    // The vector keeps bare pointers, so the path has to be a named string that lives until the
    // attributes are set.
    std::vector<std::pair<const char*, const char*>> attrs{{"item-list", path.c_str()},
                                                           {"dynlist-value-list-tag", "ui:dynlist-value-list"}};
    attrs.insert(attrs.end(), extra.begin(), extra.end());
    CButton* made = nullptr;
    CObject* child = nullptr;
    EXPECT_EQ(takeMessage(root_->addChild(&child, CString(tag), CString(name), false)), "");
    made = dynamic_cast<CButton*>(child);
    for (const auto& [attr, text] : attrs)
      EXPECT_EQ(set(made, attr, text), "") << attr;
    EXPECT_EQ(takeMessage(made->init()), "");
    EXPECT_EQ(takeMessage(made->initAttrs()), "");
    EXPECT_EQ(takeMessage(made->initChilds()), "");
    EXPECT_EQ(set(made, "popup-result-target", "ui.root.probe"), "");
    return made;
  }
  static std::string xbutton(CButton* b, i32 which) {
    CAttrMap data;
    // The event says which extra mouse button was released. In the stepping test 1 goes forward
    // through the list and 2 goes back.
    data.findOrInsert(CString("xbutton"))->value.setInt(which);
    return run(b, "mouse-xbutton-release", &data);
  }
  static std::string wheel(CButton* b, const char* delta) {
    // A null delta leaves the attribute out altogether, and setFromText lets a test pass text that
    // is no number.
    CAttrMap data;
    if (delta != nullptr)
      data.findOrInsert(CString("delta"))->value.setFromText(CString(delta));
    return run(b, "mouse-wheel", &data);
  }
};

// A list holding only "---" counts as empty, just like one without items, and an empty list
// disables the button. The value is undefined when the title matches no item or is "---" itself.
TEST_F(CButtonItemListTest, EmptyAndUndefinedMarks) {
  struct Case {
    std::initializer_list<const char*> items;
    const char* title;
    bool empty;
    bool undefined;
  };
  i32 n = 0;
  for (const Case& c : {Case{{}, "A", true, true}, Case{{"---"}, "A", true, true}, Case{{"A", "B"}, "?", false, true},
                        Case{{"A", "B"}, "---", false, true}, Case{{"A"}, "A", false, false}}) {
    SCOPED_TRACE(n);
    CButton* b = listButton(("marks" + std::to_string(n++)).c_str(), c.items, {{"title", c.title}});
    EXPECT_EQ(b->getAttrBool("is-item-list-empty"), c.empty);
    EXPECT_EQ(b->getAttrBool("is-value-undefined"), c.undefined);
    EXPECT_EQ(b->isDisabled(), c.empty);
  }
  // Without a list a button is never empty and never steps.
  CButton* plain = button("plain", {{"is-x-button-allowed", "true"}});
  // The extra buttons are allowed here, so the missing step can only come from the missing list.
  EXPECT_FALSE(plain->getAttrBool("is-item-list-empty"));
  ASSERT_EQ(xbutton(plain, 1), "");
  EXPECT_EQ(probe_->take(), Lines{"xrel"}); // its commands, no step
}

// With two items a release picks the other one, and with one item it sends that item again. An
// "[N/A]" target sends nothing, and neither do three items, which are left to the popup. These
// results carry the index alone, without the text and combine mark that stepping adds.
TEST_F(CButtonItemListTest, ReleaseCyclesOneOrTwoItems) {
  struct Case {
    std::initializer_list<const char*> items;
    const char* selected;
    Lines log;
  };
  i32 n = 0;
  for (const Case& c : {Case{{"A", "B"}, "1", {"result 0"}}, Case{{"A", "B"}, "0", {"result 1"}},
                        Case{{"A"}, "0", {"result 0"}}, Case{{"A", "[N/A] B"}, "0", {}},
                        Case{{"A", "B", "C"}, "0", {}}}) {
    SCOPED_TRACE(n);
    CButton* b = listButton(("cycle" + std::to_string(n++)).c_str(), c.items, {{"selected-item", c.selected}});
    ASSERT_EQ(run(b, "popup-toggle-check-release"), "");
    EXPECT_EQ(probe_->take(), c.log);
  }
}

// The indices count separators and unavailable items too: A is 0, B is 2 and D is 4. Going forward
// from 2 skips 3 and gives 4, and from 4 it wraps to 0. With nothing selected, -1, a forward step
// lands on 0.
TEST_F(CButtonItemListTest, SteppingWrapsAndSkipsSeparators) {
  const char* sep = "[IMG=is.button#HR:Action]";
  struct Case {
    const char* selected;
    i32 xbutton;
    Lines log;
  };
  CButton* b = listButton("steps", {"A", sep, "B", "[N/A] C", "D"}, {{"is-x-button-allowed", "true"}});
  for (const Case& c : {Case{"0", 1, {"result 2 B c1"}}, Case{"2", 1, {"result 4 D c1"}},
                        Case{"4", 1, {"result 0 A c1"}}, Case{"0", 2, {"result 4 D c1"}},
                        Case{"4", 2, {"result 2 B c1"}}, Case{"-1", 1, {"result 0 A c1"}}}) {
    SCOPED_TRACE(std::string(c.selected) + " " + std::to_string(c.xbutton));
    ASSERT_EQ(set(b, "selected-item", c.selected), "");
    ASSERT_EQ(xbutton(b, c.xbutton), "");
    EXPECT_EQ(probe_->take(), c.log);
  }
  // Nothing else selectable: no event.
  CButton* lone = listButton("lone", {"A", sep, "[N/A] B"}, {{"is-x-button-allowed", "true"}});
  // Both directions pass over the separator and the unavailable item and arrive back at A, which
  // is already selected, so no result is sent.
  ASSERT_EQ(xbutton(lone, 1), "");
  ASSERT_EQ(xbutton(lone, 2), "");
  EXPECT_EQ(probe_->take(), Lines{});
}

TEST_F(CButtonItemListTest, WheelStepsOnlyWhenAllowed) {
  CObject* settings = nullptr;
  ASSERT_EQ(create(settings, tree_->findObject(CString("ui")), "ui:global-settings", "global-settings",
                   {{"is-mouse-wheel-on-lists", "true"}}),
            "");
  CButton* b = listButton("wheel", {"A", "B", "C"}, {{"is-x-button-allowed", "true"}, {"selected-item", "1"}});
  struct Case {
    const char* delta;
    Lines log;
  };
  // The selection stays at 1 throughout, since a result is only reported to the probe: -1 gives 2,
  // and the next row gives 0 and not 1. A delta that is missing or no number steps back, like a
  // positive one.
  for (const Case& c : {Case{"-1", {"result 2 C c1"}}, Case{"1", {"result 0 A c1"}}, Case{"x", {"result 0 A c1"}},
                        Case{nullptr, {"result 0 A c1"}}}) {
    SCOPED_TRACE(c.delta != nullptr ? c.delta : "none");
    ASSERT_EQ(wheel(b, c.delta), "");
    EXPECT_EQ(probe_->take(), c.log);
  }
  // Switched off by the button or by the settings.
  CButton* off = listButton("nowheel", {"A", "B", "C"},
                            {{"is-x-button-allowed", "true"}, {"is-mouse-wheel-disabled", "true"}});
  ASSERT_EQ(wheel(off, "-1"), "");
  // With the wheel disabled on the button, the extra buttons are expected to send no step either,
  // although they are allowed.
  ASSERT_EQ(xbutton(off, 1), "");
  ASSERT_EQ(set(settings, "is-mouse-wheel-on-lists", "false"), "");
  ASSERT_EQ(wheel(b, "-1"), "");
  // One check covers the three silent attempts above, as none of them may leave a line.
  EXPECT_EQ(probe_->take(), Lines{});
}

// Two items are handled on release, so a press must not open a popup for them. From three items
// on, the press asks for it.
TEST_F(CButtonItemListTest, PressOpensThePopupOnlyForThreeOrMore) {
  // The registry outlasts a test, so a repeated run in the same process would otherwise register
  // the tag twice.
  if (CCreatorRegistry::find(CString("test:popup-button")) == nullptr) {
    ASSERT_EQ(takeMessage(CApplication::registerCreatorTable(kPopupButtonTable)), "");
  }
  auto* two = dynamic_cast<CPopupCountingButton*>(listButton("two", {"A", "B"}, {}, "test:popup-button"));
  auto* three = dynamic_cast<CPopupCountingButton*>(listButton("three", {"A", "B", "C"}, {}, "test:popup-button"));
  ASSERT_NE(two, nullptr);
  ASSERT_NE(three, nullptr);
  ASSERT_EQ(run(two, "popup-toggle-check-press"), "");
  ASSERT_EQ(run(three, "popup-toggle-check-press"), "");
  EXPECT_EQ(two->toggles, 0);
  EXPECT_EQ(three->toggles, 1);
  // Not again while its popup is open.
  three->getPopupState().localPopupName = probe_->getFullName();
  ASSERT_EQ(run(three, "popup-toggle-check-press"), "");
  EXPECT_EQ(three->toggles, 1);
}

} // namespace
} // namespace kel::test
