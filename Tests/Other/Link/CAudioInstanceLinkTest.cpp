// A whole instance made by the wrapper, without a host, with one user
// interface linked to it: the meter of the graph measures a sine, and its
// readings reach the client's visualisation processor.

#include "Support/CAudioInterfaceTestSupport.h"
#include "Audio/Params/CAudioCCTable.h"
#include "Audio/Graph/CAudioEnv.h"
#include "Audio/Params/CAudioParamRegistry.h"
#include "Audio/Wrapper/CAudioWrapper.h"
#include "Core/System/CApplication.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

namespace kel {

extern const CEmbeddedResource gTestOtherVizDocuments[];

namespace {

// No host: nothing to tell one.
class CHostless : public CAudioWrapper {
public:
  void hostBeginEdit(i32) override {}
  void hostEndEdit(i32) override {}
  void onProgramChange(const CUpdateRecord*) override {}
  void hostLatencyChanged() override {}
  void setHostValue(u32, f64) override {}
};

// Keeps the levels and peaks of the meter records that reach the client.
class CMeterProbe : public CAudioInterfaceVizProcessor {
public:
  void onStartViz() override {}
  void onStopViz() override {}
  void onClearClient() override {}
  CError* onVizData(CInputStream& in) override {
    return audiolinktest::readMeterRecords(in, [this](const CString& name, const CAudioVizDataMeter& meter) {
      names.push_back(name.toStdString());
      levels.push_back(meter.level);
      peaks.push_back(meter.peak);
    });
  }
  CError* onExportSlotNames(CInputStream&) override { return nullptr; }
  std::vector<std::string> names;
  std::vector<f64> levels;
  std::vector<f64> peaks;
};

const CCreatorEntry* const kNoTables[] = {nullptr};

class CAudioInstanceLinkTest : public testing::Test {
protected:
  void SetUp() override {
    static const bool registered = [] {
      audiolinktest::registerAudioLinkCreators();
      destroyError(CApplication::registerCreatorTable(kAudioParamRegistryCreatorTable));
      destroyError(CApplication::registerCreatorTable(kAudioCCTableCreatorTable));
      return true;
    }();
    (void)registered;
    appData_ = std::make_unique<decltest::CPrivateAppData>();
    savedShared_ = CObject::getSharedTreeRoot();
    CObject::setSharedTreeRoot(nullptr);
    CApplication::setCreatorTables(kNoTables);
    CApplication::setResourceTable(gTestOtherVizDocuments);
    CError* error = startApplication();
    ASSERT_EQ(error, nullptr) << decltest::takeLines(error);
    shared_ = CObject::getSharedTreeRoot();
    CMainLoop::setMain(&loop_);
  }

  void TearDown() override {
    if (editor_ != nullptr)
      editor_->releaseObject();
    loop_.runPosted();
    wrapper_.reset();
    CMainLoop::setMain(nullptr);
    stopApplication();
    if (shared_ != nullptr)
      shared_->releaseObject();
    CObject::setSharedTreeRoot(savedShared_);
    CApplication::setCreatorTables(nullptr);
    CApplication::setResourceTable(nullptr);
    appData_.reset();
  }

  // The editor's tree: the client connector and the client, linked to the
  // instance's root.
  CAudioInterfaceClient* connectClient() {
    editor_ = CObject::create();
    editor_->makeTreeRoot(new CEventListenerRegistry());
    EXPECT_EQ(editor_->setAttrPointer(CString("BaseConnectorRootPtr"), wrapper_->getRoot()), nullptr);
    CObject* ui = nullptr;
    EXPECT_EQ(editor_->addChild(&ui, CString("ui:ui-event-bridge"), CString("ui"), false), nullptr);
    auto* connector = collectortest::addChild<CObject>(ui, "other:param-interface-client-connector-uni", "connector");
    EXPECT_EQ(collectortest::initWith(connector, {{"timer-tag", "core:timer"},
                                                  {"base-connector", "plugin.interface-base-connector"},
                                                  {"fps", "30"}}),
              "");
    auto* client = collectortest::addChild<CAudioInterfaceClient>(ui, "audio:interface-client", "interface-client");
    EXPECT_EQ(collectortest::initWith(client, {{"client-connector", "^connector"}}), "");
    return client;
  }

  void drain() {
    loop_.fireTimers();
    loop_.runPosted();
  }

  std::unique_ptr<decltest::CPrivateAppData> appData_;
  CObject* savedShared_ = nullptr;
  CObject* shared_ = nullptr;
  test::CScriptedMainLoop loop_;
  std::unique_ptr<CHostless> wrapper_;
  CObject* editor_ = nullptr;
};

TEST_F(CAudioInstanceLinkTest, MetersOfASineArriveOnTheClientSide) {
  wrapper_ = std::make_unique<CHostless>();
  ASSERT_EQ(decltest::takeLines(wrapper_->init()), "");
  wrapper_->completeInit();
  wrapper_->setSampleFormats(true, false, true, false, true, false);
  wrapper_->setChannelCounts(1, 1, 0);
  wrapper_->setSampleRate(44100.0);
  wrapper_->startProcessing();

  CAudioInterfaceClient* client = connectClient();
  CMeterProbe probe;
  client->setVizProcessor(&probe);
  drain();
  const CString meter("plugin.modMain.modMeterOut");
  client->listenViz(CAudioInterfaceClient::kOwnData, meter);
  CAudioParam* enable = wrapper_->getParamCollector()->getParam(CString("plugin.modMain.modMeterOut-enable"));
  // Off (its declared default, or no value yet) until the next block.
  const f64* before = enable->getValues().getGroupValues(0);
  EXPECT_TRUE(before == nullptr || before[0] == 0.0);

  // One second of a 1 kHz sine of amplitude 1 in blocks of 441 samples; the
  // user interface asks for data at 30 frames per second.
  std::vector<f64> in(441);
  std::vector<f64> out(441);
  void* inputs[] = {in.data()};
  void* outputs[] = {out.data()};
  f64 largest = 0.0;
  u64 t = 0;
  for (int block = 0; block < 100; ++block) {
    for (f64& x : in) {
      x = std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<f64>(t++) / 44100.0);
      largest = std::max(largest, std::fabs(x));
    }
    wrapper_->processBlock(inputs, outputs, 441);
    if (block == 0) {
      ASSERT_NE(enable->getValues().getGroupValues(0), nullptr);
      EXPECT_EQ(enable->getValues().getGroupValues(0)[0], 1.0);
    }
    EXPECT_EQ(out, in) << block; // the graph passes its input through
    if (block % 3 == 2) {
      client->requestVizData(30.0);
      drain();
    }
  }
  client->requestVizData(30.0);
  drain();

  // One record per 1470-sample interval: 30 in the second.
  ASSERT_EQ(probe.levels.size(), 30u);
  for (std::size_t i = 0; i < probe.levels.size(); ++i) {
    EXPECT_EQ(probe.names[i], meter.toStdString());
    if (i >= 10) { // once the smoothing has settled
      EXPECT_NEAR(probe.levels[i], std::sqrt(0.5), 0.01) << i;
    }
    EXPECT_NEAR(probe.peaks[i], largest, 1e-12) << i;
  }
  client->setVizProcessor(nullptr);
  wrapper_->stopProcessing();
}

} // namespace
} // namespace kel
