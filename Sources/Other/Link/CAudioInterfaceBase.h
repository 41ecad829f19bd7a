#pragma once
// CAudioInterfaceBase ("audio:interface-base"): the audio-side end of the link
// between one plug-in instance and its user interfaces: the parameter link's
// base with what only an instance has. It answers the questions about channel
// counts and the sample rate from its data provider (the wrapper), tells the
// user interfaces when processing starts and stops, subscribes them to
// visualisation data and hands that data over on request, and passes edit
// gestures on to the host side. Attribute "viz-collector" (required) names
// the instance's visualisation collector.
//
// Commands (client -> base), after the parameter link's:
//   "listen-viz"                     u32 export slot (0xFFFFFFFF own data),
//                                    string visualisation name, u32 listen id
//   "unlisten-viz"                   u32 listen id
//   "request-viz-data"               u32 client id, f64 display rate
//   "request-export-slot-names", "request-internal-channel-count",
//   "request-group-count", "request-io-channel-counts",
//   "request-sample-rate"            u32 client id
//   "import-channel-labels"          none
// Updates (base -> client):
//   "clear-client", "start-viz", "stop-viz"   none
//   "update-internal-channel-count"  u32 (1 without a provider)
//   "update-group-count"             u32 (1)
//   "update-io-channel-counts"       u32 in, u32 out, u32 side-chain (1, 1, 0)
//   "update-sample-rate"             u32 sequence number, f64 rate (44100)
//   "viz-data"                       the collector's payload
//   "export-slot-names"              u32 count, count x {u32 slot, string}
//
// Threads: commands on the user-interface thread under the connector's and
// the base mutex, the listens under the undo mutex. The senders may run on
// the audio thread: they take no mutex (sendSampleRate takes the base mutex
// and is called from the main thread only) and the connector queues under a
// spin lock.

#include "Audio/Wrapper/CAudioInterfaceDataProvider.h"
#include "Audio/Wrapper/CAudioInterfaceLink.h"
#include "Audio/Viz/CAudioVizCollector.h"
#include "Core/System/CUpdateNotifier.h"
#include "Other/Link/CParamInterfaceBase.h"

#include <atomic>

namespace kel {

class CAudioInterfaceBase : public CParamInterfaceBase, public CAudioInterfaceLink {
public:
  static constexpr u32 kOwnData = 0xFFFFFFFFu;
  // Display rates a "request-viz-data" may carry, in frames per second: the
  // range the visualisation exchange measures its timer in.
  static constexpr f64 kMinDisplayRate = 1.0;
  static constexpr f64 kMaxDisplayRate = 144.0;

  // Sends "export-slot-names" to every client when the collector's slot
  // names change.
  class CExportSlotNameListener : public COwnedUpdateListener<CAudioInterfaceBase> {
  public:
    using COwnedUpdateListener::COwnedUpdateListener;
    void update(const CUpdateRecord* record) override;
  };

  CAudioInterfaceBase() = default;
  ~CAudioInterfaceBase() override;

  // The parameter link's commands, then the nine of this class.
  static void registerClassInfo(CObjectClassInfo* info);

  //==== overrides
  [[nodiscard]] CError* init() override;
  // Gives the collector its listener counts back, then the base's release.
  void onRelease() override;
  void beginParamEdit(CAudioParam* param, i32 group, i32 element) override;
  void endParamEdit(CAudioParam* param, i32 group, i32 element) override;

  //==== command handlers
  [[nodiscard]] virtual CError* onListenViz();
  [[nodiscard]] virtual CError* onUnlistenViz();
  [[nodiscard]] virtual CError* onRequestVizData();
  [[nodiscard]] virtual CError* onRequestExportSlotNames();
  [[nodiscard]] virtual CError* onRequestInternalChannelCount();
  [[nodiscard]] virtual CError* onRequestGroupCount();
  [[nodiscard]] virtual CError* onRequestIOChannelCounts();
  [[nodiscard]] virtual CError* onRequestSampleRate();
  [[nodiscard]] virtual CError* onImportChannelLabels();

  //==== CAudioInterfaceLink
  void setDataProvider(CAudioInterfaceDataProvider* provider) override;
  void sendStartViz(i32 clientId) override;
  void sendStopViz(i32 clientId) override;
  void sendClearClient() override;
  void sendIOChannelCounts(i32 clientId) override;
  void sendSampleRate(i32 clientId) override;

  //==== other senders
  void sendInternalChannelCount(i32 clientId);
  void sendGroupCount(i32 clientId);
  void sendExportSlotNames(i32 clientId);

  CAudioVizCollector* getVizCollector() const noexcept { return vizCollector_; }
  i32 getVizListenCount();

private:
  struct CVizListen {
    u32 exportSlot = kOwnData;
    CAudioVizCollector::CVizEntry* entry = nullptr; // own data only
    CString name;                                   // export slots only
  };
  void sendEmpty(i32 clientId, const char* event);
  // Undoes a listen's count at the collector.
  void unlistenAtCollector(const CVizListen& listen);

  std::atomic<CAudioInterfaceDataProvider*> provider_{nullptr};
  CAudioVizCollector* vizCollector_ = nullptr;
  CTreeMap<i32, CVizListen> vizListens_; // undo mutex
  CExportSlotNameListener* exportSlotNameListener_ = nullptr;
};

} // namespace kel
