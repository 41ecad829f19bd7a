#pragma once
// CApplication: the one application object of a loaded library. It holds no
// data; it drives the start-up of the object tree:
//   - it registers the creator tables into the creator registry
//     (CObjectClassInfo.h) and the embedded resources into the resource map
//     (CResourceMap.h);
//   - it builds the shared object tree once from the compiled document
//     "SharedData.xml";
//   - it hands out the roots of instance trees: each audio instance and each
//     editor asks for a fresh root with its own listener registry.
//
// Call sequence:
//   load:    libraryLoad (CLibraryLifetime.h) -> startApplication() ->
//            CApplication::init: registerCreatorTable per table,
//            registerResources, initSharedObject("SharedData.xml")
//   users:   initInstanceHook(); initRootObject(&root, name) ... root->releaseObject();
//            exitInstanceHook()
//   unload:  stopApplication() -> finalize(); the shared tree, the registries
//            and the resource map are released by the later exit handlers.
// init logs and drops the errors of its own steps (a tag registered twice, a
// shared document that fails to load) and goes on; only an error of
// startApplication itself reaches the caller, and it leaves the application
// pointer null.
//
// What start-up registers: by default the core's creator tables
// (kCoreCreatorTables) and the library's embedded resource table. A module
// that links further layers names its full list of tables with
// setCreatorTables before it calls libraryLoad; tests name tables of their
// own the same way.
//
// Ownership: the application object lives in a pool block, allocated by
// startApplication and freed by finalize. The shared tree root belongs to the
// process (released at unload); an instance root belongs to whoever asked for
// it. Threads: start-up and finalize on the thread that loads and unloads the
// library; instance roots on the host's main thread.

#include "Core/CError.h"
#include "Core/CMemPool.h"
#include "Core/Tree/CObjectClassInfo.h"
#include "Core/IO/CResourceMap.h"
#include "Core/CString.h"
#include "Core/CoreFwd.h"

#include <cstddef>

namespace kel {

class CApplication {
public:
  CApplication() = default;
  CApplication(const CApplication&) = delete;
  CApplication& operator=(const CApplication&) = delete;

  // The application object lives in a pool block.
  static void* operator new(std::size_t size) { return memPoolAlloc(size); }
  static void operator delete(void* block) noexcept {
    if (block != nullptr)
      memPoolFree(block);
  }

  //==== the application object
  // Null before start-up, after a failed start-up and after finalize.
  static CApplication* getApplication() noexcept;
  // Logs "Initializing application...", enters "release-child-bridged" into
  // the base class info, registers every creator table (an error is logged
  // and the next table registered), registers the resources and builds the
  // shared tree (an error is logged). Always returns null.
  [[nodiscard]] CError* init();
  // Logs "Finalizing application..." and frees this object; clears the
  // application pointer when it is this object.
  void finalize();

  //==== stand-alone run
  // The run loop of a stand-alone application built on the framework (the
  // plug-in never calls it): the application's windows, named to the desktop
  // before (CX11StandaloneDesktop::addWindow), get the keys of the menu a
  // desktop application has, Control+H to hide them (iconify) and Control+Q
  // to quit, and the window manager's close request; then the main loop runs
  // (the process's when it is a CPollMainLoop, else one of its own, installed
  // for the run) until one of them asks it to end. Fails when no window was
  // named or the window system's connection cannot be watched. Main thread.
  [[nodiscard]] static CError* runStandalone();

  //==== registries
  // Registers the rows of one table in order, up to the row whose create
  // function is null: a class info per row, filled by the row's register
  // function, then the tag. The first error (a tag registered before) ends
  // the table and is returned; the rows before it stay registered.
  [[nodiscard]] static CError* registerCreatorTable(const CCreatorEntry* table);
  // Fills the resource map from the resource table (getResourceTable), then
  // from the extra tables (setExtraResourceTables).
  static void registerResources();

  //==== trees
  // Creates the shared tree root (no listener registry), registers it as the
  // shared root before anything is loaded into it, and loads the named
  // document with the initialisation stages (an empty name runs the root's
  // three stages instead). Fails with "Shared object already exists." when a
  // shared root is set. On a load error the partly built root stays the
  // shared root.
  [[nodiscard]] static CError* initSharedObject(const CString& name);
  // Creates the root of a new instance tree owning a new listener registry
  // and loads the named document into it with the initialisation stages (an
  // empty name runs the three stages). On success *out receives the root,
  // which the caller releases with releaseObject. Fails with "No shared
  // object created." before the shared tree exists; on any error *out is left
  // untouched and the root with its registry is released.
  [[nodiscard]] static CError* initRootObject(CObject** out, const CString& name);

  //==== what start-up registers
  // The creator tables init registers, in order: an array of table pointers
  // ended by null. Null restores kCoreCreatorTables. The array must outlive
  // start-up. Loading thread only, before start-up.
  static void setCreatorTables(const CCreatorEntry* const* tables) noexcept;
  static const CCreatorEntry* const* getCreatorTables() noexcept;
  // The embedded resource table registerResources registers. Null restores
  // the library's own table.
  static void setResourceTable(const CEmbeddedResource* table) noexcept;
  static const CEmbeddedResource* getResourceTable() noexcept;
  // Further tables registered after it, in order (the plug-in module's fonts,
  // image sets and presets): an array ended by null, or null for none. The
  // array must outlive start-up. Loading thread only, before start-up.
  static void setExtraResourceTables(const CEmbeddedResource* const* tables) noexcept;
};

// The creator tables of the core, ended by null: the plain objects
// (kObjectCreatorTable), the event layer (kEventCreatorTable) and the shared
// attributes (kSharedAttributeCreatorTable).
extern const CCreatorEntry* const kCoreCreatorTables[];

// The library's embedded resources, generated at build time
// (cmake/TrembalornResources.cmake).
extern const CEmbeddedResource gKelEmbeddedResources[];

//==== start-up and shut-down (called by libraryLoad / libraryUnload)

// Sets the bundle path, allocates the application object and runs
// CApplication::init. On an error the object is finalized, the application
// pointer stays null and the error is returned with a trace line.
[[nodiscard]] CError* startApplication();
// Finalizes the application object when there is one; the pointer becomes
// null. Does nothing otherwise.
void stopApplication();

//==== per-instance hooks (the audio wrapper's constructor and destructor)

// Always succeeds; an error would be logged and dropped by the caller.
[[nodiscard]] CError* initInstanceHook();
void exitInstanceHook();

} // namespace kel
