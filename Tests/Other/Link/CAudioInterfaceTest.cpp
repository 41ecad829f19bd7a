// The audio interface base and client: counts and sample rate, processing
// start, stop and clear, visualisation listens and data, and that posting a
// record never waits for the user-interface side.

#include "Support/CAudioInterfaceTestSupport.h"
#include "Core/CByteBuffer.h"

#include <atomic>
#include <cmath>
#include <memory>
#include <optional>
#include <tuple>
#include <thread>

namespace kel {
namespace {

using audiolinktest::CAudioLinkTest;
using audiolinktest::CTestProvider;

// Records what the client hands to its visualisation processor.
class CProcessorProbe : public CAudioInterfaceVizProcessor {
public:
  void onStartViz() override { calls.push_back("start"); }
  void onStopViz() override { calls.push_back("stop"); }
  void onClearClient() override { calls.push_back("clear"); }
  CError* onVizData(CInputStream& in) override {
    calls.push_back("data");
    return audiolinktest::readMeterRecords(in, [this](const CString&, const CAudioVizDataMeter& meter) {
      levels.push_back(meter.level);
    });
  }
  CError* onExportSlotNames(CInputStream& in) override {
    u32 count = 99;
    KEL_TRY(in.readLE(count));
    calls.push_back("names " + std::to_string(count));
    return nullptr;
  }
  std::vector<std::string> calls;
  std::vector<f64> levels;
};

// Runs a message built by hand on a client, as its connector would.
CError* runOn(CAudioInterfaceClient& client, CParamInterfaceMessageWriter& message) {
  CByteBuffer bytes;
  message.finish(bytes);
  CParamInterfaceEvent event(bytes.data(), bytes.size());
  client.setEvent(&event);
  CError* error = runInterfaceMessage(client, event);
  client.setEvent(nullptr);
  return error;
}

TEST_F(CAudioLinkTest, CountsAndRateComeFromTheProviderOrTheDefaults) {
  // internal, groups, in, out, side-chain, rate
  using CState = std::tuple<u32, u32, u32, u32, u32, f64>;
  auto state = [](const CAudioInterfaceClient* c) {
    return CState{c->internalChannelCount, c->groupCount,            c->inputChannelCount,
                  c->outputChannelCount,   c->sidechainChannelCount, c->sampleRate};
  };
  CAudioInterfaceClient* plain = addClient("a");
  EXPECT_EQ(state(plain), CState(2, 2, 2, 2, 0, 44100.0));
  drain();
  EXPECT_EQ(state(plain), CState(1, 1, 1, 1, 0, 44100.0));

  // A client connecting to a running instance with its provider set gets
  // the instance's state with its first drain.
  CTestProvider provider;
  base_->setDataProvider(&provider);
  CAudioInterfaceClient* late = addClient("b");
  drain();
  EXPECT_EQ(state(late), CState(4, 3, 6, 5, 2, 96000.0));

  // Broadcasts reach every client; a stale sample rate (lower sequence
  // number) is ignored, an equal one accepted.
  provider.rate = 48000.0;
  base_->sendSampleRate(-1);
  base_->sendIOChannelCounts(-1);
  drain();
  EXPECT_EQ(plain->sampleRate, 48000.0);
  EXPECT_EQ(plain->inputChannelCount, 6u);
  for (const auto& [sequence, rate, expected] :
       std::vector<std::tuple<u32, f64, f64>>{{1, 22050.0, 48000.0}, {100, 88200.0, 88200.0}, {100, 8000.0, 8000.0},
                                              {99, 11025.0, 8000.0}}) {
    CParamInterfaceMessageWriter message("update-sample-rate");
    message.writeU32(sequence);
    CParamInterfaceMessageWriter::logWriteError(message.stream().writeLE(rate));
    ASSERT_EQ(runOn(*late, message), nullptr);
    EXPECT_EQ(late->sampleRate, expected) << sequence;
  }
  // A field that does not read ends the handler and keeps the counts.
  CParamInterfaceMessageWriter shortCounts("update-io-channel-counts");
  shortCounts.writeU32(9);
  CError* error = runOn(*late, shortCounts);
  EXPECT_NE(error, nullptr);
  destroyError(error);
  EXPECT_EQ(late->inputChannelCount, 6u);

  // Gestures and the label import go to the provider.
  base_->beginParamEdit(nullptr, 1, 2);
  base_->endParamEdit(nullptr, 1, 2);
  CParamInterfaceMessageWriter import("import-channel-labels");
  ASSERT_EQ(runOn(*late, import), nullptr);
  ASSERT_EQ(provider.calls.size(), 3u);
  EXPECT_EQ(provider.calls[0].kind, 1);
  EXPECT_EQ(provider.calls[1].kind, 2);
  EXPECT_EQ(provider.calls[2].kind, 3);
}

// Counts and rates from the other side are checked where they are read: one
// outside what any instance can have is refused and the values stay.
TEST_F(CAudioLinkTest, CountsAndRatesOutOfRangeAreRefused) {
  CTestProvider provider;
  base_->setDataProvider(&provider);
  CAudioInterfaceClient* client = addClient("a");
  drain();
  auto state = [](const CAudioInterfaceClient* c) {
    return std::make_tuple(c->internalChannelCount, c->groupCount, c->inputChannelCount, c->outputChannelCount,
                           c->sidechainChannelCount, c->sampleRate);
  };
  const auto before = state(client);
  auto* connector =
      dynamic_cast<CParamInterfaceBaseConnector*>(instance_->findObject(CString("interface-base-connector")));
  ASSERT_NE(connector, nullptr);
  auto update = [](const char* event, std::vector<u32> fields, std::optional<f64> rate) {
    auto message = std::make_unique<CParamInterfaceMessageWriter>(event);
    for (u32 field : fields)
      message->writeU32(field);
    if (rate)
      CParamInterfaceMessageWriter::logWriteError(message->stream().writeLE(*rate));
    return message;
  };
  struct Case {
    const char* event;
    std::vector<u32> fields;
    std::optional<f64> rate;
    const char* error;
  };
  const std::optional<f64> none;
  const Case cases[] = {
      {"update-internal-channel-count", {0}, none, "The internal channel count 0 lies outside 1 to 16."},
      {"update-internal-channel-count", {17}, none, "The internal channel count 17 lies outside 1 to 16."},
      {"update-group-count", {9}, none, "The group count 9 lies outside 1 to 8."},
      {"update-io-channel-counts", {2, 0xFFFFFFFFu, 0}, none, "The channel count 4294967295 lies outside 0 to 16."},
      {"update-sample-rate", {200}, 0.0, "Invalid sample rate 0.000000."},
      {"update-sample-rate", {200}, -48000.0, "Invalid sample rate -48000.000000."},
      {"update-sample-rate", {200}, HUGE_VAL, "Invalid sample rate inf."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    CError* error = runOn(*client, *update(c.event, c.fields, c.rate));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->lines()[0].toStdString(), c.error);
    destroyError(error);
    EXPECT_EQ(state(client), before);
  }

  // The base refuses a display rate the exchange never sends and an export
  // slot the process does not have; nothing is answered or counted.
  CParamInterfaceMessageWriter slow("request-viz-data");
  slow.writeU32(0);
  CParamInterfaceMessageWriter::logWriteError(slow.stream().writeLE(0.5));
  CByteBuffer bytes;
  slow.finish(bytes);
  CParamInterfaceEvent rate(bytes.data(), bytes.size());
  CError* error = connector->processClientData(rate);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->lines()[0].toStdString(), "Invalid display rate 0.500000.");
  destroyError(error);
  CParamInterfaceMessageWriter far("listen-viz");
  far.writeU32(48);
  far.writeString(CString("m"));
  far.writeU32(7);
  far.finish(bytes);
  CParamInterfaceEvent slot(bytes.data(), bytes.size());
  error = connector->processClientData(slot);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->lines()[0].toStdString(), "Invalid export slot 48.");
  destroyError(error);
  EXPECT_EQ(base_->getVizListenCount(), 0);
  drain();
  EXPECT_EQ(state(client), before);
}

TEST_F(CAudioLinkTest, GroupNamesFollowTheTextParameter) {
  CObject* audio = CObject::getSharedTreeRoot()->findObject(CString("audio"));
  ASSERT_NE(audio, nullptr);
  EXPECT_EQ(collectortest::initWith(collectortest::addChild<CObject>(audio, "audio:cvt-text", "text"), {}), "");
  const auto info = collectortest::makeInfo(
      collectortest::CDecl{"group-names", "shared::audio.text", 0.0, 0.0, "Kick,Snare", kAudioParamString});
  CAudioParam* param = params_->getParam(CString("plugin.modMain.io-params.group-names"));
  param->setInfo(info.get(), nullptr, CAudioParamChangeContext{});

  CAudioInterfaceClient* plain = addClient("a");
  CAudioInterfaceClient* named =
      addClient("b", "audio:interface-client", {{"group-names-param", "plugin.modMain.io-params.group-names"}});
  EXPECT_EQ(named->getGroupName(1), CString("2")); // nothing sent yet
  drain();
  EXPECT_EQ(plain->getGroupName(0), CString("1"));
  // Its values, else the group's default, else the first default.
  EXPECT_EQ(named->getGroupName(0), CString("Kick"));
  EXPECT_EQ(named->getGroupName(1), CString("Snare"));
  EXPECT_EQ(named->getGroupName(5), CString("Kick"));

  param->setString(0, 1, CString("Toms"), nullptr, nullptr, CAudioParamChangeContext{});
  drain();
  EXPECT_EQ(named->getGroupName(1), CString("Toms"));

  // A change of another layout is ignored.
  CParamInterfaceMessageWriter floats("update-param");
  floats.writeU32((named->getClientId() << 16) + 1);
  const std::vector<f64> values{7.0, 8.0};
  CAudioParamChange change = collectortest::floatChange(0, 0, values, true);
  ASSERT_EQ(CAudioParamStorage::writeValues(change, floats.stream()), nullptr);
  ASSERT_EQ(runOn(*named, floats), nullptr);
  EXPECT_EQ(named->getGroupName(1), CString("Toms"));
  // The declaration withdrawn (same listen): back to the numbers.
  CParamInterfaceMessageWriter none("update-param-info");
  none.writeU32((named->getClientId() << 16) + 1);
  none.writeU32(0);
  none.writeU32(0);
  ASSERT_EQ(runOn(*named, none), nullptr);
  EXPECT_EQ(named->getGroupName(1), CString("2"));
}

TEST_F(CAudioLinkTest, StartStopClearAndSlotNamesReachTheProcessor) {
  CAudioInterfaceClient* client = addClient("a");
  drain();
  base_->sendStartViz(-1); // dropped: no processor yet
  drain();
  CProcessorProbe probe;
  client->setVizProcessor(&probe);
  base_->sendStartViz(-1);
  base_->sendStopViz(0);
  base_->sendClearClient();
  client->requestExportSlotNames();
  drain();
  EXPECT_EQ(probe.calls, (std::vector<std::string>{"start", "stop", "clear", "names 0"}));
  client->setVizProcessor(nullptr);
}

TEST_F(CAudioLinkTest, ListeningSwitchesTheModuleAtTheNextBlockAndDataArrives) {
  addClient("a");
  CAudioInterfaceClient* client = addClient("b");
  drain();
  CProcessorProbe probe;
  client->setVizProcessor(&probe);
  const u32 first = client->listenViz(CAudioInterfaceClient::kOwnData, CString("plugin.modMeterIn"));
  EXPECT_EQ(first, (1u << 16) + 1);
  EXPECT_EQ(client->listenViz(CAudioInterfaceClient::kOwnData, CString("plugin.modMeterIn")), (1u << 16) + 2);
  auto* entry = viz_->acquireVizEntry(CString("plugin.modMeterIn"));
  EXPECT_EQ(entry->listeners.load(), 0);
  viz_->applyListenChanges(); // the next block start
  EXPECT_EQ(entry->listeners.load(), 2);
  EXPECT_EQ(params_->getParam(CString("plugin.modMeterIn-enable"))->getValues().getGroupValues(0)[0], 1.0);

  // A repeated listen id counts once; an unknown unlisten is ignored.
  CParamInterfaceMessageWriter again("listen-viz");
  again.writeU32(CAudioInterfaceBase::kOwnData);
  again.writeString(CString("plugin.modMeterIn"));
  again.writeU32(first);
  CByteBuffer bytes;
  again.finish(bytes);
  EXPECT_TRUE(client->getConnector()->send(bytes));
  client->unlistenViz(12345);
  EXPECT_EQ(base_->getVizListenCount(), 2);

  auto* meter = new CAudioVizDataMeter;
  meter->level = 0.5;
  viz_->postVizData(entry, meter);
  client->requestVizData(40.0);
  drain();
  EXPECT_EQ(probe.calls, (std::vector<std::string>{"data"}));
  EXPECT_EQ(probe.levels, (std::vector<f64>{0.5}));
  {
    CSpinLockGuard guard(env_->getLock());
    EXPECT_EQ(env_->getRequestedDisplayRate(), 40.0);
  }

  // Releasing the editor gives the listens back; the module is switched off
  // at the next block.
  client->setVizProcessor(nullptr);
  editor_->releaseObject();
  editor_ = nullptr;
  viz_->applyListenChanges();
  EXPECT_EQ(entry->listeners.load(), 0);
  EXPECT_EQ(params_->getParam(CString("plugin.modMeterIn-enable"))->getValues().getGroupValues(0)[0], 0.0);
}

TEST_F(CAudioLinkTest, ReleasingTheBaseGivesItsListensBack) {
  CAudioInterfaceClient* client = addClient("a");
  client->listenViz(CAudioInterfaceClient::kOwnData, CString("m"));
  auto* entry = viz_->acquireVizEntry(CString("m"));
  viz_->applyListenChanges();
  EXPECT_EQ(entry->listeners.load(), 1);
  base_->releaseObject();
  base_ = nullptr;
  viz_->applyListenChanges();
  EXPECT_EQ(entry->listeners.load(), 0);
}

// The audio thread posts while the user-interface side holds every lock it
// has (connector, base, undo history, client) for a long time: posting and
// the block start's listener import finish without waiting.
class CAudioLinkThreads : public CAudioLinkTest {};

TEST_F(CAudioLinkThreads, PostingNeverWaitsForTheUserInterfaceSide) {
  CAudioInterfaceClient* client = addClient("a");
  client->listenViz(CAudioInterfaceClient::kOwnData, CString("m"));
  auto* entry = viz_->acquireVizEntry(CString("m"));
  viz_->applyListenChanges();
  std::atomic<int> posted{0};
  {
    const std::lock_guard<std::recursive_mutex> a(base_->getBaseMutex());
    const std::lock_guard<std::recursive_mutex> b(base_->getHistoryMutex());
    const std::lock_guard<std::recursive_mutex> c(client->getClientMutex());
    std::thread audio([&] {
      for (int i = 0; i < 2000; ++i) {
        viz_->applyListenChanges();
        auto* meter = new CAudioVizDataMeter;
        meter->level = i;
        viz_->postVizData(entry, meter);
        posted.fetch_add(1);
      }
    });
    audio.join(); // would never return if posting waited for a lock held here
  }
  EXPECT_EQ(posted.load(), 2000);
  CProcessorProbe probe;
  client->setVizProcessor(&probe);
  client->requestVizData(30.0);
  drain();
  EXPECT_EQ(probe.levels.size(), 1024u);
  client->setVizProcessor(nullptr);
}

} // namespace
} // namespace kel
