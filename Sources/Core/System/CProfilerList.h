#pragma once
// CProfilerList: stable numeric ids for profiler names, kept in a text file
// that several processes share (a developer facility; the plug-in never
// opens it).
//
// File format: UTF-8 text, one entry per line: the id in decimal, ';', the
// name, LF; written in ascending id order. Reading is lenient: CR and the
// blanks at line starts are dropped, empty lines are skipped, a line of only
// an id records it with an empty name, an id that is no number reads as 0,
// and fields after the name are ignored. A repeated name keeps the id of its
// last line; a repeated id keeps the name of its last line.
//
// Call sequence:
//   open(lockWaitMs >= 0)  reads the file and keeps it open and locked (an
//                          exclusive whole-file lock between processes)
//   getId...               looks names up, giving new ones the next id
//   save                   rewrites the file in place through the held
//                          descriptor, cuts it after the last line and
//                          releases the lock
// With lockWaitMs < 0 open waits for the lock without limit, reads, and
// closes at once; save then replaces the file atomically without a lock.
// A list saves once per locked open: the writer takes the descriptor over.
//
// Ownership: the list owns its file object and maps. Threads: one at a time;
// other processes are held off by the file lock.

#include "Core/CError.h"
#include "Core/IO/CFileReader.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"
#include "Core/KelTypes.h"

#include <memory>

namespace kel {

class CProfilerList {
public:
  // The list's file, relative to the current folder.
  static constexpr const char* kDefaultPath = "d:/libkel/Obj/profiler.lst";

  explicit CProfilerList(const CString& path = CString(kDefaultPath)) : path_(path) {}
  CProfilerList(const CProfilerList&) = delete;
  CProfilerList& operator=(const CProfilerList&) = delete;

  // Reads the file (created empty when missing) into the maps. lockWaitMs:
  // 0 one lock attempt ("File was not locked." when it fails), above 0 the
  // time to keep trying (every 10 ms), below 0 no limit.
  [[nodiscard]] CError* open(i32 lockWaitMs);
  // The name's id; a new name gets the largest id + 1. Nothing is written.
  i32 getId(const CString& name);
  // Writes every entry in ascending id order and closes the file.
  [[nodiscard]] CError* save();

  //==== state
  const CString& path() const noexcept { return path_; }
  // -1 after open on an empty file.
  i32 largestId() const noexcept { return largestId_; }
  i32 count() const noexcept { return ids_.count(); }
  // The name of an id; null when the id has none.
  const CString* nameOf(i32 id) const;
  // Whether the file is held open (and locked) by this list.
  bool isHoldingFile() const noexcept { return file_ != nullptr && file_->isOpen(); }

private:
  void record(i32 id, const CString& name);

  CString path_;
  i32 largestId_ = -1;
  std::unique_ptr<CFileReader> file_;
  CTreeMap<i32, const CString*> ids_;
  CTreeMap<CString, i32> names_;
};

} // namespace kel
