// The parameter link end to end: one instance, two clients, one main loop
// stepped by the test. Ids, the replies to a listen, queue order, edit
// gestures in undo records, undo and redo from a client, departures, and
// where the updates run.

#include "CParamInterfaceTestSupport.h"

#include <gmock/gmock.h>

#include <atomic>

namespace kel::linktest {
namespace {

using testing::ElementsAre;

TEST_F(CLinkTest, ClientsNumberTheirIdsFromTheirClientId) {
  EXPECT_EQ(a_->getClientId(), 0u);
  EXPECT_EQ(b_->getClientId(), 1u);
  CParamProbe pa(logA_, "a");
  CParamProbe pb(logB_, "b");
  CRegistryProbe ra(logA_, "a");
  CRegistryProbe rb(logB_, "b");
  EXPECT_EQ(listenParam(a_, "gain", &pa), 1u);
  EXPECT_EQ(listenParam(a_, "freq", &pa), 2u);
  EXPECT_EQ(listenParam(b_, "gain", &pb), 65537u);
  u32 registryA = 0;
  u32 registryB = 0;
  ASSERT_EQ(a_->listenRegistry(CString("param-registry"), &ra, registryA), nullptr);
  ASSERT_EQ(b_->listenRegistry(CString("param-registry"), &rb, registryB), nullptr);
  EXPECT_EQ(registryA, 1u);
  EXPECT_EQ(registryB, 65537u);
  EXPECT_EQ(createUndo(a_, "One"), 1u);
  EXPECT_EQ(createUndo(b_, "One"), 65537u);
  EXPECT_EQ(base_->getParamListenCount(), 3);
  EXPECT_EQ(base_->getRegistryListenCount(), 2);
  EXPECT_EQ(base_->getOpenUndoDataCount(), 2);
}

TEST_F(CLinkTest, AListenIsAnsweredWithInformationThenEveryGroupInOrder) {
  collectortest::applyFloat(param("freq"), 1, 0, {1000.0}, true);
  CParamProbe probe(logB_, "b");
  const u32 id = listenParam(b_, "freq", &probe);
  // Nothing runs on the client before the timer drains its queue.
  EXPECT_TRUE(logB_.lines().empty());
  EXPECT_EQ(baseConnector_->getPendingCount(1), 1 + 3); // the undo history, then the replies
  // A change made right after the listen comes after every reply.
  b_->changeParam(id, change(1, 0, {2000.0}), CParamInterfaceClient::kNoId);
  drain();
  EXPECT_THAT(logB_.lines(), ElementsAre("b info esize 1", "b values g9999 0+1 set 100",
                                         "b values g0 0+1 set 100", "b values g1 0+1 set 1000",
                                         "b values g1 0+1 keep 2000"));
  EXPECT_TRUE(logA_.lines().empty());
  EXPECT_EQ(baseConnector_->getPendingCount(1), 0);

  // A parameter without a declaration: no information, no values.
  CParamProbe bare(logA_, "a");
  listenParam(a_, "nothing-declared", &bare);
  drain();
  EXPECT_THAT(logA_.lines(), ElementsAre("a info none"));
}

TEST_F(CLinkTest, EachClientRunsItsOwnQueueInOrder) {
  CParamProbe pa(logA_, "a");
  CParamProbe pb(logB_, "b");
  const u32 gainA = listenParam(a_, "gain", &pa);
  listenParam(b_, "gain", &pb);
  drain();
  logA_.clear();
  logB_.clear();
  for (f64 v : {1.0, 2.0, 3.0})
    a_->changeParam(gainA, change(0, 0, {v}), CParamInterfaceClient::kNoId);
  EXPECT_EQ(baseConnector_->getPendingCount(0), 3);
  EXPECT_EQ(baseConnector_->getPendingCount(1), 3);
  drain();
  EXPECT_THAT(logA_.lines(), ElementsAre("a values g0 0+1 keep 1", "a values g0 0+1 keep 2", "a values g0 0+1 keep 3"));
  EXPECT_THAT(logB_.lines(), ElementsAre("b values g0 0+1 keep 1", "b values g0 0+1 keep 2", "b values g0 0+1 keep 3"));
  EXPECT_EQ(group("gain", 0), std::vector<f64>{3.0});
}

TEST_F(CLinkTest, TwoChangesOfOneElementInOneRecordMakeOneGesture) {
  CParamProbe probe(logA_, "a");
  const u32 gain = listenParam(a_, "gain", &probe);
  const u32 freq = listenParam(a_, "freq", &probe);
  drain();
  const u32 undo = createUndo(a_, "Gain");
  a_->changeParam(gain, change(0, 0, {-3.0}), undo);
  a_->changeParam(gain, change(0, 0, {-4.0}), undo);
  EXPECT_THAT(base_->gestures, ElementsAre("begin plugin.modMain.gain 0 0"));
  a_->submitUndoData(undo, CString());
  EXPECT_THAT(base_->gestures, ElementsAre("begin plugin.modMain.gain 0 0", "end plugin.modMain.gain 0 0"));

  // The new history reaches every client, with the title given at creation.
  drain();
  for (const CTestClient* client : {a_, b_}) {
    EXPECT_THAT(titles(client), ElementsAre("Undo history start", "Gain"));
    EXPECT_EQ(client->getUndoPosition(), 1u);
  }
  EXPECT_THAT(historyProbe_->senders, ElementsAre("ui.client-a", "ui.client-b", "ui.client-a", "ui.client-b"));

  // Without a record: no gesture. A removed record ends the gestures of the
  // elements it touched, in element order, and leaves the history alone.
  base_->gestures.clear();
  a_->changeParam(gain, change(0, 0, {-5.0}), CParamInterfaceClient::kNoId);
  EXPECT_TRUE(base_->gestures.empty());
  const u32 dropped = createUndo(a_, "Dropped");
  a_->changeParam(freq, change(1, 0, {500.0}), dropped);
  a_->changeParam(gain, change(0, 0, {-6.0}), dropped);
  a_->removeUndoData(dropped);
  EXPECT_THAT(base_->gestures,
              ElementsAre("begin plugin.modMain.freq 1 0", "begin plugin.modMain.gain 0 0",
                          "end plugin.modMain.freq 1 0", "end plugin.modMain.gain 0 0"));
  drain();
  EXPECT_THAT(titles(b_), ElementsAre("Undo history start", "Gain"));

  // A record created again under an open id ends the gestures of the one it replaces.
  base_->gestures.clear();
  CParamInterfaceMessageWriter again("create-undo-data");
  const u32 reused = createUndo(a_, "Reused");
  a_->changeParam(gain, change(0, 0, {-8.0}), reused);
  again.writeU32(reused);
  again.writeString(CString("Again"));
  again.writeFlag(false);
  again.writeI32(-1);
  CByteBuffer againBytes;
  again.finish(againBytes);
  EXPECT_TRUE(connectorOf(a_)->send(againBytes));
  EXPECT_THAT(base_->gestures, ElementsAre("begin plugin.modMain.gain 0 0", "end plugin.modMain.gain 0 0"));
  a_->removeUndoData(reused);

  // A submitted title replaces the creation title.
  const u32 renamed = createUndo(a_, "First");
  a_->changeParam(gain, change(0, 0, {-7.0}), renamed);
  a_->submitUndoData(renamed, CString("Final"));
  drain();
  EXPECT_THAT(titles(b_), ElementsAre("Undo history start", "Gain", "Final"));
}

TEST_F(CLinkTest, AClientUndoesAndRedoes) {
  CParamProbe pb(logB_, "b");
  const u32 gainA = listenParam(a_, "gain", nullptr);
  listenParam(b_, "gain", &pb);
  const u32 undo = createUndo(a_, "Louder");
  a_->changeParam(gainA, change(0, 0, {6.0}), undo);
  a_->submitUndoData(undo, CString());
  drain();
  logB_.clear();

  a_->setUndoHistoryPos(0);
  EXPECT_EQ(group("gain", 0), std::vector<f64>{0.0});
  drain();
  EXPECT_EQ(b_->getUndoPosition(), 0u);
  EXPECT_THAT(titles(b_), ElementsAre("Undo history start", "Louder"));
  ASSERT_FALSE(logB_.lines().empty());
  EXPECT_EQ(logB_.lines().back(), "b values g0 0+1 set 0");

  b_->setUndoHistoryPos(1);
  EXPECT_EQ(group("gain", 0), std::vector<f64>{6.0});
  drain();
  EXPECT_EQ(a_->getUndoPosition(), 1u);
  EXPECT_EQ(logB_.lines().back(), "b values g0 0+1 set 6");
}

TEST_F(CLinkTest, RegistryListensAndRequests) {
  CRegistryProbe probe(logB_, "b");
  u32 master = 0;
  u32 io = 0;
  u32 missing = 0;
  ASSERT_EQ(b_->listenRegistry(CString("param-registry"), &probe, master), nullptr);
  ASSERT_EQ(b_->listenRegistry(CString("param-registry-io"), &probe, io), nullptr);
  ASSERT_EQ(b_->listenRegistry(CString("no-such-registry"), &probe, missing), nullptr);
  b_->requestBank(master, 41, true);
  b_->requestPreset(io, 42, false, -1, 0xFFFFFFFFu);
  drain();
  const i32 programs = master_->getProgramCount();
  EXPECT_THAT(logB_.lines(),
              ElementsAre("b listening", "b listening", "b listening",
                          "b registry programs TRMB 0 " + std::to_string(programs), "b registry factory TRMB -1 0",
                          "b registry programs KLIO -1 0", "b bank 41 Factory ROM 0", "b preset 42 KLIO:"));
  // A registry command for a listen whose name matched nothing fails.
  logB_.clear();
  CParamInterfaceMessageWriter message("set-current-program");
  message.writeU32(missing);
  message.writeU32(1);
  CByteBuffer bytes;
  message.finish(bytes);
  CParamInterfaceEvent event(bytes.data(), bytes.size());
  EXPECT_EQ(decltest::firstLine(takeLines(baseConnector_->processClientData(event))),
            "Param registry object '65539' is NULL.");
  // A program renamed by a client reaches the program listeners.
  b_->renamePreset(master, 0, CString("Renamed"));
  drain();
  EXPECT_THAT(logB_.lines(), ElementsAre("b registry programs TRMB 0 " + std::to_string(programs)));
  EXPECT_EQ(str(master_->getProgramName(0)), "TRMB:Renamed");
}

TEST_F(CLinkTest, AFailedAcquisitionIsTheRequestersErrorAndNoReply) {
  CRegistryProbe probe(logB_, "b");
  u32 master = 0;
  u32 io = 0;
  ASSERT_EQ(b_->listenRegistry(CString("param-registry"), &probe, master), nullptr);
  ASSERT_EQ(b_->listenRegistry(CString("param-registry-io"), &probe, io), nullptr);
  drain();
  logB_.clear();
  struct Case {
    std::vector<u8> message;
    const char* error;
  };
  const Case cases[] = {
      {CBytes().utf8("request-preset").u32v(master).u32v(7).u32v(1).i32v(5).u32v(0).bytes,
       "Invalid preset index 5 specified."},
      {CBytes().utf8("request-bank").u32v(io).u32v(8).u32v(0).bytes,
       "Acquiring bank in a non-master registry is an error."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    CParamInterfaceEvent event(c.message.data(), static_cast<u32>(c.message.size()));
    EXPECT_EQ(decltest::firstLine(takeLines(baseConnector_->processClientData(event))), c.error);
    EXPECT_EQ(baseConnector_->getPendingCount(1), 0);
  }
  b_->requestPreset(master, 9, true, 5, 0); // the operation itself returns normally
  drain();
  EXPECT_TRUE(logB_.lines().empty());
}

TEST_F(CLinkTest, UpdatesRunOnlyOnTheTimerTick) {
  CParamProbe probe(logA_, "a");
  const u32 gain = listenParam(a_, "gain", &probe);
  loop_.runPosted(); // posted calls alone do not drain
  EXPECT_TRUE(logA_.lines().empty());
  loop_.fireTimers(); // the tick reaches the connector through the bridge, later
  EXPECT_TRUE(logA_.lines().empty());
  loop_.runPosted();
  EXPECT_EQ(logA_.lines().size(), 3u);
  // Setting "fps" again changes the rate of the same timer.
  CParamInterfaceClientConnectorUni* connector = connectorOf(a_);
  CObject* timer = connector->getTimer();
  ASSERT_NE(timer, nullptr);
  ASSERT_EQ(connector->setAttrText(CString("fps"), CString("60")), nullptr);
  EXPECT_EQ(connector->getTimer(), timer);
  EXPECT_EQ(connector->getChildCount(), 1);
  EXPECT_DOUBLE_EQ(timer->getAttrDouble("fps"), 60.0);
  a_->changeParam(gain, change(0, 0, {1.0}), CParamInterfaceClient::kNoId);
  drain();
  EXPECT_EQ(logA_.lines().size(), 4u);
}

TEST_F(CLinkTest, ADepartedClientTakesItsMessagesAlong) {
  CParamProbe pa(logA_, "a");
  CParamProbe pb(logB_, "b");
  const u32 gainA = listenParam(a_, "gain", &pa);
  listenParam(b_, "gain", &pb);
  EXPECT_GT(baseConnector_->getPendingCount(1), 0);
  CParamInterfaceClientConnectorUni* connectorB = connectorOf(b_);
  b_->releaseObject(); // announces the end of its listen
  EXPECT_EQ(base_->getParamListenCount(), 1);
  connectorB->releaseObject();
  EXPECT_EQ(baseConnector_->getPendingCount(1), 0);
  EXPECT_EQ(baseConnector_->getClientCount(), 1);
  a_->changeParam(gainA, change(0, 0, {2.0}), CParamInterfaceClient::kNoId);
  CByteBuffer stray;
  CParamInterfaceMessageWriter message("update-undo-history");
  message.writeU32(0);
  message.writeU32(0);
  message.finish(stray);
  baseConnector_->send(1, stray); // nobody under id 1: dropped
  EXPECT_EQ(baseConnector_->getPendingCount(1), 0);
  drain();
  EXPECT_EQ(logA_.lines().back(), "a values g0 0+1 keep 2");
  EXPECT_TRUE(logB_.lines().empty());

  // A third client gets a new id.
  CTestClient* c = addClient("c");
  EXPECT_EQ(c->getClientId(), 2u);
}

TEST_F(CLinkTest, AReleasedBaseAnswersNothing) {
  CParamProbe pa(logA_, "a");
  CRegistryProbe ra(logA_, "a");
  const u32 gain = listenParam(a_, "gain", &pa);
  u32 master = 0;
  ASSERT_EQ(a_->listenRegistry(CString("param-registry"), &ra, master), nullptr);
  drain();
  logA_.clear();
  base_->releaseObject();
  base_ = nullptr;
  CAudioPreset preset;
  preset.setName(CString("TRMB:Any"));
  EXPECT_FALSE(a_->activatePreset(master, preset, 0xFFFFFFFFu));
  a_->changeParam(gain, change(0, 0, {5.0}), CParamInterfaceClient::kNoId);
  EXPECT_EQ(group("gain", 0), std::vector<f64>{0.0});
  // Changes made on the audio side reach no client any more.
  collectortest::applyFloat(param("gain"), 0, 0, {7.0});
  drain();
  EXPECT_TRUE(logA_.lines().empty());
}

// Tearing down with messages queued, editor first and instance first.
TEST_F(CLinkTest, TearDownWithQueuedMessagesEitherWay) {
  for (const bool editorFirst : {true, false}) {
    SCOPED_TRACE(editorFirst ? "editor first" : "instance first");
    CParamProbe pa(logA_, "a");
    const u32 gain = listenParam(a_, "gain", &pa);
    a_->changeParam(gain, change(0, 0, {1.0}), CParamInterfaceClient::kNoId);
    collectortest::applyFloat(param("gain"), 0, 0, {2.0});
    ASSERT_GT(baseConnector_->getPendingCount(0), 0);
    if (editorFirst) {
      editor_->releaseObject();
      editor_ = nullptr;
      collectortest::applyFloat(param("gain"), 0, 0, {3.0}); // no client left to queue for
      instance_->releaseObject();
      instance_ = nullptr;
    } else {
      instance_->releaseObject();
      instance_ = nullptr;
      EXPECT_EQ(connectorOf(a_)->getBaseConnector(), nullptr);
      EXPECT_FALSE(a_->activatePreset(1, CAudioPreset(), 0));
      drain(); // nothing left to take
      editor_->releaseObject();
      editor_ = nullptr;
    }
    loop_.runPosted();
    EXPECT_EQ(logA_.lines().size(), 0u);
    buildInstance();
    buildEditor();
  }
}

// Changes made on another thread (the host automating a parameter) are
// queued there and run on the main thread at the tick.
using CLinkThreads = CLinkTest;

TEST_F(CLinkThreads, AutomationFromAnotherThreadRunsOnTheMainThread) {
  CParamProbe pa(logA_, "a");
  listenParam(a_, "gain", &pa);
  drain();
  logA_.clear();
  constexpr int kChanges = 200;
  std::atomic<bool> done{false};
  std::thread audio([&] {
    for (int i = 1; i <= kChanges; ++i)
      collectortest::applyFloat(param("gain"), 0, 0, {static_cast<f64>(i)});
    done = true;
  });
  while (!done)
    drain();
  audio.join();
  drain();
  const std::vector<std::string> lines = logA_.lines();
  ASSERT_EQ(lines.size(), static_cast<size_t>(kChanges));
  EXPECT_EQ(lines.back(), "a values g0 0+1 keep " + std::to_string(kChanges));
  for (const std::thread::id id : logA_.threads())
    EXPECT_EQ(id, std::this_thread::get_id());
}

} // namespace
} // namespace kel::linktest
