// The mouse relay: events to the parent unchanged and named events to the
// target, with the data of the events that carry some.

#include "UI/Controls/CMouseMoveNotifier.h"

#include "CButtonTestSupport.h"

#include <gtest/gtest.h>

namespace kel::test {
namespace {

// A view that notes "<name>:<event>[ x=<x>]" for every mouse event and for
// "readout-enter"/"readout-exit"; with "is-failing" its presses fail.
class CRelayView : public CView {
public:
  // One list is shared by all views of this class, so the order of its lines also shows which of
  // two views heard an event first.
  static inline std::vector<std::string> notes;

  static void registerClassInfo(CObjectClassInfo* info) {
    CView::registerClassInfo(info);
    CEventHandler entry;
    entry.kind = 1;
    entry.handlerWithData = [](CObject* o, CAttrMap* d) { return static_cast<CRelayView*>(o)->note("readout-enter", d); };
    info->addEventHandler(CString("readout-enter"), entry);
    entry.handlerWithData = [](CObject* o, CAttrMap* d) { return static_cast<CRelayView*>(o)->note("readout-exit", d); };
    info->addEventHandler(CString("readout-exit"), entry);
  }
  CError* onMouseEnter() override { return note("mouse-enter", nullptr); }
  CError* onMouseExit() override { return note("mouse-exit", nullptr); }
  CError* onMouseCancel() override { return note("mouse-cancel", nullptr); }
  CError* onMouseTopExit() override { return note("mouse-top-exit", nullptr); }
  CError* onMouseMove(CAttrMap* d) override { return note("mouse-move", d); }
  CError* onMousePress(CAttrMap* d) override {
    // A failing press returns before note() is reached, so it leaves no line in the list.
    if (getAttrBool("is-failing"))
      return KEL_ERROR("@kelstr_test_RelayFailed Press failed.");
    return note("mouse-press", d);
  }
  CError* onMouseRelease(CAttrMap* d) override { return note("mouse-release", d); }
  CError* onMouseWheel(CAttrMap* d) override { return note("mouse-wheel", d); }
  CError* onMouseXbuttonRelease(CAttrMap* d) override { return note("mouse-xbutton-release", d); }

private:
  // The x part is added only when data came with the event and holds an "x", so an event without
  // data is told apart from one with x = 0. The null result means success.
  CError* note(const char* event, CAttrMap* data) {
    std::string line = getName().toStdString() + ":" + event;
    if (data != nullptr && findAttrValue(*data, CString("x")) != nullptr)
      line += " x=" + std::to_string(kel::getAttrInt(*data, CString("x")));
    notes.push_back(line);
    return nullptr;
  }
};

const CCreatorEntry kRelayTable[] = {
    {"test:relay-view", &createObjectOf<CRelayView>, &CRelayView::registerClassInfo},
    {"", nullptr, nullptr},
};

class CMouseMoveNotifierTest : public CButtonTest {
protected:
  // A fatal failure inside the base SetUp would only return from that function; the wrapper makes
  // this one stop too.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CButtonTest::SetUp());
    // The registration outlasts a single test, so the table is handed over only if the tag is not
    // known yet.
    if (CCreatorRegistry::find(CString("test:relay-view")) == nullptr) {
      ASSERT_EQ(takeMessage(CApplication::registerCreatorTable(kRelayTable)), "");
    }
    // The list is static and may still hold lines that an earlier test did not take.
    CRelayView::notes.clear();
    ASSERT_EQ(create(parent_, root_, "test:relay-view", "readout", {}), "");
    ASSERT_EQ(create(target_, root_, "test:relay-view", "knob", {}), "");
  }
  // Each notifier is created under parent_, so "is-send-to-parent" means the view "readout". The
  // counter names them n1, n2 and so on.
  CMouseMoveNotifier* notifier(std::initializer_list<std::pair<const char*, const char*>> attrs) {
    CMouseMoveNotifier* made = nullptr;
    EXPECT_EQ(create(made, parent_, "ui:mouse-move-notifier", ("n" + std::to_string(++n_)).c_str(), attrs), "");
    return made;
  }
  // An x is passed with every event, even those that carry no data. Whether it shows up in a note
  // therefore tells if the data was handed on.
  static std::string send(CObject* v, const char* event, i32 x) {
    CAttrMap data;
    data.findOrInsert(CString("x"))->value.setInt(x);
    return run(v, event, &data);
  }
  // Swapping with an empty list also clears the shared one, so each call returns only what was
  // noted since the last.
  static Lines notes() {
    Lines out;
    out.swap(CRelayView::notes);
    return out;
  }

  CRelayView* parent_ = nullptr;
  CRelayView* target_ = nullptr;
  i32 n_ = 0;
};

TEST_F(CMouseMoveNotifierTest, ReadoutHoverReachesParentAndKnob) {
  // Only enter and exit are given a name for the target. Press and move have none, so they reach
  // the parent alone.
  CMouseMoveNotifier* n = notifier({{"is-send-to-parent", "true"},
                                    {"target-view", "ui.root.knob"},
                                    {"mouse-enter-event", "readout-enter"},
                                    {"mouse-exit-event", "readout-exit"}});
  struct Step {
    const char* event;
    Lines notes;
  };
  // The knob is sent the configured name, not the mouse event's own, and so answers through the
  // handlers registered in registerClassInfo. Its enter line has no x although send() passed 7.
  for (const Step& s : {Step{"mouse-enter", {"readout:mouse-enter", "knob:readout-enter"}},
                        Step{"mouse-press", {"readout:mouse-press x=7"}},
                        Step{"mouse-move", {"readout:mouse-move x=7"}},
                        Step{"mouse-exit", {"readout:mouse-exit", "knob:readout-exit"}}}) {
    SCOPED_TRACE(s.event);
    ASSERT_EQ(send(n, s.event, 7), "");
    EXPECT_EQ(notes(), s.notes);
  }
  // The notifier keeps no hover state of its own.
  EXPECT_FALSE(n->isStateActive(CString("hover")));
}

TEST_F(CMouseMoveNotifierTest, LabelForwardsEveryEventUnderItsName) {
  std::vector<std::pair<const char*, const char*>> attrs{{"target-view", "ui.root.knob"}};
  const char* events[] = {"mouse-cancel", "mouse-enter", "mouse-exit", "mouse-top-exit", "mouse-move",
                          "mouse-press", "mouse-release", "mouse-wheel", "mouse-xbutton-release"};
  std::vector<std::string> names;
  for (const char* e : events)
    names.push_back(std::string(e) + "-event");
  CMouseMoveNotifier* n = nullptr;
  {
    // The attribute names are built in a loop, "mouse-move" giving "mouse-move-event", so the map
    // is filled by hand instead of through notifier(). This one sits directly under the root and
    // does not ask for sending to the parent, hence only knob lines are expected.
    CAttrMap map;
    for (std::size_t i = 0; i < std::size(events); ++i)
      map.findOrInsert(CString(names[i].c_str()))->value.setText(CString(events[i]));
    map.findOrInsert(CString("target-view"))->value.setText(CString("ui.root.knob"));
    ASSERT_EQ(takeMessage(root_->createChild(n, CString("ui:mouse-move-notifier"), CString("label"), false, &map,
                                             nullptr)),
              "");
  }
  Lines expected;
  for (const char* e : events) {
    ASSERT_EQ(send(n, e, 3), "") << e;
    // Cancel, enter, exit and top-exit arrive without data, so their lines lack the " x=3" that
    // the other five have.
    const bool hasData = std::string(e) != "mouse-cancel" && std::string(e) != "mouse-enter" &&
                         std::string(e) != "mouse-exit" && std::string(e) != "mouse-top-exit";
    expected.push_back(std::string("knob:") + e + (hasData ? " x=3" : ""));
  }
  // The notes are taken once after the loop, which checks the order of all nine events and that
  // none was relayed twice.
  EXPECT_EQ(notes(), expected);
}

TEST_F(CMouseMoveNotifierTest, ParentFirstAndItsErrorStopsTheRelay) {
  CMouseMoveNotifier* n = notifier({{"is-send-to-parent", "true"},
                                    {"target-view", "ui.root.knob"},
                                    {"mouse-press-event", "mouse-press"}});
  // Without a configured name the parent still hears the event.
  ASSERT_EQ(send(n, "mouse-release", 1), "");
  ASSERT_EQ(send(n, "mouse-press", 2), "");
  // The release left one line, as it has no target name. The press left two, with the parent's
  // before the knob's.
  EXPECT_EQ(notes(), (Lines{"readout:mouse-release x=1", "readout:mouse-press x=2", "knob:mouse-press x=2"}));
  ASSERT_EQ(set(parent_, "is-failing", "true"), "");
  // The parent's error comes back as the result of the event sent to the notifier. The empty list
  // below then shows that the knob was not reached, since the parent itself notes nothing when it
  // fails.
  EXPECT_NE(send(n, "mouse-press", 4).find("Press failed."), std::string::npos);
  EXPECT_EQ(notes(), Lines{});
  // A target that is not there is no error.
  CMouseMoveNotifier* lone = notifier({{"target-view", "ui.root.nothing"}, {"mouse-press-event", "mouse-press"}});
  // The parent is still set to fail here, but this notifier does not send to it, so the empty
  // result depends only on the target path that leads to no view.
  EXPECT_EQ(send(lone, "mouse-press", 5), "");
}

} // namespace
} // namespace kel::test
