// libFuzzer target for the parameter link's messages: arbitrary bytes run as
// a client command on an instance's interface base, or as a base update on an
// interface client, as the connectors run them.
//
// Byte 0 chooses the side (bit 0: 0 the base, 1 the client); the rest is the
// message. The instance (collector, a master and a plain registry) is built
// from the registry tests' declarations; its client holds parameter listen 1
// (gain) and registry listens 1 (master) and 2 (io), so messages naming those
// ids reach the handlers' deeper fields. Its same-process connector has no
// timer: the target takes the queued updates and runs them itself. Each run must hold:
//   - nothing crashes or reads outside the message, whatever it claims;
//   - the replies a command queued run on the client as well;
//   - afterwards the link still works: a fresh listen is answered, and a change
//     sent by the client reaches the parameter and comes back as an update.

#include "Audio/Graph/CAudioDeclCreatorTable.h"
#include "Audio/Params/CAudioParamCollector.h"
#include "Audio/Params/CAudioParamInfo.h"
#include "Audio/Params/CAudioParamRegistry.h"
#include "Audio/Converters/CAudioConverterCreatorTable.h"
#include "Core/System/CAppData.h"
#include "Core/System/CApplication.h"
#include "Core/Tree/CEventListenerRegistry.h"
#include "Core/Tree/CObjectLookup.h"
#include "Core/IO/CResourceMap.h"
#include "Other/Link/CParamInterface.h"
#include "Other/Link/CParamInterfaceBase.h"
#include "Other/Link/CParamInterfaceClient.h"
#include "Other/Link/CParamInterfaceUni.h"
#include "../FuzzRegistrySupport.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace kel {
// The shared declarations of the registry tests, compiled and embedded by the build.
extern const CEmbeddedResource gFuzzParamInterfaceDocuments[];
} // namespace kel

namespace {

using namespace kel;

using fuzzsupport::addStaged;
using fuzzsupport::Attrs;
using fuzzsupport::check;

// Counts the values the client hears.
class CFuzzParamListener : public CParamInterfaceParamListener {
public:
  CError* onParamInfo(CInputStream& in) override {
    u32 hasInfo = 0;
    KEL_TRY(in.readLE(hasInfo));
    if (hasInfo != 0) {
      CAudioParamInfo info;
      KEL_TRY(info.load(in));
    }
    return nullptr;
  }
  void onParamValues(const CAudioParamChange& change) override {
    ++heard;
    last = change.count > 0 && change.elementSize > 0 && change.dataType == kAudioParamFloat ? change.values[0] : 0.0;
  }
  int heard = 0;
  f64 last = 0.0;
};

class CFuzzRegistryListener : public CParamInterfaceRegistryListener {
public:
  void onListening() override {}
};

const CCreatorEntry kFuzzCreators[] = {
    {"fuzz-link:interface-base", &createObjectOf<CParamInterfaceBase>, &CParamInterfaceBase::registerClassInfo},
    {"fuzz-link:interface-client", &createObjectOf<CParamInterfaceClient>, &CParamInterfaceClient::registerClassInfo},
    {"", nullptr, nullptr},
};

void prepareProcess() {
  static const bool done = [] {
    fuzzsupport::prepareRegistryProcess({kParamInterfaceCreatorTable, kFuzzCreators}, gFuzzParamInterfaceDocuments,
                                        "kel-fuzz-param-interface");
    return true;
  }();
  (void)done;
}

struct CLink {
  CObject* instance = nullptr;
  CObject* editor = nullptr;
  CAudioParamCollector* collector = nullptr;
  CParamInterfaceBaseConnector* baseConnector = nullptr;
  CParamInterfaceClient* client = nullptr;
  CFuzzParamListener gain;
  CFuzzRegistryListener registries;

  CLink() {
    instance = CObject::create();
    instance->makeTreeRoot(new CEventListenerRegistry());
    addStaged(instance, "audio:audio-env", "audio-env", {});
    collector = static_cast<CAudioParamCollector*>(
        addStaged(instance, "audio:param-collector", "param-collector", {{"env", "^audio-env"}}));
    baseConnector = static_cast<CParamInterfaceBaseConnector*>(
        addStaged(instance, "other:param-interface-base-connector-uni", "interface-base-connector", {}));
    addStaged(instance, "fuzz-link:interface-base", "interface-base",
              {{"base-connector", "^interface-base-connector"},
               {"undo-count-max", "8"},
               {"param-collector", "^param-collector"}});
    const Attrs common = {{"param-collector", "^param-collector"},
                          {"param-undo", "^interface-base"},
                          {"def-name-remap", "plugin=audio"}};
    auto make = [&](const char* name, Attrs attrs) {
      attrs.insert(attrs.end(), common.begin(), common.end());
      addStaged(instance, "audio:param-registry", name, attrs);
    };
    make("param-registry", {{"id", "TRMB"},
                            {"hierarchy", "plugin.modMain"},
                            {"preset-name-param", "plugin.modMain.preset-name"},
                            {"is-master", "true"}});
    make("param-registry-io", {{"id", "KLIO"}, {"hierarchy", "plugin.modMain.io"}});
    for (const char* name : {"gain", "freq", "persist", "preset-name", "instance-name", "io.sidechain"})
      collector->getParam(CString((std::string("plugin.modMain.") + name).c_str()));
    collector->bindRegistries();
    collector->processQueue();

    editor = CObject::create();
    editor->makeTreeRoot(new CEventListenerRegistry());
    check(editor->setAttrPointer(CString("BaseConnectorRootPtr"), instance) == nullptr);
    // The same-process connector without a timer: deliver() drains it here.
    addStaged(editor, "other:param-interface-client-connector-uni", "connector",
              {{"base-connector", "interface-base-connector"}});
    client = static_cast<CParamInterfaceClient*>(
        addStaged(editor, "fuzz-link:interface-client", "client", {{"client-connector", "^connector"}}));
    u32 id = 0;
    check(client->listenParam(CString("plugin.modMain.gain"), &gain, id) == nullptr && id == 1);
    check(client->listenRegistry(CString("param-registry"), &registries, id) == nullptr && id == 1);
    check(client->listenRegistry(CString("param-registry-io"), &registries, id) == nullptr && id == 2);
    deliver();
  }
  ~CLink() {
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

  // The link still carries a change both ways. The message may have ended
  // the gain listen, or taken the client's next listen id for a listen of its
  // own (the base then keeps that one); one message takes at most one id, so
  // the second fresh listen is the client's own.
  const f64 value[] = {-12.25};
  CAudioParamChange change;
  change.count = 1;
  change.elementSize = 1;
  change.values = value;
  bool carried = false;
  for (int attempt = 0; attempt < 2 && !carried; ++attempt) {
    u32 id = 0;
    check(link.client->listenParam(CString("plugin.modMain.gain"), &link.gain, id) == nullptr);
    link.gain.heard = 0;
    link.deliver();
    if (link.gain.heard == 0)
      continue;
    link.client->changeParam(id, change, CParamInterfaceClient::kNoId);
    link.gain.heard = 0;
    link.deliver();
    carried = link.gain.heard > 0 && link.gain.last == -12.25;
    check(carried);
  }
  check(carried);
  return 0;
}
