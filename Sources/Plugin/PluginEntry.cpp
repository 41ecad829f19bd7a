// The plug-in module: the library's load and unload, and the functions a
// VST3 host calls to enter the module and take its factory.
//
// The one static object below runs the framework's start-up when the host
// loads the library (dlopen) and its shut-down when the host unloads it,
// first taking a main loop that an instance the host never released keeps
// alive off the host's run loop, and installs the X11 platform the editor's
// windows are made on (it opens no connection before the first window);
// ModuleEntry and ModuleExit keep no state. GetPluginFactory reads the
// factory's vendor and class records from the shared tree's "project"
// declaration.

#include "Audio/Params/CAudioCCTable.h"
#include "Audio/Graph/CAudioDeclCreatorTable.h"
#include "Audio/Params/CAudioExtParamList.h"
#include "Audio/Graph/CAudioGraphCreatorTable.h"
#include "Audio/Params/CAudioParamCollector.h"
#include "Audio/Params/CAudioParamFilterCreatorTable.h"
#include "Audio/Params/CAudioParamRegistry.h"
#include "Audio/Converters/CAudioConverterCreatorTable.h"
#include "Audio/Filters/CAudioFilterCreatorTable.h"
#include "Audio/Params/KelPresetResources.h"
#include "Audio/VST/CAudioWrapperVST3.h"
#include "Audio/VST/CAudioWrapperVST3Editor.h"
#include "Audio/VST/CPluginFactory.h"
#include "Audio/VST/CVST3MainLoop.h"
#include "Core/System/CApplication.h"
#include "Core/Tree/CEventCreatorTable.h"
#include "Core/Tree/CObjectClassInfo.h"
#include "Core/Tree/CSharedAttribute.h"
#include "Other/Graphics/CImageLayer.h"
#include "Other/Link/CParamInterfaceUni.h"
#include "Platform/CX11UIPlatform.h"
#include "Plugin/CEditorTestAccess.h"
#include "UI/Binding/CUIBindingCreatorTable.h"
#include "UI/Binding/CVizExchange.h"
#include "UI/Controls/CUIControlCreatorTable.h"
#include "UI/Meters/CUIMeterCreatorTable.h"
#include "UI/Palette/CUIColorCreatorTable.h"
#include "UI/Presets/CUIPresetsCreatorTable.h"
#include "UI/Text/CDynListAudio.h"
#include "UI/Text/CDynListValueList.h"
#include "UI/Text/CTextView.h"
#include "UI/Windows/CFileDialog.h"
#include "UI/Windows/CUISystemCreatorTable.h"
#include "UI/Views/CUIViewCreatorTable.h"
#include "UI/Windows/CUIWindowCreatorTable.h"
#include "UI/Windows/CUpdateTimer.h"
#include "UI/Resources/CFontObject.h"
#include "Core/System/CLibraryLifetime.h"
#include "Core/Tree/CObject.h"
#include "Core/System/CSystem.h"

#include <cstring>

namespace kel {

extern const CEmbeddedResource gKelGfxResources[];
extern const CEmbeddedResource gKelUIDocuments[];
extern const CEmbeddedResource gKelUIAppData[];

namespace {

// Every creator table, in registration order: the core's, the audio side's,
// the link's and the editor's.
const CCreatorEntry* const kPluginCreatorTables[] = {
    kObjectCreatorTable,
    kEventCreatorTable,
    kSharedAttributeCreatorTable,
    kAudioConverterCreatorTable,
    kAudioParamFilterCreatorTable,
    kAudioDeclCreatorTable,
    kAudioParamRegistryCreatorTable,
    kAudioParamCollectorCreatorTable,
    kAudioExtParamCreatorTable,
    kAudioCCTableCreatorTable,
    kAudioFilterCreatorTable,
    kAudioGraphCreatorTable,
    kParamInterfaceCreatorTable,
    kUIResourceCreatorTable,
    kUIColorCreatorTable,
    kDynListCreatorTable,
    kDynListAudioCreatorTable,
    kUIBindingCreatorTable,
    kVizExchangeCreatorTable,
    kUIViewCreatorTable,
    kTextViewCreatorTable,
    kUIWindowCreatorTable,
    kUpdateTimerCreatorTable,
    kUISystemCreatorTable,
    kUIMeterCreatorTable,
    kUIControlCreatorTable,
    kUIPresetsCreatorTable,
    nullptr,
};

// Beside the library's own table (the shared document): the factory bank and
// the built-in preset lists (before the shared document loads: the
// saturation mode's state names come from one of them), the editor's
// document, fonts and image sets, and the editor's built-in application data.
const CEmbeddedResource* const kPluginResourceTables[] = {gKelPresetResources, gKelGfxResources, gKelUIDocuments,
                                                          gKelUIAppData, nullptr};

struct CModuleLifetime {
  CModuleLifetime() {
    CUIPlatform::install(&platform);
    CApplication::setCreatorTables(kPluginCreatorTables);
    CApplication::setExtraResourceTables(kPluginResourceTables);
    CAudioWrapperVST3Editor::setTestAccessMaker(&CEditorTestAccess::make);
    libraryLoad();
  }
  ~CModuleLifetime() {
    CVST3MainLoop::detachAtUnload();
    // No window is left to render, and the list outlives nothing once the library is gone.
    CImageLayer::releaseIdleResampleContexts();
    // The dialogs' requests hold pool strings, which must go before the pool does.
    CFileDialog::releaseAtUnload();
    // The shut-down may still close windows, so the platform stays until it is done.
    libraryUnload();
    CUIPlatform::install(nullptr);
  }

  CX11UIPlatform platform;
};

CModuleLifetime moduleLifetime;

} // namespace
} // namespace kel

#define KEL_MODULE_EXPORT extern "C" __attribute__((visibility("default")))

KEL_MODULE_EXPORT bool ModuleEntry(void*) {
  return true;
}

KEL_MODULE_EXPORT bool ModuleExit() {
  return true;
}

KEL_MODULE_EXPORT bool bundleEntry(void*) {
  return true;
}

KEL_MODULE_EXPORT bool bundleExit() {
  return true;
}

// What the standard library may throw while the factory is built (an
// allocation failing) gives no factory rather than reaching the host.
KEL_MODULE_EXPORT Steinberg::IPluginFactory* GetPluginFactory() try {
  using namespace kel;
  if (CPluginFactory* factory = CPluginFactory::peek()) {
    factory->addRef();
    return factory;
  }
  CObject* root = CObject::getSharedTreeRoot();
  CObject* project = root != nullptr ? root->findObject(CString("project")) : nullptr;
  if (project == nullptr)
    return nullptr; // start-up failed: there is nothing to describe
  CPluginFactory::SDescription description;
  u8 classId[16] = {};
  if (!CSystem::parseUUID(project->getAttrString("plugin-uuid"), classId))
    return nullptr;
  std::memcpy(description.classId, classId, sizeof classId);
  // The records take 8-bit text.
  const CString vendor = CString::narrowCopy(project->getAttrString("app-vendor"));
  const CString url = CString::narrowCopy(project->getAttrString("app-vendor-url"));
  const CString email = CString::narrowCopy(project->getAttrString("app-vendor-email"));
  const CString name = CString::narrowCopy(project->getAttrString("app-name"));
  const CString category = CString::narrowCopy(project->getAttrString("plugin-category-vst3"));
  const CString version = CString::narrowCopy(project->getAttrString("app-version"));
  const std::string texts[6] = {vendor.toStdString(), url.toStdString(),      email.toStdString(),
                                name.toStdString(),   category.toStdString(), version.toStdString()};
  description.vendor = texts[0].c_str();
  description.url = texts[1].c_str();
  description.email = texts[2].c_str();
  description.name = texts[3].c_str();
  description.subCategories = texts[4].c_str();
  description.version = texts[5].c_str();
  description.create = &CAudioWrapperVST3::createInstance;
  return CPluginFactory::acquire(description);
} catch (...) {
  return nullptr;
}
