#include "Core/System/CApplication.h"

#include "Core/Tree/CEventCreatorTable.h"
#include "Core/Tree/CEventListenerRegistry.h"
#include "Core/CLog.h"
#include "Core/Tree/CObject.h"
#include "Core/Tree/CSharedAttribute.h"
#include "Core/System/CSystem.h"
#include "Platform/CPollMainLoop.h"
#include "Platform/CX11StandaloneDesktop.h"

#include <cassert>
#include <memory>

namespace kel {

const CCreatorEntry* const kCoreCreatorTables[] = {
    kObjectCreatorTable,
    kEventCreatorTable,
    kSharedAttributeCreatorTable,
    nullptr,
};

namespace {

// Written on the loading thread only (start-up, finalize).
constinit CApplication* application = nullptr;
constinit const CCreatorEntry* const* creatorTables = kCoreCreatorTables;
constinit const CEmbeddedResource* resourceTable = gKelEmbeddedResources;
constinit const CEmbeddedResource* const* extraResourceTables = nullptr;

// Loads the named document into a fresh root with the initialisation stages,
// or runs the root's three stages when there is no name.
CError* buildRoot(CObject* root, const CString& name) {
  if (!name.isEmpty())
    return root->loadXMLData(name, true);
  KEL_TRY(root->init());
  KEL_TRY(root->initAttrs());
  KEL_TRY(root->initChilds());
  return nullptr;
}

} // namespace

//==== the application object

CApplication* CApplication::getApplication() noexcept {
  return application;
}

CError* CApplication::init() {
  logMessage("Initializing application...", true);

  // Tree roots and objects of unregistered tags use the base class info, and
  // a bridged release must reach them too.
  CObject::registerClassInfo(&CCreatorRegistry::baseClassInfo());

  for (const CCreatorEntry* const* table = creatorTables; *table != nullptr; ++table)
    logAndDestroyError(registerCreatorTable(*table));

  registerResources();

  // A shared document that fails to load leaves whatever was built of the
  // shared tree; the instances still start on it.
  logAndDestroyError(initSharedObject(CString("SharedData.xml")));
  return nullptr;
}

void CApplication::finalize() {
  logMessage("Finalizing application...", true);
  if (application == this)
    application = nullptr;
  delete this;
}

//==== registries

CError* CApplication::registerCreatorTable(const CCreatorEntry* table) {
  if (table == nullptr)
    return nullptr;
  for (const CCreatorEntry* row = table; row->create != nullptr; ++row) {
    CObjectClassInfo* info = CCreatorRegistry::newClassInfo();
    if (row->registerClass != nullptr)
      row->registerClass(info);
    KEL_TRY(CObject::registerCreator(CString(row->tag), row->create, info));
  }
  return nullptr;
}

void CApplication::registerResources() {
  CResourceMap::registerResources(resourceTable);
  for (const CEmbeddedResource* const* table = extraResourceTables; table != nullptr && *table != nullptr; ++table)
    CResourceMap::registerResources(*table);
}

//==== trees

CError* CApplication::initSharedObject(const CString& name) {
  if (CObject::getSharedTreeRoot() != nullptr)
    return KEL_ERROR("@kelstr_CApplication_initSharedObject Shared object already exists.");

  // Registered before anything is loaded: the document's objects find the
  // shared root (paths, run-time templates) while they are built.
  CObject* root = CObject::create();
  CObject::setSharedTreeRoot(root);
  root->makeTreeRoot(nullptr);
  if (CError* error = buildRoot(root, name))
    return KEL_TRACE(error);
  return nullptr;
}

CError* CApplication::initRootObject(CObject** out, const CString& name) {
  assert(out != nullptr);
  if (CObject::getSharedTreeRoot() == nullptr)
    return KEL_ERROR("@kelstr_CApplication_initRootObject No shared object created.");

  CObject* root = CObject::create();
  root->makeTreeRoot(new CEventListenerRegistry());
  if (CError* error = buildRoot(root, name)) {
    root->releaseObject(); // frees the registry with it
    return KEL_TRACE(error);
  }
  *out = root;
  return nullptr;
}

//==== what start-up registers

void CApplication::setCreatorTables(const CCreatorEntry* const* tables) noexcept {
  creatorTables = tables != nullptr ? tables : kCoreCreatorTables;
}

const CCreatorEntry* const* CApplication::getCreatorTables() noexcept {
  return creatorTables;
}

void CApplication::setResourceTable(const CEmbeddedResource* table) noexcept {
  resourceTable = table != nullptr ? table : gKelEmbeddedResources;
}

const CEmbeddedResource* CApplication::getResourceTable() noexcept {
  return resourceTable;
}

void CApplication::setExtraResourceTables(const CEmbeddedResource* const* tables) noexcept {
  extraResourceTables = tables;
}

//==== start-up and shut-down

CError* startApplication() {
  if (application != nullptr)
    return nullptr;

  // The real FFT layer sits on FFTW, which picks its code paths itself: there
  // is no processor selection to make here.
  CSystem::initBundlePath();

  auto* app = new CApplication();
  application = app;
  if (CError* error = app->init()) {
    app->finalize();
    return KEL_TRACE(error);
  }
  return nullptr;
}

void stopApplication() {
  if (application != nullptr)
    application->finalize();
}

//==== per-instance hooks

CError* initInstanceHook() {
  return nullptr;
}

void exitInstanceHook() {}

CError* CApplication::runStandalone() {
  CX11StandaloneDesktop& desktop = CX11StandaloneDesktop::get();
  if (!desktop.hasWindows())
    return KEL_ERROR("@kelstr_CApplication_runStandalone_NoWindow No window to run.");
  CMainLoop* const previous = CMainLoop::getMain();
  auto* loop = dynamic_cast<CPollMainLoop*>(previous);
  std::unique_ptr<CPollMainLoop> own;
  if (loop == nullptr) {
    own = std::make_unique<CPollMainLoop>();
    loop = own.get();
    CMainLoop::setMain(loop);
  }
  if (const int failure = desktop.begin(*loop)) {
    if (own != nullptr)
      CMainLoop::setMain(previous);
    return KEL_ERROR("@kelstr_CApplication_runStandalone_Watch The window system's connection cannot be watched "
                     "(error %1).",
                     CString::fromInt(failure));
  }
  desktop.handlePending(); // what arrived before the watch
  while (!desktop.isQuitRequested())
    loop->runOnce(-1);
  desktop.end();
  if (own != nullptr)
    CMainLoop::setMain(previous);
  return nullptr;
}

} // namespace kel
