#pragma once
// CResourceMap: the process-wide map of the resources embedded in the library
// (compiled documents, fonts, image sets, the factory bank, application-data
// defaults), by name.
//
// The build step (Tools/EmbedResources, cmake/TrembalornResources.cmake)
// compiles each resource file into a constant byte block and lists the blocks
// in a table of CEmbeddedResource rows. Names are kept exactly as the readers
// ask for them, "../../../Gfx/Imagesets/knob3.is" included, and compare
// exactly (CString::compare).
//
// Call sequence: start-up calls registerResources with the library's table
// once; CResourceReader::open (and anything else that needs the bytes) calls
// find; unload calls release after everything that reads resources is gone.
// Registering a second table adds its rows to the map.
//
// Ownership: the map owns its nodes (memory-pool blocks) but not the bytes,
// which are constant data of the program.
//
// Threads: written only during start-up, on the loading thread; read without
// a lock afterwards from any thread.

#include "Core/CString.h"
#include "Core/KelTypes.h"

namespace kel {

// One row of an embedded resource table. data points at a block of
// [u32 little-endian byte count][that many bytes]; the first row whose data is
// null ends the table.
struct CEmbeddedResource {
  const u8* data;
  const char* name;
};

class CResourceMap {
public:
  CResourceMap() = delete;

  // Walks the table up to its end row and enters each name with the bytes after
  // its count; a name met again replaces the earlier bytes. A null table adds
  // nothing.
  static void registerResources(const CEmbeddedResource* table);

  // The bytes of the resource called name, without the count; false (and data
  // and size untouched) when no resource has that name.
  [[nodiscard]] static bool find(const CString& name, const u8*& data, u32& size);

  // Number of names in the map.
  static i32 getCount();

  // Empties the map and frees its nodes (unload, and tests that register tables
  // of their own).
  static void release();
};

} // namespace kel
