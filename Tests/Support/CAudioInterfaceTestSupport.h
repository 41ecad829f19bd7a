/*
 * Gives each test two freshly staged object trees joined by one pointer, plus a fake data provider
 * and a payload reader to check what crosses between them. SetUp registers the creators, installs
 * the scripted loop, stages the instance side and then opens the editor on it. Tests add clients
 * under the editor's "ui" node and call drain() to move queued work along. TearDown takes the
 * trees down in the opposite order, editor first, while the loop is still installed.
 */
#pragma once
// An instance tree with the audio interface base and its visualisation
// collector, and an editor tree with audio interface clients linked to it
// through the one-process connectors; the main loop is scripted, so a test
// drains the clients' queues by hand.

#include "Audio/Graph/CAudioEnv.h"
#include "Audio/Params/CAudioParamCollector.h"
#include "Audio/Viz/CAudioVizCollector.h"
#include "Core/Tree/CEventCreatorTable.h"
#include "Core/Tree/CEventListenerRegistry.h"
#include "Other/Link/CAudioInterfaceBase.h"
#include "Other/Link/CAudioInterfaceClient.h"
#include "Other/Link/CParamInterfaceUni.h"

#include "Support/CAudioVizTestSupport.h"
#include "Support/CScriptedMainLoop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kel::audiolinktest {

using Attrs = std::vector<std::pair<const char*, const char*>>;

// The static initialiser runs once per process, however many tests call this. An error from a
// table is dropped, not reported to the test.
inline void registerAudioLinkCreators() {
  static const bool done = [] {
    viztest::registerVizCreators();
    collectortest::registerCollectorCreators();
    destroyError(CApplication::registerCreatorTable(kEventCreatorTable));
    destroyError(CApplication::registerCreatorTable(kParamInterfaceCreatorTable));
    return true;
  }();
  (void)done;
}

// Reads a "viz-data" payload: take(name, meter) for each meter record in
// payload order (other kinds are read and dropped).
template <class Take> CError* readMeterRecords(CInputStream& in, Take take) {
  // The payload is one f64 time, then groups of count, name and count records, ended by a count of
  // 0. Counts 2, 1, 0 thus give two names and three records.
  f64 time = 0.0;
  KEL_TRY(in.readLE(time));
  for (;;) {
    u32 count = 0;
    KEL_TRY(in.readLE(count));
    if (count == 0)
      return nullptr;
    CString name;
    KEL_TRY(in.readString(name));
    for (u32 i = 0; i < count; ++i) {
      CAudioVizData* record = nullptr;
      KEL_TRY(CAudioVizData::read(in, record));
      if (auto* meter = dynamic_cast<CAudioVizDataMeter*>(record))
        take(name, *meter);
      // The record is released right after take returns, so take must copy whatever it wants to
      // keep.
      if (record != nullptr)
        record->release();
    }
  }
}

// What a data provider was asked and told.
class CTestProvider : public CAudioInterfaceDataProvider {
public:
  // The five counts all differ, so a caller that mixes up two getters shows a wrong number.
  i32 getInternalChannelCount() override { return 4; }
  i32 getGroupCount() override { return 3; }
  i32 getInputChannelCount() override { return 6; }
  i32 getOutputChannelCount() override { return 5; }
  i32 getSidechainChannelCount() override { return 2; }
  f64 getSampleRate() override { return rate; }
  void beginParamEdit(CAudioParam*, i32 group, i32 element) override { calls.push_back({1, group, element}); }
  void endParamEdit(CAudioParam*, i32 group, i32 element) override { calls.push_back({2, group, element}); }
  void importChannelLabels() override { calls.push_back({3, 0, 0}); }
  struct CCall {
    // 1 is the begin of an edit, 2 its end, 3 a label import, which has no group or element and
    // stores 0 for both.
    int kind;
    i32 group;
    i32 element;
  };
  f64 rate = 96000.0;
  std::vector<CCall> calls;
};

class CAudioLinkTest : public testing::Test {
protected:
  void SetUp() override {
    registerAudioLinkCreators();
    CMainLoop::setMain(&loop_);
    viztest::declareEnable(CObject::getSharedTreeRoot());
    instance_ = CObject::create();
    instance_->makeTreeRoot(new CEventListenerRegistry());
    // stage() initialises each child at once, so an object is staged before those whose "^"
    // attributes name it.
    env_ = stage<CAudioEnv>(instance_, "audio:audio-env", "audio-env", {});
    params_ = stage<CAudioParamCollector>(instance_, "audio:param-collector", "param-collector",
                                          {{"env", "^audio-env"}});
    viz_ = stage<CAudioVizCollector>(instance_, "audio:viz-collector", "viz-collector",
                                     {{"env", "^audio-env"}, {"param-collector", "^param-collector"}});
    stage<CParamInterfaceBaseConnectorUni>(instance_, "other:param-interface-base-connector-uni",
                                           "interface-base-connector", {});
    base_ = stage<CAudioInterfaceBase>(instance_, "audio:interface-base", "interface-base",
                                       {{"base-connector", "^interface-base-connector"},
                                        {"undo-count-max", "32"},
                                        {"param-collector", "^param-collector"},
                                        {"viz-collector", "^viz-collector"}});
    editor_ = CObject::create();
    editor_->makeTreeRoot(new CEventListenerRegistry());
    // The editor is a separate tree, so it receives the instance root as a pointer before any
    // client connector is added.
    ASSERT_EQ(editor_->setAttrPointer(CString("BaseConnectorRootPtr"), instance_), nullptr);
    CObject* ui = nullptr;
    ASSERT_EQ(editor_->addChild(&ui, CString("ui:ui-event-bridge"), CString("ui"), false), nullptr);
    ui_ = ui;
  }

  void TearDown() override {
    // A test that releases the editor itself must set editor_ to null, or it would be released
    // twice here.
    if (editor_ != nullptr)
      editor_->releaseObject();
    instance_->releaseObject();
    // Work still posted runs before the main loop pointer is cleared; loop_ dies with the fixture,
    // so the pointer must not outlive it.
    loop_.runPosted();
    CMainLoop::setMain(nullptr);
  }

  template <class T> static T* stage(CObject* owner, const char* tag, const char* name, const Attrs& attrs) {
    auto* child = collectortest::addChild<T>(owner, tag, name);
    // A failed initialisation is recorded under the child's name, but the test goes on.
    EXPECT_EQ(collectortest::initWith(child, attrs), "") << name;
    return child;
  }

  CAudioInterfaceClient* addClient(const std::string& suffix, const char* tag = "audio:interface-client",
                                   Attrs more = {}) {
    // Suffix "a" gives "connector-a" and "client-a", the client naming "^connector-a"; use a new
    // suffix for each client.
    const std::string connector = "connector-" + suffix;
    const std::string reference = "^" + connector;
    stage<CParamInterfaceClientConnectorUni>(ui_, "other:param-interface-client-connector-uni", connector.c_str(),
                                             {{"timer-tag", "core:timer"},
                                              {"base-connector", "interface-base-connector"},
                                              {"fps", "30"}});
    // The list holds only a pointer into reference, which therefore has to live until stage()
    // returns.
    more.emplace_back("client-connector", reference.c_str());
    return stage<CAudioInterfaceClient>(ui_, tag, ("client-" + suffix).c_str(), more);
  }

  // One tick of every timer, then the drains the ticks posted.
  void drain() {
    // In the reverse order, whatever these ticks post would wait for the next drain().
    loop_.fireTimers();
    loop_.runPosted();
  }

  viztest::CVizInstance::Shared shared_;
  test::CScriptedMainLoop loop_;
  CObject* instance_ = nullptr;
  CAudioEnv* env_ = nullptr;
  CAudioParamCollector* params_ = nullptr;
  CAudioVizCollector* viz_ = nullptr;
  CAudioInterfaceBase* base_ = nullptr;
  CObject* editor_ = nullptr;
  CObject* ui_ = nullptr;
};

} // namespace kel::audiolinktest
