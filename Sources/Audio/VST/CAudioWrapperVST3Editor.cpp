/*
 * Embeds the instance's user interface in a host's X11 window and passes the host's wheel, key and
 * size calls on. attached builds the interface tree and looks up its window renderer, which then
 * receives the input events; removed, or the destructor, takes the tree down. A null renderer
 * pointer means detached, and the event calls test it first. The main loop borrows the host
 * frame's run loop while a tree is up, so the tree is released before that run loop is detached.
 */
#include "Audio/VST/CAudioWrapperVST3Editor.h"

#include "Audio/VST/IEditorTestAccess.h"
#include "Audio/VST/VST3InterfaceId.h"
#include "Audio/Wrapper/CAudioWrapper.h"
#include "Core/CError.h"
#include "Core/System/CApplication.h"
#include "Core/System/CSystem.h"
#include "Core/Tree/CAttrValue.h"
#include "Core/Tree/CObject.h"

#include <cstring>

namespace kel {

using namespace Steinberg;

namespace {

// The creator tag of the window renderer: the audio side knows the
// interface's classes only by their tags.
constexpr const char* kWindowRendererTag = "ui:window-renderer";

// Shared by all views in the process; while it is null, queryInterface refuses the test interface.
CAudioWrapperVST3Editor::CTestAccessMaker gTestAccessMaker = nullptr;

} // namespace

void CAudioWrapperVST3Editor::setTestAccessMaker(CTestAccessMaker maker) noexcept {
  gTestAccessMaker = maker;
}

CAudioWrapperVST3Editor::CAudioWrapperVST3Editor(Vst::EditController* component, CAudioWrapper* wrapper,
                                                 ViewRect* size, CObject* instanceRoot, f64 scale)
    : Vst::EditorView(component, size), instanceRoot_(instanceRoot), scale_(scale), wrapper_(wrapper) {}

// Covers a host that drops the view without calling removed. After a proper removal both calls
// find nothing to do.
CAudioWrapperVST3Editor::~CAudioWrapperVST3Editor() {
  releaseInterfaceRoot();
  detachFrameRunLoop();
}

// Clears both pointers before the release, so a call that comes back into the view while the tree
// is going down already sees it as detached.
void CAudioWrapperVST3Editor::releaseInterfaceRoot() {
  windowRenderer_ = nullptr;
  if (interfaceRoot_ == nullptr)
    return;
  CObject* root = interfaceRoot_;
  interfaceRoot_ = nullptr;
  root->releaseObject();
}

tresult PLUGIN_API CAudioWrapperVST3Editor::isPlatformTypeSupported(FIDString type) {
  return type != nullptr && std::strcmp(type, kPlatformTypeX11EmbedWindowID) == 0 ? kResultOk : kResultFalse;
}

void CAudioWrapperVST3Editor::attachFrameRunLoop() {
  CVST3MainLoop* loop = mainLoop_.mainLoop();
  if (plugFrame == nullptr || loop->hasRunLoop())
    return;
  loop->attachRunLoopOf(plugFrame);
  // The frame may offer no run loop, so the flag records what the loop really got. It stays false
  // when the loop already had one, and that one is then never detached by this view.
  attachedRunLoop_ = loop->hasRunLoop();
}

void CAudioWrapperVST3Editor::detachFrameRunLoop() {
  if (!attachedRunLoop_)
    return;
  attachedRunLoop_ = false;
  mainLoop_.mainLoop()->detachRunLoop();
}

tresult PLUGIN_API CAudioWrapperVST3Editor::setFrame(IPlugFrame* frame) try {
  // A frame the host replaces takes its run loop with it.
  if (frame != plugFrame)
    detachFrameRunLoop();
  // The base stores the frame in plugFrame, so the old run loop has to go before this call and the
  // new one can be attached only after it. Without a tree the attaching waits for attached.
  const tresult result = Vst::EditorView::setFrame(frame);
  if (interfaceRoot_ != nullptr)
    attachFrameRunLoop();
  return result;
} catch (...) {
  return kInternalError;
}

tresult PLUGIN_API CAudioWrapperVST3Editor::attached(void* parent, FIDString type) try {
  // One tree per view: a second attach without a removal in between is refused and leaves the
  // first one alone.
  if (interfaceRoot_ != nullptr)
    return kResultFalse;
  Vst::EditorView::attached(parent, type);
  // Done before the tree exists, so timers and watches that it registers while loading can be
  // served.
  attachFrameRunLoop();
  CObject* root = nullptr;
  if (CError* error = CApplication::initRootObject(&root, CString())) {
    CSystem::reportError(&error);
    detachFrameRunLoop();
    return kResultFalse;
  }
  // Stored before the steps that can fail, so releaseInterfaceRoot can free the tree on each error
  // path below.
  interfaceRoot_ = root;
  // Set before the document is loaded, so the tree can read them while it is being built. A
  // failure here is logged and does not stop the editor from opening.
  CError* errors[] = {
      root->setAttrInt(CString("IsVST3"), 1),
      root->setAttrPointer(CString("BaseConnectorRootPtr"), instanceRoot_),
      root->setAttrPointer(CString("ParentWindow"), parent),
      root->setAttrDouble(CString("VisualScale"), scale_),
      root->setAttrText(CString("plugin-tech"), CString("VST3 PlugIn Technology by Steinberg")),
  };
  for (CError* error : errors)
    logAndDestroyError(error);
  if (CError* error = root->loadXMLData(CString("UserInterface.xml"), true)) {
    CSystem::reportError(&error);
    releaseInterfaceRoot();
    detachFrameRunLoop();
    return kResultFalse;
  }
  // The tag check confirms the object's class before events are sent to it. A document without a
  // proper renderer counts as a failed attach and is taken down again.
  CObject* renderer = root->findObject(CString("ui.main-window.window-renderer"));
  if (renderer == nullptr || renderer->getTag() != CString(kWindowRendererTag)) {
    releaseInterfaceRoot();
    detachFrameRunLoop();
    return kResultFalse;
  }
  windowRenderer_ = renderer;
  return kResultOk;
} catch (...) {
  return kInternalError;
}

tresult PLUGIN_API CAudioWrapperVST3Editor::removed() try {
  // The tree goes first, while the parent window and the run loop it uses are still in place.
  releaseInterfaceRoot();
  Vst::EditorView::removed();
  detachFrameRunLoop();
  return kResultOk;
} catch (...) {
  return kInternalError;
}

tresult PLUGIN_API CAudioWrapperVST3Editor::onWheel(float distance) try {
  if (windowRenderer_ == nullptr)
    return kResultOk;
  CAttrMap data;
  // Only the direction is passed on: -3.5 becomes -1, and 0.25 becomes 1.
  data.findOrInsert(CString("delta"))->value.setInt(distance < 0.0f ? -1 : 1);
  logAndDestroyError(windowRenderer_->runEvent(CString("mouse-wheel"), &data));
  return kResultOk;
} catch (...) {
  return kInternalError;
}

// The virtual key is looked up first and wins over the character. Key code 14 gives 0xE00E, and
// return and enter share 0xE006. The command codes lie in Unicode's private use area, apart from
// ordinary characters.
i32 CAudioWrapperVST3Editor::keyCodeOfHostKey(char16 key, int16 keyCode) noexcept {
  // The host's virtual key codes (1 back, 2 tab, 4 return, 6 escape, 7 space,
  // 9 end, 10 home, 11 .. 14 left, up, right, down, 15 and 16 page up and
  // down, 19 enter, 22 delete) and the command codes they stand for.
  static constexpr struct {
    int16 virtualKey;
    i32 code;
  } kKeys[] = {{1, 0xE004},  {2, 0xE005},  {4, 0xE006},  {6, 0xE001},  {7, ' '},     {9, 0xE008},
               {10, 0xE007}, {11, 0xE00B}, {12, 0xE00D}, {13, 0xE00C}, {14, 0xE00E}, {15, 0xE009},
               {16, 0xE00A}, {19, 0xE006}, {22, 0xE003}};
  for (const auto& entry : kKeys) {
    if (entry.virtualKey == keyCode)
      return entry.code;
  }
  // Going through u16 keeps the result from turning negative. 'a' with key code 0 gives 97; no
  // character and no listed key give 0, which onKeyDown rejects.
  return static_cast<i32>(static_cast<u16>(key));
}

tresult PLUGIN_API CAudioWrapperVST3Editor::onKeyDown(char16 key, int16 keyCode, int16 modifiers) try {
  // Reset first, so an early return or an exception leaves no claim for the next onKeyUp.
  hostKeyTaken_ = false;
  const i32 code = keyCodeOfHostKey(key, keyCode);
  if (windowRenderer_ == nullptr || code == 0)
    return kResultFalse;
  // Modifier bits: 1 shift, 2 alternate, 4 command (Control on Linux), 8 control.
  CAttrMap data;
  data.findOrInsert(CString("keycode"))->value.setInt(code);
  data.findOrInsert(CString("is-shift"))->value.setInt((modifiers & 1) != 0 ? 1 : 0);
  data.findOrInsert(CString("is-alt"))->value.setInt((modifiers & 2) != 0 ? 1 : 0);
  // Both control bits count as ctrl. Modifiers of 5 (1 + 4) set is-shift and is-ctrl and leave
  // is-alt at 0.
  data.findOrInsert(CString("is-ctrl"))->value.setInt((modifiers & (4 | 8)) != 0 ? 1 : 0);
  logAndDestroyError(windowRenderer_->runEvent(CString("key-press"), &data));
  // The event answers through the same map, so it is read only after runEvent returns.
  hostKeyTaken_ = getAttrBool(data, CString("is-key-taken"));
  return hostKeyTaken_ ? kResultOk : kResultFalse;
} catch (...) {
  return kInternalError;
}

tresult PLUGIN_API CAudioWrapperVST3Editor::onKeyUp(char16, int16, int16) {
  const bool taken = hostKeyTaken_ && windowRenderer_ != nullptr;
  // One press answers one release; a further release without a new press goes back to the host.
  hostKeyTaken_ = false;
  return taken ? kResultOk : kResultFalse;
}

tresult PLUGIN_API CAudioWrapperVST3Editor::onSize(ViewRect* newSize) try {
  if (newSize != nullptr)
    wrapper_->setWindowSize(newSize->right - newSize->left, newSize->bottom - newSize->top);
  return Vst::EditorView::onSize(newSize);
} catch (...) {
  return kInternalError;
}

tresult PLUGIN_API CAudioWrapperVST3Editor::canResize() {
  return wrapper_->isWindowResizing() ? kResultOk : kResultFalse;
}

// Grows the proposal in place, moving the right and bottom edges and keeping the top left corner.
// With a minimum width of 400, left 100 and right 300 become 100 and 500. Without a known minimum
// the rectangle stays untouched and the answer is kResultFalse.
tresult PLUGIN_API CAudioWrapperVST3Editor::checkSizeConstraint(ViewRect* proposed) try {
  i32 minWidth = 0;
  i32 minHeight = 0;
  if (proposed == nullptr || !wrapper_->getMinWindowSize(minWidth, minHeight))
    return kResultFalse;
  if (proposed->right - proposed->left < minWidth)
    proposed->right = proposed->left + minWidth;
  if (proposed->bottom - proposed->top < minHeight)
    proposed->bottom = proposed->top + minHeight;
  return kResultOk;
} catch (...) {
  return kInternalError;
}

// Refuses the host's scale; the view keeps the one given at construction.
tresult PLUGIN_API CAudioWrapperVST3Editor::setContentScaleFactor(ScaleFactor) {
  return kResultFalse;
}

tresult PLUGIN_API CAudioWrapperVST3Editor::queryInterface(const TUID interfaceId, void** obj) {
  // This interface is a second base with its own FUnknown part, so the pointer must be cast to it
  // here.
  if (FUnknownPrivate::iidEqual(interfaceId, IPlugViewContentScaleSupport::iid)) {
    addRef();
    *obj = static_cast<IPlugViewContentScaleSupport*>(this);
    return kResultOk;
  }
  // Hands out a separate object from the installed maker, so the view's own count is not raised.
  // While detached the answer is kNoInterface with a null pointer.
  if (sameInterfaceId(interfaceId, kEditorTestAccessId)) {
    *obj = interfaceRoot_ != nullptr && gTestAccessMaker != nullptr ? gTestAccessMaker(interfaceRoot_) : nullptr;
    return *obj != nullptr ? kResultOk : kNoInterface;
  }
  return Vst::EditorView::queryInterface(interfaceId, obj);
}

} // namespace kel
