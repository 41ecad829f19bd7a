#pragma once
// CAudioInterfaceClient ("audio:interface-client"): the user-interface end of
// an instance's link: the parameter link's client with the instance's channel
// counts and sample rate (as last sent by the audio side), visualisation
// subscriptions and requests, and the hand-over of visualisation messages to
// the editor's visualisation processor.
//
// Updates (audio side -> client), after the parameter link's:
//   "start-viz", "stop-viz", "clear-client", "viz-data", "export-slot-names"
//        to the visualisation processor; dropped without one
//   "update-internal-channel-count", "update-group-count",
//   "update-io-channel-counts", "update-sample-rate"
//        stored, then the local event of the same name to this client's
//        listeners; a sample rate with a sequence number below the last
//        accepted one is ignored
//   "import-channel-labels" (run by the views) sends the request on.
// With the attribute "group-names-param" the client listens to that text
// parameter (one element per channel group) and keeps its declaration and
// values as the audio side last sent them; getGroupName reads them.
// Until the first replies the fields hold 2 internal channels, 2 groups,
// 2 inputs, 2 outputs, no side-chain and 44100 Hz.
//
// Threads: the user-interface thread only (inside the connector's drain for
// updates).

#include "Audio/Params/CAudioParamInfo.h"
#include "Audio/Params/CAudioParamStorage.h"
#include "Core/Tree/CCheckedObject.h"
#include "Core/CError.h"
#include "Core/IO/CInputStream.h"
#include "Core/CTreeMap.h"
#include "Other/Link/CParamInterfaceClient.h"

namespace kel {

// Implemented by the visualisation exchange.
class CAudioInterfaceVizProcessor : public CCheckedObject {
public:
  virtual void onStartViz() = 0;
  virtual void onStopViz() = 0;
  virtual void onClearClient() = 0;
  [[nodiscard]] virtual CError* onVizData(CInputStream& in) = 0;
  [[nodiscard]] virtual CError* onExportSlotNames(CInputStream& in) = 0;
};

class CAudioInterfaceClient : public CParamInterfaceClient {
public:
  static constexpr u32 kOwnData = 0xFFFFFFFFu;

  CAudioInterfaceClient() = default;
  ~CAudioInterfaceClient() override;

  // The parameter client's events, then the eleven of this class.
  static void registerClassInfo(CObjectClassInfo* info);

  //==== overrides
  // The parameter client's init, the defaults, then the four requests.
  [[nodiscard]] CError* init() override;
  // "unlisten-viz" for every subscription (records kept), then the base's release.
  void onRelease() override;

  //==== handlers
  [[nodiscard]] virtual CError* onClearClient();
  [[nodiscard]] virtual CError* onStartViz();
  [[nodiscard]] virtual CError* onStopViz();
  [[nodiscard]] virtual CError* onUpdateInternalChannelCount();
  [[nodiscard]] virtual CError* onUpdateGroupCount();
  [[nodiscard]] virtual CError* onUpdateIOChannelCounts();
  [[nodiscard]] virtual CError* onUpdateSampleRate();
  [[nodiscard]] virtual CError* onVizData();
  [[nodiscard]] virtual CError* onExportSlotNames();
  [[nodiscard]] virtual CError* onImportChannelLabels();

  //==== operations
  // (client id << 16) + counter + 1; sends "listen-viz".
  u32 listenViz(u32 exportSlot, const CString& name);
  void unlistenViz(u32 listenId);
  void requestVizData(f64 rate);
  void requestExportSlotNames();
  void requestInternalChannelCount();
  void requestGroupCount();
  void requestIOChannelCounts();
  void requestSampleRate();
  // The display name of a channel group: the group-names parameter's text of
  // the group (its value, else its default) through the parameter's
  // converter; the group's number from 1 while no declaration was sent.
  CString getGroupName(i32 group) const;

  void setVizProcessor(CAudioInterfaceVizProcessor* processor) noexcept { vizProcessor_ = processor; }
  CAudioInterfaceVizProcessor* getVizProcessor() const noexcept { return vizProcessor_; }

  //==== state
  u32 internalChannelCount = 2;
  u32 groupCount = 2;
  u32 inputChannelCount = 2;
  u32 outputChannelCount = 2;
  u32 sidechainChannelCount = 0;
  f64 sampleRate = 44100.0;
  i32 getVizListenCount() const noexcept { return vizListens_.count(); }

  // Keeps the group-names parameter's declaration and values.
  class CGroupNamesParamListener : public CParamInterfaceParamListener {
  public:
    explicit CGroupNamesParamListener(CAudioInterfaceClient* owner = nullptr) noexcept : owner_(owner) {}
    void setOwner(CAudioInterfaceClient* owner) noexcept { owner_ = owner; }
    [[nodiscard]] CError* onParamInfo(CInputStream& in) override;
    void onParamValues(const CAudioParamChange& change) override;

  private:
    CAudioInterfaceClient* owner_ = nullptr;
  };

private:
  struct CVizListen {
    u32 exportSlot = kOwnData;
    CString name;
  };
  // A request of the client id alone.
  void sendRequest(const char* event);
  [[nodiscard]] CError* notifyLocal(const char* event);

  u32 vizCounter_ = 0;
  u32 sampleRateSequence_ = 0;
  CTreeMap<u32, CVizListen> vizListens_;
  CAudioInterfaceVizProcessor* vizProcessor_ = nullptr; // not owned
  CAudioParamInfo* groupNamesInfo_ = nullptr;           // owned; null until sent
  CAudioParamStorage groupNamesValues_;
  CGroupNamesParamListener groupNamesListener_;
  u32 groupNamesListenId_ = kNoId;
};

} // namespace kel
