#pragma once
// CAudioWrapper: one plug-in instance, independent of the host's plug-in
// format. The host binding derives from it, forwards the host's calls and
// implements the few operations that reach the host (marked "host side").
//
//   set-up       init builds the instance tree from the shared template named
//                by "plugin-tag" of "shared::audio", finds the instance objects,
//                binds the host-information and routing parameters, creates
//                the main and the output process ("shared::audio.modMain",
//                "shared::audio.modOutput") and wires host input -> main ->
//                output; completeInit makes the instance ready (program-change
//                listener, registries bound, one start/stop of processing)
//   audio        the binding describes a block (counts, formats, side-chain,
//                timed host events) and calls processBlock, which cuts it
//                into sub-blocks of at most 512 samples at the events'
//                offsets (CAudioWrapperBlock.cpp)
//   routing      configureRouting adapts the routing parameters to the host's
//                channel layout while they still hold an automatic
//                configuration; importChannelLabels copies the host's channel
//                names on the user's request (CAudioWrapperRouting.cpp)
//   state        getState / setState: the master registry's current preset as
//                one compressed record 'aprs' (CAudioWrapperState.cpp)
//   host info    offline, tempo, track name, oversampling mode, edit
//                gestures and the editor size (CAudioWrapperHost.cpp)
//
// Lifecycle: constructed -> init (no error) -> completeInit (ready) ->
// destroyed. Notifications towards the host (edit gestures, program changes,
// window size, latency) are dropped before ready, and a program change the
// host made itself (its program selection, its state) is not announced back.
//
// Ownership: the wrapper owns the instance root (and so the tree), the main
// and output processes, the kernel engine context, the window-size listener
// and the label snapshots; parameters and tree objects are the tree's.
//
// Threads: set-up, channel counts, state, routing, editor size and
// destruction on the host's main thread; processBlock, the block's buffers
// and formats, setOffline and setHostTempo on the audio thread; start/stop
// from either. The audio thread takes only the environment's spin lock; the
// recursive mutex guards routing and the label lists on the main thread, and
// the labels are an immutable snapshot replaced whole (see setChannelLabels).

#include "Audio/Graph/CAudioDenormalNoise.h"
#include "Audio/Params/CAudioExtParam.h"
#include "Audio/Graph/CAudioInstanceContext.h"
#include "Audio/Wrapper/CAudioInterfaceDataProvider.h"
#include "Audio/Params/CAudioParamRegistry.h"
#include "Core/CError.h"
#include "Core/IO/CInputStream.h"
#include "Core/IO/COutputStream.h"
#include "Core/CSmallArray.h"
#include "Core/CString.h"
#include "Core/CStringList.h"
#include "Core/System/CUpdateNotifier.h"
#include "Core/KelTypes.h"

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

namespace kel {

class CAudioBufferPool;
class CAudioCCTable;
class CAudioEnv;
class CAudioExtParamList;
class CAudioParam;
class CAudioParamCollector;
class CAudioParamUndo;
class CAudioInterfaceLink;
class CAudioVizCollector;
class CAudioProcessBase;
class CAudioProcessLink;
class CAudioProcessPort;
class CModOutput;
class CObject;
class CTALVOContext;

// One timed host event of the coming block.
struct CAudioHostEvent {
  static constexpr i32 kGeneric = 0;
  static constexpr i32 kParamChange = 1;
  i32 offset = 0; // sample offset in the block
  i32 kind = kGeneric;
  i32 index = 0;    // parameter change: external parameter index
  f64 value = 0.0;  // parameter change: normalised value 0...1
  // Place in the host's order, given when the wrapper queues the event:
  // events of one offset apply in this order.
  i32 arrival = 0;
};

class CAudioWrapper : public CAudioExtParamHostBridge,
                      public CAudioInterfaceDataProvider,
                      public CAudioRoutingInfoProvider {
public:
  static constexpr u32 kMaxSubBlock = 512;
  // The highest oversampling factor, and the buffers reserved at each rate
  // up to it per input channel (at least two): more than the graph's largest
  // layout holds in one block.
  static constexpr u32 kMaxRateFactor = 8;
  static constexpr u32 kReservedBlockBuffersPerChannel = 16;
  static constexpr i32 kMaxChannels = kMaxChannelCount;
  // Host state chunk identifier: the bytes 'a' 'p' 'r' 's' in file order.
  static constexpr u32 kStateChunkId = 0x73727061;
  // Largest unpacked preset a host state chunk may announce.
  static constexpr u32 kStateMaxSize = 16u * 1024u * 1024u;
  // Range of the user-interface scale the editor size follows: the editor
  // draws itself at no scale beyond it, so the host's view keeps to it too.
  static constexpr f64 kMinUIScale = 0.25;
  static constexpr f64 kMaxUIScale = 4.0;

  CAudioWrapper();
  ~CAudioWrapper() override;
  CAudioWrapper(const CAudioWrapper&) = delete;
  CAudioWrapper& operator=(const CAudioWrapper&) = delete;

  //==== set-up (main thread)
  [[nodiscard]] virtual CError* init();
  void completeInit();
  [[nodiscard]] CError* acquirePluginCode();
  [[nodiscard]] CError* parseVersion();

  //==== host side (implemented by the binding)
  // An edit gesture on the external parameter index opens / closes.
  virtual void hostBeginEdit(i32 index) = 0;
  virtual void hostEndEdit(i32 index) = 0;
  // The registry changed its current program (not on the wrapper's request).
  virtual void onProgramChange(const CUpdateRecord* record) = 0;
  // The graph's latency changed; called on the main thread once the instance
  // is ready, after "host-latency-change" went to 1.
  virtual void hostLatencyChanged() = 0;
  virtual bool onWindowSizeChanged() { return false; }
  virtual void onLatencyChanged();
  virtual void onHostEvent(const CAudioHostEvent& event);
  virtual void onParamChangeEvent(const CAudioHostEvent& event);

  //==== processing (audio thread unless noted)
  // Main or audio thread; idempotent. Each runs one priming pass.
  void startProcessing();
  void stopProcessing();
  // Main thread, while the host does not process (processing set-up): the
  // sample buffers of the largest sub-block at every rate the graph can run
  // at, so that no block size and no change of oversampling needs new ones;
  // and, for a host whose blocks are shorter (hostBlock samples at most),
  // buffers of that length too, which its blocks take from their own lists
  // instead of borrowing larger ones.
  void reserveBlockBuffers(u32 hostBlock = kMaxSubBlock);
  // Main thread, while the host does not process: the channel counts of the
  // coming blocks (main plus side-chain, outputs, side-chain; each 0...16,
  // the sum of inputs too), applied by applyChannelCounts or the next
  // priming pass. A side-chain without sound keeps its channels and is fed
  // as silence, so the layout never changes inside a block.
  void setChannelCounts(i32 inputs, i32 outputs, i32 sidechains);
  // A host names the formats with every block, mostly the same ones: only a
  // change reaches the fields and the output module. The module is made
  // once, at init, and every change of its format goes through the wrapper,
  // so formats equal to the last ones are the module's too.
  void setSampleFormats(bool mainIsDouble, bool mainInterleaved, bool sidechainIsDouble,
                        bool sidechainInterleaved, bool outputIsDouble, bool outputInterleaved) noexcept {
    const u8 formats = static_cast<u8>(u32{mainIsDouble} | u32{mainInterleaved} << 1 | u32{sidechainIsDouble} << 2 |
                                       u32{sidechainInterleaved} << 3 | u32{outputIsDouble} << 4 |
                                       u32{outputInterleaved} << 5);
    if (formats != sampleFormats_)
      applySampleFormats(formats);
  }
  // Per-channel side-chain buffers (or one interleaved buffer in entry 0).
  void setSidechainChannels(void* const* channels) noexcept { sidechainChannels_ = channels; }
  // Queues one event for the next block (or priming pass), after every event
  // queued before it.
  void addHostEvent(const CAudioHostEvent& event);
  // Queues the event in place of a queued one of the same kind and index
  // (its offset and value replace theirs, and it counts as the latest), else
  // adds it: a host that sends parameters without audio cannot grow the
  // queue without bound.
  void replaceHostEvent(const CAudioHostEvent& event);
  // Main thread, at set-up: room for this many queued events, so ordinary
  // automation never grows the array on the audio thread.
  void reserveHostEvents(i32 count);
  bool isChannelConfigChanged() const noexcept { return channelConfigChanged_ != 0; }
  void applyChannelCounts();
  // mainInputs / outputs: per-channel pointers, or for interleaved data the
  // one buffer in entry 0; 32- or 64-bit by the sample formats. n > 0.
  void processBlock(void* const* mainInputs, void* const* outputs, i32 n);
  // Main thread.
  void setSampleRate(f64 rate);
  void acknowledgeLatency();

  //==== routing (main thread)
  void configureRouting(bool forced, CAudioParamUndoData* undo, CAudioParamChangeList* changes);
  void updateRouting(CAudioParamUndoData* undo, CAudioParamChangeList* changes) override;
  // The binding reports the host's channel names (main inputs, side-chain).
  // The lists are copied into a new snapshot that replaces the old one whole.
  void setChannelLabels(const CStringList& mainLabels, const CStringList& sidechainLabels);

  //==== state and programs (main thread)
  [[nodiscard]] CError* getState(COutputStream& stream);
  [[nodiscard]] CError* setState(CInputStream& stream);
  // The host selects the registry's program index.
  void selectHostProgram(i32 index);

  //==== host information
  void setOffline(bool offline);
  void setHostTempo(f64 bpm);
  // The host's processing mode and tempo (null: none) as a block brings
  // them, on the processing thread: their parameters change as automation
  // does, never waiting for a scope another thread holds. Almost every
  // block changes neither: asked here, that costs no call.
  void applyBlockHostState(bool offline, const f64* bpm) {
    if ((offline_ != 0) != offline || (bpm != nullptr && useHostBpm_ != 0 && *bpm != hostTempo_))
      changeBlockHostState(offline, bpm);
  }
  void setTrackName(const CString& name);
  void updateOversamplingMode(bool offline);

  //==== editor size (main thread)
  f64 getUIScale();
  void initWindowSize();
  bool getMinWindowSize(i32& width, i32& height);
  void setWindowSize(i32 width, i32 height);
  void updateWindowSizeFromParam();
  i32 getWindowWidth() const noexcept { return windowWidth_; }
  i32 getWindowHeight() const noexcept { return windowHeight_; }
  // The scale initWindowSize took, and whether the host may resize the editor.
  f64 getWindowScale() const noexcept { return uiScale_; }
  bool isWindowResizing() const noexcept { return useWindowResizing_ != 0; }

  //==== data provider
  i32 getInternalChannelCount() override { return internalChannelCount_; }
  i32 getGroupCount() override { return groupCount_; }
  i32 getInputChannelCount() override;
  i32 getOutputChannelCount() override;
  i32 getSidechainChannelCount() override;
  f64 getSampleRate() override;
  void beginParamEdit(CAudioParam* param, i32 group, i32 element) override;
  void endParamEdit(CAudioParam* param, i32 group, i32 element) override;
  void importChannelLabels() override;

  // Element of group 0 of a float parameter as stored, else its declared
  // default (the first default when the element lies beyond them), else
  // fallback.
  static f64 getParamElementValue(const CAudioParam* param, i32 element, f64 fallback) noexcept;

  //==== what set-up found (for the binding)
  CObject* getRoot() const noexcept { return root_; }
  CObject* getPlugin() const noexcept { return plugin_; }
  CObject* getProject() const noexcept { return project_; }
  CAudioEnv* getEnv() const noexcept { return env_; }
  CAudioParamCollector* getParamCollector() const noexcept { return paramCollector_; }
  CAudioParamRegistry* getRegistry() const noexcept { return registry_; }
  CAudioExtParamList* getExtParamList() const noexcept { return extParamList_; }
  CAudioCCTable* getCCTable() const noexcept { return ccTable_; }
  CAudioProcessBase* getMainProcess() const noexcept { return mainProcess_; }
  CModOutput* getOutputModule() const noexcept { return outputModule_; }
  const CString& getAppName() const noexcept { return appName_; }
  const CString& getVendorName() const noexcept { return vendorName_; }
  u32 getPluginCode() const noexcept { return pluginCode_; }
  i32 getVersionMajor() const noexcept { return versionMajor_; }
  i32 getVersionMinor() const noexcept { return versionMinor_; }
  i32 getVersionBuild() const noexcept { return versionBuild_; }
  bool hasTail() const noexcept { return hasTail_ != 0; }
  f64 getTailSeconds() const noexcept { return tailSeconds_; }
  bool usesSidechain() const noexcept { return useSidechain_ != 0; }
  bool usesHostBpm() const noexcept { return useHostBpm_ != 0; }
  bool isSymmetricIO() const noexcept { return symmetricIO_ != 0; }
  bool isReady() const noexcept { return ready_ != 0; }
  bool isLatencyChangePending() const noexcept { return latencyChangePending_.load() != 0; }
  // The denormal noise of input slot slot (0 to kMaxChannels - 1).
  const CDenormalNoiseState& getNoiseState(i32 slot) const noexcept { return noiseStates_[slot]; }

protected:
  // Called by the window-size listener.
  class CWinSizeParamListener : public COwnedUpdateListener<CAudioWrapper> {
  public:
    using COwnedUpdateListener::COwnedUpdateListener;
    void update(const CUpdateRecord* record) override;
  };
  class CProgramChangeListener : public COwnedUpdateListener<CAudioWrapper> {
  public:
    using COwnedUpdateListener::COwnedUpdateListener;
    void update(const CUpdateRecord* record) override;
  };
  // On this thread, the wrapper is carrying out a change the host asked for
  // (its state, its program selection).
  bool isInsideHostChange() const noexcept;
  // The entries of processBlock's channel tables (main inputs, side-chain,
  // outputs) that it reads: a host's block fills these and no more. The
  // audio thread reads the counts as processBlock does, unlocked: they
  // change only while no block runs.
  i32 getBlockTableLength() const noexcept {
    return inputChannelCount_ > outputChannelCount_ ? inputChannelCount_ : outputChannelCount_;
  }

private:
  // The host's channel names as the routing reads them; never changed once
  // published (a new snapshot replaces it).
  struct CChannelLabels : public CKelMemAllocator {
    CStringList main;
    CStringList sidechain;
  };
  // A snapshot held for reading; the writer waits until no reader holds one.
  class CLabelsReader;
  // The main-thread half of a latency change, posted by the audio thread.
  struct CLatencyNotice : public CKelMemAllocator {
    CAudioWrapper* owner = nullptr;
    std::atomic<u8> posted{0};
  };
  static void deliverLatencyChange(void* context);
  // Marks, on the calling thread, a change the host itself asked for. The
  // registry announces such a change back while it runs, partly under its own
  // name (a program's name passes through the preset-name parameter, whose
  // listener re-announces it), so the source of a notice cannot tell it from
  // a change made inside the instance; the mark can.
  class CHostChangeScope {
  public:
    explicit CHostChangeScope(const CAudioWrapper* owner) noexcept;
    ~CHostChangeScope();
    CHostChangeScope(const CHostChangeScope&) = delete;
    CHostChangeScope& operator=(const CHostChangeScope&) = delete;

  private:
    const CAudioWrapper* previous_;
  };

  // applyBlockHostState's work for a block that changes the mode or tempo.
  void changeBlockHostState(bool offline, const f64* bpm);

  //==== block loop steps
  // By offset, then by arrival; in place (std::sort allocates nothing).
  void sortEvents() noexcept;
  void clearEvents() noexcept;
  void applyEventsAt(i32 position, i32* applied) noexcept;
  // The steps declared inline are defined (inline) in CAudioWrapperBlock.cpp,
  // the only place that runs them.
  inline void beginSubBlock(bool first, u32 length) noexcept;
  void importInput(void* const* channels, u32 n, u32 offset, bool interleaved, bool isDouble, u32 firstSlot,
                   u32 count) noexcept;
  inline void exportOutput(void* const* outputs, u32 n, u32 offset) noexcept;
  template <bool kInterleaved, bool kDouble>
  static void writeOutputs(const CAudioProcessPort* port, u32 held, void* const* outputs, u32 channels, u32 n,
                           u32 offset) noexcept;
  inline void runMainProcess() noexcept;
  inline void clearInputSlots() noexcept;
  void runPrimingPass() noexcept;
  void applySampleFormats(u8 formats) noexcept;
  inline void advanceTime(u32 samples) noexcept;

  //==== routing, editor-size and gesture helpers
  void computeWindowSize(i32& width, i32& height);
  void publishLabels(CChannelLabels* next);
  // The external index exposing the element, or -1 (also before ready).
  i32 findEditIndex(CAudioParam* param, i32 group, i32 element) const;
  // One change of group 0, elements 0 ... count - 1, with the wrapper as its
  // source: string ids of items, or float values without items.
  void writeElements(CAudioParam* param, CAudioParamUpdateLock* lock, const f64* values, i32 count,
                     const CAudioParamData* items, bool resize, const CAudioParamChangeContext& context);
  void writeTexts(CAudioParam* param, CAudioParamUpdateLock* lock, const std::vector<CString>& texts, bool resize,
                  const CAudioParamChangeContext& context);

  //==== fields (set-up)
  CObject* root_ = nullptr;
  CObject* project_ = nullptr;
  CObject* plugin_ = nullptr;
  CAudioExtParamList* extParamList_ = nullptr;
  CAudioParamRegistry* registry_ = nullptr;
  u32 pluginCode_ = 0;
  i32 internalChannelCount_ = 0;
  i32 groupCount_ = 0;
  i32 versionMajor_ = 0;
  i32 versionMinor_ = 0;
  i32 versionBuild_ = 0;
  u8 hasTail_ = 0;
  f64 tailSeconds_ = 0.0;
  std::atomic<u8> latencyChangePending_{1};
  u8 useSidechain_ = 0;
  u8 vizAlwaysActive_ = 0;
  u8 symmetricIO_ = 0;
  CAudioProcessLink* mainInputConnection_ = nullptr;

  //==== block description
  i32 inputChannelCount_ = 0;
  i32 outputChannelCount_ = 0;
  u8 channelConfigChanged_ = 0;
  void* const* sidechainChannels_ = nullptr;
  i32 sidechainChannelCount_ = 0;

  //==== routing
  std::recursive_mutex mutex_;
  std::atomic<CChannelLabels*> labels_{nullptr};
  std::atomic<i32> labelReaders_{0};
  std::atomic<u8> channelLabelsSet_{0};
  u8 ready_ = 0;

  //==== events
  CSmallArray<CAudioHostEvent> events_;
  i32 nextArrival_ = 0;
  i32 eventCursor_ = 0;
  i32 blockPosition_ = 0;

  //==== instance objects
  CAudioEnv* env_ = nullptr;
  CAudioParamUndo* interfaceBase_ = nullptr;
  // The same object as the link to the user interfaces; null when the
  // instance's base does not implement it.
  CAudioInterfaceLink* interfaceLink_ = nullptr;
  CAudioVizCollector* vizCollector_ = nullptr;
  CTALVOContext* talvoContext_ = nullptr;
  CAudioInstanceContext processContext_;
  CAudioParamCollector* paramCollector_ = nullptr;
  CAudioBufferPool* bufferPool_ = nullptr;
  CString appName_;
  CString vendorName_;
  CString mainProcessName_;
  CAudioProcessBase* mainProcess_ = nullptr;
  CString outputProcessName_;
  CAudioProcessBase* outputProcess_ = nullptr;
  CModOutput* outputModule_ = nullptr;
  CAudioCCTable* ccTable_ = nullptr;
  std::map<CAudioParam*, std::map<i32, i32>> paramEditMap_;

  //==== sample formats
  // The six flags below as setSampleFormats packs them.
  u8 sampleFormats_ = 0;
  u8 mainInputIsDouble_ = 0;
  u8 mainInputInterleaved_ = 0;
  u8 outputIsDouble_ = 0;
  u8 outputInterleaved_ = 0;
  u8 sidechainIsDouble_ = 0;
  u8 sidechainInterleaved_ = 0;
  std::atomic<u8> latencyAcknowledged_{0};
  CLatencyNotice* latencyNotice_ = nullptr;

  //==== host information
  i32 autoOversamplingRtMode_ = 0;
  i32 oversamplingValue_ = 0;
  f64 hostTempo_ = 0.0;
  u8 hostRecording_ = 0;
  u8 useHostBpm_ = 0;
  u8 useHostRecording_ = 0;
  u8 offline_ = 0;
  CAudioParam* hostOversamplingMode_ = nullptr;
  CAudioParam* hostOffline_ = nullptr;
  CAudioParam* hostLatencyChange_ = nullptr;
  CAudioParam* hostTrackName_ = nullptr;
  CAudioParam* bypassEnable_ = nullptr;
  CAudioParam* hostBpm_ = nullptr;
  CAudioParam* hostRec_ = nullptr;
  CAudioParam* mainWindowSize_ = nullptr;
  f64 uiScale_ = 1.0;
  i32 windowWidth_ = 0;
  i32 windowHeight_ = 0;
  u8 useWindowResizing_ = 0;
  u8 useRouting_ = 0;
  std::atomic<u8> routingActive_{0};
  u8 useMidSide_ = 0;
  // One generator per input slot: the noise a channel receives at a given
  // sample does not depend on how blocks cut the stream or on the other
  // channels' block lengths.
  CDenormalNoiseState noiseStates_[kMaxChannels];
  u8 useDenorm_ = 0;

  //==== routing parameters
  CAudioParam* inChannelNames_ = nullptr;
  CAudioParam* groupNames_ = nullptr;
  CAudioParam* inRouting_ = nullptr;
  CAudioParam* grouping_ = nullptr;
  CAudioParam* outRouting_ = nullptr;
  CAudioParam* msPairs_ = nullptr;
  CAudioParam* sidechain_ = nullptr;
  CAudioParam* sidechainMute_ = nullptr;

  CWinSizeParamListener* winSizeListener_ = nullptr;
  CProgramChangeListener programChangeListener_{this};
};

} // namespace kel
