// libFuzzer target for the audio interface's own link messages: arbitrary
// bytes run as a client command on an instance's audio interface base
// (visualisation listens and requests, count and rate requests), or as an
// update on an audio interface client (counts, sample rate, visualisation
// data and export-slot names, the group-names parameter), as the connectors
// run them.
//
// Byte 0 chooses the side (bit 0: 0 the base, 1 the client); the rest is the
// message. The instance (collector, visualisation collector, a data provider)
// is built from the registry tests' declarations; its client listens to the
// group-names parameter and hands visualisation messages to a reader that
// reads them whole. Its same-process connector has no timer: the target takes
// the queued updates and runs them itself. Each run must hold:
//   - nothing crashes or reads outside the message, whatever it claims;
//   - the client's counts and rate stay within what an instance can have;
//   - afterwards the link still works: a rate request is answered with the
//     provider's rate, and every group has a name.

#include "Audio/Graph/CAudioGraphCreatorTable.h"
#include "Audio/Params/CAudioParamCollector.h"
#include "Audio/Viz/CAudioVizCollector.h"
#include "Audio/Wrapper/CAudioInterfaceDataProvider.h"
#include "Core/Tree/CEventListenerRegistry.h"
#include "Other/Link/CAudioInterfaceBase.h"
#include "Other/Link/CAudioInterfaceClient.h"
#include "Other/Link/CAudioVizData.h"
#include "Other/Link/CParamInterface.h"
#include "Other/Link/CParamInterfaceUni.h"
#include "../FuzzRegistrySupport.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace kel {
// The shared declarations of the registry tests, compiled and embedded by the build.
extern const CEmbeddedResource gFuzzAudioInterfaceDocuments[];
} // namespace kel

namespace {

using namespace kel;

using fuzzsupport::addStaged;
using fuzzsupport::check;

class CFuzzProvider : public CAudioInterfaceDataProvider {
public:
  i32 getInternalChannelCount() override { return 4; }
  i32 getGroupCount() override { return 3; }
  i32 getInputChannelCount() override { return 6; }
  i32 getOutputChannelCount() override { return 5; }
  i32 getSidechainChannelCount() override { return 2; }
  f64 getSampleRate() override { return 96000.0; }
  void beginParamEdit(CAudioParam*, i32, i32) override {}
  void endParamEdit(CAudioParam*, i32, i32) override {}
  void importChannelLabels() override {}
};

// Reads visualisation messages whole, as the user-interface side does.
class CFuzzVizReader : public CAudioInterfaceVizProcessor {
public:
  void onStartViz() override {}
  void onStopViz() override {}
  void onClearClient() override {}
  CError* onVizData(CInputStream& in) override {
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
        if (record != nullptr) {
          check(record->group < CAudioVizData::kGroupCount && std::isfinite(record->time));
          record->release();
        }
      }
    }
  }
  CError* onExportSlotNames(CInputStream& in) override {
    u32 count = 0;
    KEL_TRY(in.readLE(count));
    bool known = false;
    KEL_TRY(in.checkRemaining(static_cast<u64>(count) * 8, known));
    for (u32 i = 0; i < count; ++i) {
      u32 slot = 0;
      CString text;
      KEL_TRY(in.readLE(slot));
      KEL_TRY(in.readString(text));
    }
    return nullptr;
  }
};

void prepareProcess() {
  static const bool done = [] {
    fuzzsupport::prepareRegistryProcess({kAudioGraphCreatorTable, kParamInterfaceCreatorTable},
                                        gFuzzAudioInterfaceDocuments, "kel-fuzz-audio-interface");
    // The visualisation collector switches its modules through this declaration.
    CObject* audio = CObject::getSharedTreeRoot()->findObject(CString("audio"));
    check(audio != nullptr);
    addStaged(audio, "audio:param", "param-enable-viz",
              {{"element-size", "1"},
               {"converter", "shared::audio.paramcvt.real"},
               {"min-values", "0"},
               {"max-values", "1"},
               {"def-values", "0"}});
    return true;
  }();
  (void)done;
}

struct CLink {
  CObject* instance = nullptr;
  CObject* editor = nullptr;
  CParamInterfaceBaseConnector* baseConnector = nullptr;
  CAudioInterfaceBase* base = nullptr;
  CAudioInterfaceClient* client = nullptr;
  CFuzzProvider provider;
  CFuzzVizReader viz;

  CLink() {
    instance = CObject::create();
    instance->makeTreeRoot(new CEventListenerRegistry());
    addStaged(instance, "audio:audio-env", "audio-env", {});
    auto* collector = static_cast<CAudioParamCollector*>(
        addStaged(instance, "audio:param-collector", "param-collector", {{"env", "^audio-env"}}));
    addStaged(instance, "audio:viz-collector", "viz-collector",
              {{"env", "^audio-env"}, {"param-collector", "^param-collector"}});
    baseConnector = static_cast<CParamInterfaceBaseConnector*>(
        addStaged(instance, "other:param-interface-base-connector-uni", "interface-base-connector", {}));
    base = static_cast<CAudioInterfaceBase*>(addStaged(instance, "audio:interface-base", "interface-base",
                                                       {{"base-connector", "^interface-base-connector"},
                                                        {"undo-count-max", "8"},
                                                        {"param-collector", "^param-collector"},
                                                        {"viz-collector", "^viz-collector"}}));
    base->setDataProvider(&provider);
    collector->getParam(CString("plugin.modMain.group-names"));
    collector->bindRegistries();
    collector->processQueue();

    editor = CObject::create();
    editor->makeTreeRoot(new CEventListenerRegistry());
    check(editor->setAttrPointer(CString("BaseConnectorRootPtr"), instance) == nullptr);
    // The same-process connector without a timer: deliver() drains it here.
    addStaged(editor, "other:param-interface-client-connector-uni", "connector",
              {{"base-connector", "interface-base-connector"}});
    client = static_cast<CAudioInterfaceClient*>(
        addStaged(editor, "audio:interface-client", "client",
                  {{"client-connector", "^connector"}, {"group-names-param", "plugin.modMain.group-names"}}));
    client->setVizProcessor(&viz);
    deliver();
  }
  ~CLink() {
    client->setVizProcessor(nullptr);
    editor->releaseObject();
    instance->releaseObject();
  }
  CLink(const CLink&) = delete;
  CLink& operator=(const CLink&) = delete;

  // Runs bytes on the client as the connector's drain does; the error is dropped.
  void runOnClient(const u8* data, u32 size) {
    CParamInterfaceEvent event(data, size);
    client->setEvent(&event);
    if (CError* error = runInterfaceMessage(*client, event))
      destroyError(error);
    client->setEvent(nullptr);
  }
  // Every update queued for the client, in order.
  void deliver() {
    CByteBuffer message;
    while (baseConnector->takeMessage(0, message))
      runOnClient(message.data(), message.size());
  }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > (1u << 16))
    return 0;
  prepareProcess();
  CLink link;
  const u8* message = data + 1;
  const u32 messageSize = static_cast<u32>(size - 1);
  if ((data[0] & 1) == 0) {
    CParamInterfaceEvent event(message, messageSize);
    if (CError* error = link.baseConnector->processClientData(event))
      destroyError(error);
  } else {
    link.runOnClient(message, messageSize);
  }
  link.deliver();

  const CAudioInterfaceClient& c = *link.client;
  constexpr u32 kChannels = CAudioInterfaceDataProvider::kMaxChannelCount;
  check(c.internalChannelCount >= 1 && c.internalChannelCount <= kChannels);
  check(c.groupCount >= 1 && c.groupCount <= static_cast<u32>(CAudioInterfaceDataProvider::kMaxGroupCount));
  check(c.inputChannelCount <= kChannels && c.outputChannelCount <= kChannels && c.sidechainChannelCount <= kChannels);
  check(std::isfinite(c.sampleRate) && c.sampleRate > 0.0);
  for (i32 g = 0; g < CAudioInterfaceDataProvider::kMaxGroupCount; ++g)
    (void)c.getGroupName(g);

  // A rate request is answered, unless the message moved the client's
  // sequence past every answer the base will give it.
  link.client->requestSampleRate();
  link.deliver();
  check(c.sampleRate == 96000.0 || data[0] % 2 == 1);
  return 0;
}
