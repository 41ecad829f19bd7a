// The window closer's negotiation: windows asked in order, answers given at
// once or later, one deny ending it, failures of the asked views.

#include "UI/Windows/CWindowCloser.h"

#include "Support/CLogTestSupport.h"
#include "Support/CWindowTestSupport.h"
#include "UI/Windows/CUIWindowCreatorTable.h"

#include <gtest/gtest.h>

namespace kel::test {
namespace {

using testing::ElementsAre;

// Runs a CWindowCloser against views with scripted answers and reads the course of the negotiation
// from the event log. A test sets each view's answer, queue() enters the views' full names in the
// order they are to be asked, and run() starts the asking; a view set to Answer::later answers
// only when the test calls its reply(). The log gains "asked" for a view the closer reaches and
// "perform" for the requester once the whole queue has confirmed. Entries pile up within a test,
// so later expectations include earlier ones unless the log is cleared.
class CWindowCloserTest : public CEventTreeTest {
protected:
  void SetUp() override {
    registerWindowTestCreators();
    CEventTreeTest::SetUp();
    closer_ = static_cast<CWindowCloser*>(add(ui_, "ui:window-closer", "window-closer"));
  }
  CAnsweringView* view(const char* name, CAnsweringView::Answer answer) {
    auto* made = static_cast<CAnsweringView*>(add(ui_, "test:answering-view", name));
    made->answer = answer;
    return made;
  }
  // A queue for requester asking the views in order.
  i32 queue(CObject* requester, std::initializer_list<CObject*> views) {
    const i32 id = closer_->createQueue(requester->getFullName());
    for (CObject* v : views)
      closer_->addWindow(id, v->getFullName());
    return id;
  }
  // Expects no error from runQueue. A deny or a failed ask passes here too, since neither is
  // returned as an error; a path that cannot be looked up is, so that case calls runQueue
  // directly.
  void run(i32 id) {
    CError* error = closer_->runQueue(id);
    EXPECT_EQ(error, nullptr) << takeAllLines(error);
  }

  CWindowCloser* closer_ = nullptr;
};

using Answer = CAnsweringView::Answer;

TEST_F(CWindowCloserTest, AWindowThatConfirmsAtOnceClosesOnce) {
  CAnsweringView* main = view("main", Answer::confirm);
  const i32 id = queue(main, {main});
  EXPECT_EQ(id, 1);
  run(id);
  EXPECT_THAT(logged(), ElementsAre("main:asked", "main:perform"));
  EXPECT_EQ(closer_->findQueue(id), nullptr);
  EXPECT_EQ(main->closer, closer_->getFullName());
  // The first queue is already gone, yet the next one gets 2 rather than 1.
  EXPECT_EQ(queue(main, {}), 2); // identifiers are not reused
}

TEST_F(CWindowCloserTest, TwoModalDialogsAreAskedFirstAndLaterAnswersPerform) {
  CAnsweringView* main = view("main", Answer::later);
  CAnsweringView* dialogA = view("dialog-a", Answer::later);
  CAnsweringView* dialogB = view("dialog-b", Answer::later);
  const i32 id = queue(main, {dialogB, dialogA, main});
  run(id);
  EXPECT_THAT(logged(), ElementsAre("dialog-b:asked", "dialog-a:asked", "main:asked"));
  // A confirm naming a window outside the queue changes nothing.
  CAnsweringView* stranger = view("stranger", Answer::later);
  // The stranger was never asked, so it gets the queue and closer by hand; otherwise its reply
  // would not be aimed at this negotiation.
  stranger->queueId = id;
  stranger->closer = closer_->getFullName();
  EXPECT_EQ(takeMessage(stranger->reply(true)), "");
  for (CAnsweringView* v : {dialogA, dialogB})
    EXPECT_EQ(takeMessage(v->reply(true)), "");
  // Two of three have confirmed, so the log still holds just the three "asked" entries.
  EXPECT_EQ(logged().size(), 3u);
  EXPECT_EQ(takeMessage(main->reply(true)), "");
  EXPECT_THAT(logged(), ElementsAre("dialog-b:asked", "dialog-a:asked", "main:asked", "main:perform"));
}

TEST_F(CWindowCloserTest, OneDenyEndsTheNegotiationWithNothingClosed) {
  CAnsweringView* main = view("main", Answer::confirm);
  CAnsweringView* dialogA = view("dialog-a", Answer::deny);
  CAnsweringView* dialogB = view("dialog-b", Answer::confirm);
  const i32 id = queue(main, {dialogA, dialogB, main});
  run(id);
  // The deny comes at once from the first view, so dialog-b and main are never asked.
  EXPECT_THAT(logged(), ElementsAre("dialog-a:asked"));
  EXPECT_EQ(closer_->findQueue(id), nullptr);
  // A deny behind an unanswered window leaves the queue, which can no longer perform.
  CEventLog::get().clear();
  dialogA->answer = Answer::later;
  dialogB->answer = Answer::deny;
  const i32 second = queue(main, {dialogA, dialogB, main});
  run(second);
  // With dialog-a still unanswered, the deny from dialog-b does not stop main from being asked.
  EXPECT_THAT(logged(), ElementsAre("dialog-a:asked", "dialog-b:asked", "main:asked"));
  EXPECT_FALSE(closer_->isDenied(second));
  EXPECT_EQ(takeMessage(dialogA->reply(true)), "");
  EXPECT_NE(closer_->findQueue(second), nullptr);
  EXPECT_EQ(logged().size(), 3u);
}

TEST_F(CWindowCloserTest, AFailedAskIsLoggedAndAbandonsTheNegotiation) {
  CAnsweringView* main = view("main", Answer::confirm);
  CAnsweringView* dialog = view("dialog", Answer::fail);
  const i32 id = queue(main, {dialog, main});
  // Must exist before run(), as the failure shows up only as a console line.
  CRecordingConsole console;
  run(id);
  EXPECT_THAT(logged(), ElementsAre("dialog:asked"));
  EXPECT_EQ(closer_->findQueue(id), nullptr);
  ASSERT_FALSE(console.lines.empty());
  EXPECT_EQ(console.lines.front(), "Cannot ask 'ui.dialog'.");
  // A path that names nothing ends runQueue with the lookup's error; the queue stays.
  const i32 missing = closer_->createQueue(main->getFullName());
  closer_->addWindow(missing, CString("ui.gone"));
  EXPECT_NE(takeMessage(closer_->runQueue(missing)), "");
  EXPECT_NE(closer_->findQueue(missing), nullptr);
}

} // namespace
} // namespace kel::test
