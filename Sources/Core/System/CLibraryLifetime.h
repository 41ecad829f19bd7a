#pragma once
// The library's load and unload: the process-wide state every plug-in
// instance and editor shares, set up in a fixed order when the host loads the
// library and torn down in the reverse order when it unloads it.
//
// Call sequence: the shared library's own translation unit (the plug-in
// module, or a test library) holds one static object whose constructor calls
// libraryLoad() and whose destructor calls libraryUnload(). The module is
// linked with -fno-gnu-unique, so dlclose really unmaps it and the next
// dlopen runs the whole set-up again; nothing here survives from one load to
// the next.
//
// libraryLoad sets up the state in order (start time, random seed source,
// memory pool, profiler slots, processor count, build attributes, bundle path,
// thread-name registry, idle worker list, live-notifier table, resource map,
// application-data stores, creator and listener registries, shared tree
// root), registering an exit handler after each piece; then it starts the
// application (startApplication, CApplication.h). A start-up error goes to
// CSystem::reportError and leaves the application pointer null; stopApplication
// is registered as the last exit handler either way. libraryUnload runs the
// handlers in the reverse order of registration, so the application is
// finalized first and the memory pool is torn down last: nothing may allocate
// from the pool after libraryUnload.
//
// Every step writes one log line ("Library load: <state>", "Library unload:
// <state>"), so a log file or a console shows the order.
//
// Process-wide state of subsystems that are not part of this library's core
// (the FFT set-up cache, image cache, window layer, ...) is set up and torn
// down by those subsystems themselves.
//
// Threads: load and unload run on the thread that loads and unloads the
// library, before any instance exists and after every instance is gone. The
// accessors below may be called from any thread while the library is loaded.

#include "Core/CString.h"
#include "Core/CTreeMap.h"
#include "Core/KelTypes.h"

namespace kel {

//==== load and unload

// Sets up the process-wide state and starts the application. A second call
// before libraryUnload does nothing.
void libraryLoad();
// Runs the exit handlers in the reverse order of their registration. Does
// nothing when the library is not loaded.
void libraryUnload();
bool isLibraryLoaded() noexcept;

//==== start time

// The raw monotonic clock (nanoseconds) when the library was loaded; 0 before.
u64 getLibraryStartTime() noexcept;
// Seconds since the library was loaded, for timed log lines.
f64 getSecondsSinceLoad() noexcept;

//==== random seeds

// A seed for a generator of the caller's own: the process-wide counter,
// incremented under its spin lock. Two loads at different times or addresses
// start the counter at different values.
u64 takeRandomSeed() noexcept;

//==== build attributes

// The build attributes ("_build-arch-list", "_build-plat", "_bundle-id",
// "_is-release-version", "_plugin-format"), parsed from their key=value text
// at load; null while the library is not loaded.
const CTreeMap<CString, CString>* getBuildAttributes() noexcept;
// The value of one build attribute; null when there is no such key or the
// library is not loaded.
const CString* findBuildAttribute(const CString& key);

} // namespace kel
