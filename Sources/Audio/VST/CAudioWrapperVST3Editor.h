#pragma once
// CAudioWrapperVST3Editor: the editor view a VST3 host embeds (IPlugView). It
// builds the instance's user-interface tree from the document
// "UserInterface.xml" each time the host attaches it to a window, hands the
// tree the host's X window (an X11 embed window id, "ParentWindow"), the
// instance's root ("BaseConnectorRootPtr"), the scale ("VisualScale"),
// "IsVST3" and "plugin-tech", and releases the tree when the host removes it.
// The window renderer of the tree ("ui.main-window.window-renderer") opens
// the editor's X window inside the host's and draws it.
//
// Main thread: the tree's timers and its X connection (a descriptor watch)
// run on the process's main loop (CVST3MainLoop). While the view is attached,
// the run loop of the frame the host set (IPlugFrame, which hosts on Linux
// make answer Linux::IRunLoop) serves the loop when it has none from the host
// context; removal detaches it again, so that nothing of the editor stays
// registered with the host. Without any run loop the loop's pump serves the
// watch and the timers on the host's calls.
//
// Call sequence: the component's createView("editor"); setFrame; attached;
// removed; attached again ... ; the last release destroys it.
// Ownership: the view holds a counted reference to its component (the SDK
// view's) and owns the interface tree while attached; the renderer belongs to
// the tree. Threads: the host's main thread only.

#include "Audio/VST/CVST3MainLoop.h"
#include "Core/KelTypes.h"

#include "public.sdk/source/vst/vsteditcontroller.h"
#include "pluginterfaces/gui/iplugviewcontentscalesupport.h"

namespace kel {

class CAudioWrapper;
class CObject;

class CAudioWrapperVST3Editor final : public Steinberg::Vst::EditorView,
                                      public Steinberg::IPlugViewContentScaleSupport {
public:
  // component: the component (its edit controller); wrapper: the same
  // object's host-independent side; size: 0, 0 and the window size.
  CAudioWrapperVST3Editor(Steinberg::Vst::EditController* component, CAudioWrapper* wrapper,
                          Steinberg::ViewRect* size, CObject* instanceRoot, f64 scale);
  ~CAudioWrapperVST3Editor() override;

  // Makes the tests' access to an attached editor's tree
  // (IEditorTestAccess); the composition root installs it, since the access
  // works with the interface's classes, which this layer does not see.
  using CTestAccessMaker = Steinberg::FUnknown* (*)(CObject* interfaceRoot);
  static void setTestAccessMaker(CTestAccessMaker maker) noexcept;

  // The interface tree's root while attached, else null (tests).
  CObject* getInterfaceRoot() const noexcept { return interfaceRoot_; }
  CObject* getWindowRenderer() const noexcept { return windowRenderer_; }

  //==== IPlugView
  Steinberg::tresult PLUGIN_API isPlatformTypeSupported(Steinberg::FIDString type) override;
  Steinberg::tresult PLUGIN_API attached(void* parent, Steinberg::FIDString type) override;
  Steinberg::tresult PLUGIN_API removed() override;
  Steinberg::tresult PLUGIN_API onWheel(float distance) override;
  Steinberg::tresult PLUGIN_API onSize(Steinberg::ViewRect* newSize) override;
  Steinberg::tresult PLUGIN_API canResize() override;
  Steinberg::tresult PLUGIN_API checkSizeConstraint(Steinberg::ViewRect* proposed) override;
  // A key the host kept (its window had the keyboard): a "key-press" for the
  // tree's key-focus view; ok when a view took it, false (the host's key)
  // otherwise, and always false while detached.
  Steinberg::tresult PLUGIN_API onKeyDown(Steinberg::char16 key, Steinberg::int16 keyCode,
                                          Steinberg::int16 modifiers) override;
  // Sends nothing (releases are no events of the tree); ok when the last
  // press went to a view, so that the host sees the pair alike.
  Steinberg::tresult PLUGIN_API onKeyUp(Steinberg::char16 key, Steinberg::int16 keyCode,
                                        Steinberg::int16 modifiers) override;
  Steinberg::tresult PLUGIN_API onFocus(Steinberg::TBool) override { return Steinberg::kResultFalse; }
  Steinberg::tresult PLUGIN_API setFrame(Steinberg::IPlugFrame* frame) override;

  // The "keycode" of a host key: the command codes for the host's virtual
  // keys (escape, delete, backspace, tab, return and enter, home, end, page
  // up and down, the arrows; space as ' '), else the character; 0 for none.
  static i32 keyCodeOfHostKey(Steinberg::char16 key, Steinberg::int16 keyCode) noexcept;

  //==== IPlugViewContentScaleSupport
  Steinberg::tresult PLUGIN_API setContentScaleFactor(ScaleFactor factor) override;

  //==== FUnknown
  Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID interfaceId, void** obj) override;
  Steinberg::uint32 PLUGIN_API addRef() override { return Steinberg::Vst::EditorView::addRef(); }
  Steinberg::uint32 PLUGIN_API release() override { return Steinberg::Vst::EditorView::release(); }

private:
  void releaseInterfaceRoot();
  // While attached: the frame's run loop for a main loop that has none.
  void attachFrameRunLoop();
  void detachFrameRunLoop();

  CObject* instanceRoot_ = nullptr;
  CObject* interfaceRoot_ = nullptr;
  CObject* windowRenderer_ = nullptr;
  f64 scale_ = 1.0;
  CAudioWrapper* wrapper_ = nullptr;
  // The run loop this view attached to the main loop (it detaches it again).
  bool attachedRunLoop_ = false;
  // The last host key press went to a view.
  bool hostKeyTaken_ = false;
  CVST3MainLoopReference mainLoop_;
};

} // namespace kel
