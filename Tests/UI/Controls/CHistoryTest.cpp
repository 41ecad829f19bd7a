// The undo panel against the real link: the history list and the buttons
// follow the audio side's history; undo, redo and jumps go there and come
// back; the audio side ignores positions beyond the ends.

#include "UI/Controls/CHistory.h"
#include "UI/Text/CValueList.h"

#include "CBoundControlTestSupport.h"

namespace kel::bindingtest {
namespace {

// Each test drives a history panel from both ends: change() edits a parameter so that the history
// grows, runAndDrain() sends the panel the events its buttons would, and shown() reads the result
// back from the panel's children. What the panel shows is compared only after a drain(), since the
// history's answer comes back over the link.
class CHistoryTest : public CBoundControlTest {
protected:
  void SetUp() override {
    CBoundControlTest::SetUp();
    // A fatal failure in the base SetUp() only returns from that function, so it has to be checked
    // here before the link is used.
    if (HasFatalFailure())
      return;
    bridge("threshold");
    knob_ = uiParam(handler("knob"), "ui-param", {{"bridge", "^^threshold-bridge"}});
    drain();
  }

  // The log flag also picks the object's name, so one test can hold a panel of each kind under the
  // same root. With error given, the messages of initChilds() go to the caller; without it, they
  // fail the test.
  CHistory* make(bool logEnabled, std::string* error = nullptr, bool withList = true) {
    auto* h = collectortest::addChild<CHistory>(root_, "ui:history", logEnabled ? "logged" : "history");
    EXPECT_EQ(h->setAttrText(CString("interface-client"), CString("ui.client")), nullptr);
    EXPECT_EQ(h->setAttrText(CString("is-log-enabled"), CString(logEnabled ? "true" : "false")), nullptr);
    EXPECT_EQ(takeLines(h->init()), "");
    EXPECT_EQ(takeLines(h->initAttrs()), "");
    // The children are staged before initChilds(), which reports a missing one by name.
    for (const char* name : {"button-undo", "button-redo"})
      stage<CView>(h, "ui:view", name, {});
    if (logEnabled)
      stage<CView>(h, "ui:view", "button-select", {});
    if (withList)
      stage<CValueList>(h, "ui:value-list-manual", "history-list", {});
    const std::string lines = takeLines(h->initChilds());
    if (error != nullptr)
      *error = lines;
    else
      EXPECT_EQ(lines, "");
    return h;
  }
  // One begin/end pair becomes one history entry, so two calls give two entries after the start
  // entry.
  void change(f64 value) {
    knob_->beginChange(0, -1);
    knob_->setValue(0, -1, CUIParamValue(value));
    knob_->endChange();
    drain();
  }
  // Gives the entries joined by "|", then the state of both buttons, as in "Undo history start
  // undo-off redo-off".
  static std::string shown(CHistory* h) {
    auto* list = dynamic_cast<CValueList*>(h->findObject(CString(".history-list")));
    std::string out;
    for (i32 i = 0; i < list->getValues().count(); ++i)
      out += (i > 0 ? "|" : "") + str(list->getValues()[i]);
    auto disabled = [&](const char* name) { return h->findObject(CString(name))->getAttrBool("is-disabled"); };
    return out + (disabled(".button-undo") ? " undo-off" : " undo-on") +
           (disabled(".button-redo") ? " redo-off" : " redo-on");
  }
  std::string runAndDrain(CHistory* h, const char* event, CAttrMap* data = nullptr) {
    CAttrMap none;
    // The lines are taken before the drain, so they hold only what the event itself returned.
    std::string lines = takeLines(h->runEvent(CString(event), data != nullptr ? data : &none));
    drain();
    return lines;
  }

  CUIParam* knob_ = nullptr;
};

TEST_F(CHistoryTest, ButtonsFollowThePosition) {
  CHistory* h = make(true);
  CObject* select = h->findObject(CString(".button-select"));
  EXPECT_EQ(shown(h), "Undo history start undo-off redo-off");
  EXPECT_EQ(select->getAttrInt("selected-item"), 0);
  change(0.25);
  change(0.75);
  const std::string all = "Undo history start|Threshold change (Kick)|Threshold change (Kick)";
  EXPECT_EQ(shown(h), all + " undo-on redo-off");
  EXPECT_EQ(select->getAttrInt("selected-item"), 2);

  struct Step {
    const char* event;
    i32 index; // for "popup-result"; -1: no "index"
    const char* shown;
    i32 position;
  };
  // Each step starts where the last one ended: from 2 the positions run 1, 0, 0, 1, 2, 2, 0. The
  // repeated 0 and 2 are an undo at the start and a redo at the end.
  for (const Step& s : {Step{"undo-clicked", 0, " undo-on redo-on", 1}, Step{"popup-result", 0, " undo-off redo-on", 0},
                        Step{"undo-clicked", 0, " undo-off redo-on", 0}, Step{"redo-clicked", 0, " undo-on redo-on", 1},
                        Step{"popup-result", 2, " undo-on redo-off", 2}, Step{"redo-clicked", 0, " undo-on redo-off", 2},
                        Step{"popup-result", -1, " undo-off redo-on", 0}}) {
    SCOPED_TRACE(std::string(s.event) + " " + std::to_string(s.index));
    CAttrMap data;
    // Without "index" the map stays empty, and the panel then jumps to position 0.
    if (s.index >= 0)
      data.findOrInsert(CString("index"))->value.setInt(s.index);
    ASSERT_EQ(runAndDrain(h, s.event, &data), "");
    // The entries stay the same in each step, because undone changes remain listed for redo.
    EXPECT_EQ(shown(h), all + s.shown);
    EXPECT_EQ(select->getAttrInt("selected-item"), s.position);
  }
  // At the start the parameter is back where it began.
  EXPECT_EQ(group("threshold", 0), std::vector<f64>{-12.0});
}

TEST_F(CHistoryTest, ChildrenItNeeds) {
  // Without "is-log-enabled" no drop-down button is needed.
  CHistory* h = make(false);
  change(0.5);
  EXPECT_EQ(shown(h), "Undo history start|Threshold change (Kick) undo-on redo-off");
  std::string error;
  make(true, &error, false);
  EXPECT_NE(error.find("history-list"), std::string::npos) << error;
}

} // namespace
} // namespace kel::bindingtest
