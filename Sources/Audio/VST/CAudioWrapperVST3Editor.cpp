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

CAudioWrapperVST3Editor::CTestAccessMaker gTestAccessMaker = nullptr;

} // namespace

void CAudioWrapperVST3Editor::setTestAccessMaker(CTestAccessMaker maker) noexcept {
  gTestAccessMaker = maker;
}

CAudioWrapperVST3Editor::CAudioWrapperVST3Editor(Vst::EditController* component, CAudioWrapper* wrapper,
                                                 ViewRect* size, CObject* instanceRoot, f64 scale)
    : Vst::EditorView(component, size), instanceRoot_(instanceRoot), scale_(scale), wrapper_(wrapper) {}

CAudioWrapperVST3Editor::~CAudioWrapperVST3Editor() {
  releaseInterfaceRoot();
  detachFrameRunLoop();
}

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
  const tresult result = Vst::EditorView::setFrame(frame);
  if (interfaceRoot_ != nullptr)
    attachFrameRunLoop();
  return result;
} catch (...) {
  return kInternalError;
}

tresult PLUGIN_API CAudioWrapperVST3Editor::attached(void* parent, FIDString type) try {
  if (interfaceRoot_ != nullptr)
    return kResultFalse;
  Vst::EditorView::attached(parent, type);
  attachFrameRunLoop();
  CObject* root = nullptr;
  if (CError* error = CApplication::initRootObject(&root, CString())) {
    CSystem::reportError(&error);
    detachFrameRunLoop();
    return kResultFalse;
  }
  interfaceRoot_ = root;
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
  data.findOrInsert(CString("delta"))->value.setInt(distance < 0.0f ? -1 : 1);
  logAndDestroyError(windowRenderer_->runEvent(CString("mouse-wheel"), &data));
  return kResultOk;
} catch (...) {
  return kInternalError;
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

tresult PLUGIN_API CAudioWrapperVST3Editor::setContentScaleFactor(ScaleFactor) {
  return kResultFalse;
}

tresult PLUGIN_API CAudioWrapperVST3Editor::queryInterface(const TUID interfaceId, void** obj) {
  if (FUnknownPrivate::iidEqual(interfaceId, IPlugViewContentScaleSupport::iid)) {
    addRef();
    *obj = static_cast<IPlugViewContentScaleSupport*>(this);
    return kResultOk;
  }
  if (sameInterfaceId(interfaceId, kEditorTestAccessId)) {
    *obj = interfaceRoot_ != nullptr && gTestAccessMaker != nullptr ? gTestAccessMaker(interfaceRoot_) : nullptr;
    return *obj != nullptr ? kResultOk : kNoInterface;
  }
  return Vst::EditorView::queryInterface(interfaceId, obj);
}

} // namespace kel
