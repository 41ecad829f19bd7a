/*
 * Sets up, connects and tears down one plug-in instance around its audio graph. init builds the
 * instance's object tree, checks the project's attributes, caches the services and parameters
 * found there, and makes a main process that feeds an output process; both share one process
 * context and one buffer pool. completeInit comes after it, hooks the wrapper up to the interface
 * base and the registry, and marks it ready last. Program changes are passed on only once the
 * wrapper is ready, and a thread-local mark keeps those made on the host's behalf from coming back
 * as news. The destructor undoes this in dependency order.
 */
#include "Audio/Wrapper/CAudioWrapper.h"

#include "Audio/Params/CAudioCCTable.h"
#include "Audio/Graph/CAudioEnv.h"
#include "Audio/Params/CAudioExtParamList.h"
#include "Audio/Wrapper/CAudioInterfaceLink.h"
#include "Audio/Params/CAudioParam.h"
#include "Audio/Params/CAudioParamCollector.h"
#include "Audio/Params/CAudioParamUndo.h"
#include "Audio/Graph/CAudioProcessBase.h"
#include "Audio/Graph/CAudioProcessDefBase.h"
#include "Audio/Viz/CAudioVizCollector.h"
#include "Audio/Processes/CModNode.h"
#include "Audio/TALVO/CTALVOContext.h"
#include "Core/System/CApplication.h"
#include "Core/System/CLibraryLifetime.h"
#include "Core/CLog.h"
#include "Core/System/CMainLoop.h"
#include "Core/Tree/CObject.h"
#include "Core/Tree/CObjectLookup.h"
#include "Core/System/CWorkerThreadPool.h"
#include "Core/NumberText.h"
#include "Platform/CMonotonicClock.h"

#include <cstdio>

namespace kel {

namespace {

// Events the array holds before it first grows (set-up reserves them, so a
// block of ordinary automation never grows it on the audio thread).
constexpr i32 kReservedEvents = 256;

// The wrapper carrying out a change the host asked for on this thread.
thread_local const CAudioWrapper* hostChangeOwner = nullptr;

} // namespace

//==== listeners

void CAudioWrapper::CProgramChangeListener::update(const CUpdateRecord* record) {
  // Three kinds of change stop here: those the wrapper sent itself, those arriving before it is
  // ready, and those raised on this thread while it carries out a host request. Without the last
  // test a program change asked for by the host would be handled a second time as if it had
  // started inside the plug-in.
  CAudioWrapper* owner = getOwner();
  if (owner == nullptr || record == nullptr || record->sender == static_cast<void*>(owner) || !owner->isReady() ||
      owner->isInsideHostChange())
    return;
  owner->onProgramChange(record);
}

// Saving the earlier mark lets scopes nest: with A's scope open and B's opened inside it, only B
// counts as inside a host change, and A does again once B's scope ends. A scope must therefore end
// on the thread that opened it, in reverse order of opening.
CAudioWrapper::CHostChangeScope::CHostChangeScope(const CAudioWrapper* owner) noexcept : previous_(hostChangeOwner) {
  hostChangeOwner = owner;
}

CAudioWrapper::CHostChangeScope::~CHostChangeScope() {
  hostChangeOwner = previous_;
}

bool CAudioWrapper::isInsideHostChange() const noexcept {
  // The mark is per thread, so a change made on another thread at the same moment is still
  // reported.
  return hostChangeOwner == this;
}

void CAudioWrapper::CWinSizeParamListener::update(const CUpdateRecord*) {
  if (CAudioWrapper* owner = getOwner())
    owner->updateWindowSizeFromParam();
}

//==== construction and destruction

CAudioWrapper::CAudioWrapper() {
  for (CDenormalNoiseState& state : noiseStates_)
    state = makeDenormalNoiseState();
  // Growing to 256 entries and then emptying leaves the room reserved with no events in it.
  events_.setCount(kReservedEvents);
  events_.clear();
  // The notice is a separate heap object because one already queued for the main thread can
  // outlive the wrapper; the destructor then clears its owner instead of deleting it.
  latencyNotice_ = new CLatencyNotice;
  latencyNotice_->owner = this;
  // A constructor cannot return an error, so one from the hook is freed here and construction goes
  // on.
  destroyError(initInstanceHook());
}

CAudioWrapper::~CAudioWrapper() {
  // The listener is detached first, so that no registry change reaches a wrapper that is partly
  // gone.
  programChangeListener_.setNotifier(nullptr, 0);
  delete winSizeListener_;
  winSizeListener_ = nullptr;
  // The processes go before the tree and the TALVO context: they were created with a context
  // pointing at objects in the tree and with a buffer pool taken from the TALVO context.
  // outputModule_ is the output process under another type, so it is only cleared, never deleted.
  delete mainProcess_;
  mainProcess_ = nullptr;
  delete outputProcess_;
  outputProcess_ = nullptr;
  outputModule_ = nullptr;
  if (root_ != nullptr)
    root_->releaseObject();
  root_ = nullptr;
  exitInstanceHook();
  CWorkerThreadPool::destroyIdleThreads();
  delete talvoContext_;
  talvoContext_ = nullptr;
  // The exchange takes the pointer out atomically, leaving null behind; deleting null does
  // nothing.
  delete labels_.exchange(nullptr);
  // A latency notice still queued for the main thread frees itself when it runs.
  if (latencyNotice_->posted.load() != 0)
    latencyNotice_->owner = nullptr;
  else
    delete latencyNotice_;
}

//==== set-up

CError* CAudioWrapper::init() {
  const u64 start = monotonicRawNanoseconds();
  if (CApplication::getApplication() == nullptr)
    return KEL_ERROR("@kelstr_CAudioWrapper_init_NoApp No application object created.");
  // The first step that fails ends init with its error. What was made up to then stays in the
  // members, where the destructor finds it.
  KEL_TRY(CApplication::initRootObject(&root_, CString()));

  CObject* audio = nullptr;
  KEL_TRY(root_->findObjectChecked(audio, CString("shared::audio")));
  CObject* made = nullptr;
  // The shared audio object's "plugin-tag" attribute picks the type of the child created as
  // "plugin". The lookups of "plugin." names further down depend on this child.
  KEL_TRY(root_->createChild(made, audio->getAttrString(CString("plugin-tag")), CString("plugin"), true, nullptr,
                             nullptr));
  KEL_TRY(root_->findObjectChecked(plugin_, CString("plugin")));
  KEL_TRY(root_->findObjectChecked(project_, CString("shared::project")));

  appName_ = project_->getAttrString(CString("app-name"));
  vendorName_ = project_->getAttrString(CString("app-vendor"));
  if (appName_.isEmpty())
    return KEL_ERROR("@kelstr_CAudioWrapper_init_PluginNameEmpty Plug-in name is empty.");
  if (vendorName_.isEmpty())
    return KEL_ERROR("@kelstr_CAudioWrapper_init_VendorNameEmpty Vendor name is empty.");
  internalChannelCount_ = project_->getAttrInt(CString("plugin-intchannel-count"));
  if (internalChannelCount_ < 1 || internalChannelCount_ > kMaxChannels)
    return KEL_ERROR("@kelstr_CAudioWrapper_init_InvalidIntChannelCount Invalid 'plugin-intchannel-count' "
                     "attribute value.");
  groupCount_ = project_->getAttrInt(CString("plugin-group-count"));
  if (groupCount_ < 1 || groupCount_ > kMaxGroupCount)
    return KEL_ERROR("@kelstr_CAudioWrapper_init_InvalidGroupCount Invalid 'plugin-group-count' attribute value.");
  KEL_TRY(acquirePluginCode());
  KEL_TRY(parseVersion());

  const CString tail = project_->getAttrString(CString("plugin-tail"));
  // An empty attribute means no tail. Text that parses gives the length in seconds, so "2.5" gives
  // 2.5, and text that does not parse still counts as a tail, of 0.4 s.
  hasTail_ = tail.isEmpty() ? 0 : 1;
  tailSeconds_ = 0.0;
  if (hasTail_ != 0) {
    bool ok = false;
    tailSeconds_ = parseDoubleText(tail, &ok);
    if (!ok)
      tailSeconds_ = 0.4;
  }

  KEL_TRY(root_->findObjectChecked(env_, CString("plugin.audio-env")));
  KEL_TRY(root_->findObjectChecked(paramCollector_, CString("plugin.param-collector")));
  // The interface base is the instance's undo history (its base class); the
  // label import hands its undo records to it.
  KEL_TRY(root_->findObjectChecked(interfaceBase_, CString("plugin.interface-base")));
  // The cast gives null when the base does not implement the link, which is why completeInit tests
  // the pointer before using it.
  interfaceLink_ = dynamic_cast<CAudioInterfaceLink*>(interfaceBase_);
  KEL_TRY(root_->findObjectChecked(vizCollector_, CString("plugin.viz-collector")));
  KEL_TRY(root_->findObjectChecked(extParamList_, CString("plugin.ext-param-list")));
  KEL_TRY(root_->findObjectChecked(ccTable_, CString("plugin.cctable")));
  KEL_TRY(root_->findObjectChecked(registry_, CString("plugin.param-registry")));

  delete talvoContext_;
  talvoContext_ = new CTALVOContext;
  bufferPool_ = talvoContext_->getBufferPool(0);
  processContext_.env = env_;
  processContext_.kernelContext = talvoContext_;
  processContext_.paramCollector = paramCollector_;
  processContext_.vizCollector = vizCollector_;

  auto param = [this](const char* name) { return paramCollector_->getParam(CString(name)); };
  hostOversamplingMode_ = param("plugin.modMain.host-oversampling-mode");
  hostOffline_ = param("plugin.modMain.host-offline");
  hostLatencyChange_ = param("plugin.modMain.host-latency-change");
  hostTrackName_ = param("plugin.modMain.host-track-name");
  bypassEnable_ = param("plugin.modMain.bypass-enable");

  autoOversamplingRtMode_ = project_->getAttrInt(CString("auto-oversampling-rtmode"));
  vizAlwaysActive_ = project_->getAttrBool(CString("is-viz-always-active")) ? 1 : 0;
  symmetricIO_ = project_->getAttrBool(CString("is-symmetric-io")) ? 1 : 0;
  useHostBpm_ = project_->getAttrBool(CString("use-host-bpm")) ? 1 : 0;
  if (useHostBpm_ != 0) {
    hostTempo_ = -1.0;
    hostBpm_ = param("plugin.modMain.host-bpm");
  }
  useHostRecording_ = project_->getAttrBool(CString("use-host-recording")) ? 1 : 0;
  if (useHostRecording_ != 0) {
    hostRecording_ = 0;
    hostRec_ = param("plugin.modMain.host-rec");
  }

  CAudioProcessDefBase* mainDecl = nullptr;
  KEL_TRY(root_->findObjectChecked(mainDecl, CString("shared::audio.modMain")));
  mainProcessName_ = CString("plugin.modMain");
  KEL_TRY(mainDecl->createProcess(&mainProcess_, mainProcessName_, &processContext_, 0, 0, bufferPool_, false,
                                  false));
  CAudioProcessDefBase* outputDecl = nullptr;
  KEL_TRY(root_->findObjectChecked(outputDecl, CString("shared::audio.modOutput")));
  outputProcessName_ = CString("plugin.modOutput");
  KEL_TRY(outputDecl->createProcess(&outputProcess_, outputProcessName_, &processContext_, 0, 0, bufferPool_, false,
                                    false));
  // The same object under its concrete type, needed for setOutputFormat below; an output process
  // of another type ends set-up here.
  outputModule_ = dynamic_cast<CModOutput*>(outputProcess_);
  if (outputModule_ == nullptr)
    return KEL_ERROR("@kelstr_CAudioWrapper_init_InvalidOutProcessType Output process object "
                     "'shared::audio.modOutput' is not of required 'CModOutput' type.");

  mainWindowSize_ = param("plugin.modMain.main-window-size");
  initWindowSize();
  useWindowResizing_ = project_->getAttrBool(CString("use-window-resizing")) ? 1 : 0;
  if (useWindowResizing_ != 0) {
    // The current parameter value is applied before the listener is attached, since the listener
    // hears only later changes.
    updateWindowSizeFromParam();
    delete winSizeListener_;
    winSizeListener_ = new CWinSizeParamListener(this);
    winSizeListener_->setNotifier(paramCollector_, mainWindowSize_);
  }

  useSidechain_ = project_->getAttrBool(CString("use-sidechain")) ? 1 : 0;
  if (useSidechain_ != 0) {
    sidechain_ = param("plugin.modMain.io-params.sidechain");
    sidechainMute_ = param("plugin.modMain.io-params.sidechain-mute");
  }
  useRouting_ = project_->getAttrBool(CString("use-routing")) ? 1 : 0;
  // Mid/side depends on routing: with routing off, the "use-mid-side" attribute is not even read
  // and the flag stays 0.
  useMidSide_ = 0;
  if (useRouting_ != 0) {
    useMidSide_ = project_->getAttrBool(CString("use-mid-side")) ? 1 : 0;
    inChannelNames_ = param("plugin.modMain.io-params.in-channel-names");
    groupNames_ = param("plugin.modMain.io-params.group-names");
    inRouting_ = param("plugin.modMain.io-params.in-routing");
    grouping_ = param("plugin.modMain.io-params.grouping");
    outRouting_ = param("plugin.modMain.io-params.out-routing");
    if (useMidSide_ != 0)
      msPairs_ = param("plugin.modMain.io-params.ms-pairs");
  }
  useDenorm_ = project_->getAttrBool(CString("use-denorm")) ? 1 : 0;
  registry_->setRoutingProvider(this);

  // Host input enters the main process on its port 0; the main process feeds
  // the output process, whose input the block loop copies to the host.
  mainInputConnection_ = mainProcess_->addInputConnection(0, 0);
  mainProcess_->addOutputLink(outputProcess_, 0, 0);

  const CPtrArray<CAudioExtParam>& extParams = extParamList_->getExtParams();
  for (i32 i = 0; i < extParams.count(); ++i) {
    CAudioExtParam* ext = extParams[i];
    ext->setHostBridge(this, static_cast<u32>(i));
    // Maps a parameter's element and group back to the position in the list, the same index the
    // bridge was given. Element 3 of group 2 has the key 3 * 256 + 2 = 770; keys stay distinct as
    // long as the group is below 256.
    if (ext->getParam() != nullptr)
      paramEditMap_[ext->getParam()][ext->getElementIndex() * 256 + ext->getGroup()] = i;
  }

  inputChannelCount_ = 1;
  outputChannelCount_ = 1;
  outputModule_->setOutputFormat(1, outputIsDouble_ != 0, outputInterleaved_ != 0);
  sidechainChannelCount_ = 0;
  channelConfigChanged_ = 1;
  updateOversamplingMode(false);

  char line[128];
  std::snprintf(line, sizeof(line), "CAudioWrapper init time: %.4f s @ %.4f s",
                static_cast<f64>(monotonicRawNanoseconds() - start) * 1.0e-9, getSecondsSinceLoad());
  logMessage(line, true);
  return nullptr;
}

CError* CAudioWrapper::acquirePluginCode() {
  const CString code = project_->getAttrString(CString("plugin-code"));
  if (code.length() != 4)
    return KEL_ERROR("@kelstr_CAudioWrapper_acquirePluginCode_PluginCodeError Invalid plug-in code in string '%1'.",
                     code);
  pluginCode_ = 0;
  // Packs the four characters with the first in the highest byte: "Abcd" becomes 0x41626364. The
  // mask keeps a character from spilling into its neighbour's byte.
  for (i32 i = 0; i < 4; ++i)
    pluginCode_ = (pluginCode_ << 8) | (code.charAt(i) & 0xFFu);
  return nullptr;
}

CError* CAudioWrapper::parseVersion() {
  const CString text = project_->getAttrString(CString("app-version"));
  CStringList parts;
  text.split(parts, '.', true, true);
  // Takes two or three parts: "2.5" gives 2, 5 and build 0, "1.4.12" gives 1, 4 and 12, while "3"
  // is an error. A part that is negative or yields the fallback -1 makes the whole text invalid,
  // and the members are written only after every part has passed.
  if (parts.count() == 2 || parts.count() == 3) {
    i32 numbers[3] = {0, 0, 0};
    bool valid = true;
    for (i32 i = 0; i < parts.count(); ++i) {
      numbers[i] = parts[i].parseInt(-1);
      valid = valid && numbers[i] >= 0;
    }
    if (valid) {
      versionMajor_ = numbers[0];
      versionMinor_ = numbers[1];
      versionBuild_ = numbers[2];
      return nullptr;
    }
  }
  return KEL_ERROR("@kelstr_CAudioWrapper_parseVersion_InvalidVersion Invalid version specification in string '%1'.",
                   text);
}

void CAudioWrapper::completeInit() {
  // Needs a successful init before it, as the steps below use what init made.
  if (interfaceLink_ != nullptr)
    interfaceLink_->setDataProvider(this);
  if (registry_ != nullptr)
    programChangeListener_.setNotifier(registry_, 0);
  if (paramCollector_ != nullptr)
    paramCollector_->bindRegistries();
  startProcessing();
  stopProcessing();
  // Set last, so that program changes raised by the binding or by the start and stop above are
  // ignored by the listener.
  ready_ = 1;
}

} // namespace kel
