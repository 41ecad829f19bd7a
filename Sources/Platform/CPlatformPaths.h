#pragma once
// Where things are on this system and the path calls of the system services
// (CSystem): the loaded module and its bundle, the configuration folders that
// stand in for the Preferences folders, the current folder, existence and time
// queries, folder creation, removal, renaming and folder listings.
//
// Paths are NUL-terminated UTF-8 bytes in and std::string out; the portable
// side converts from and to CString. Failures give false (or an empty string)
// and never log. Threads: any; nothing here keeps state.

#include "Core/KelTypes.h"

#include <string>

namespace kel::posix {

//==== module and bundle

// Absolute path of the shared object (or executable) that holds this code,
// found with dladdr; empty when the system cannot tell.
std::string loadedModulePath();

// Where a module sits in its bundle: ".../Name.vst3/Contents/<arch>/Name.so"
// gives ".../Name.vst3". A module outside such a layout (a test program, a
// tool) stands for itself, so the result is modulePath unchanged.
std::string bundlePathOfModule(const std::string& modulePath);

//==== configuration folders (without a trailing '/')

// The user's configuration folder: $XDG_CONFIG_HOME when it is an absolute
// path, else the home folder followed by "/.config"; the home folder is $HOME
// or, when that is unset or empty, the password database's entry of the
// user. Empty when neither can be found.
std::string userConfigFolder();
// The computer-wide configuration folder, "/etc/xdg".
std::string systemConfigFolder();

//==== current folder

// The process's working folder; false when the system cannot report it (the
// folder was removed, or is unreachable).
bool currentFolder(std::string& folder);

//==== queries and changes

bool pathExists(const char* path) noexcept;                     // access with the existence test
bool folderCanBeOpened(const char* path) noexcept;              // opendir, closed again at once
bool modificationTime(const char* path, i64& seconds) noexcept; // stat, whole seconds
bool makeFolder(const char* path) noexcept;                     // mkdir, mode 0755
bool removePath(const char* path) noexcept;                     // remove: a file or an empty folder
bool renamePath(const char* from, const char* to) noexcept;

//==== folder listing

// Reads the entries of one folder in the system's order. Type codes follow the
// BSD dirent numbering (4 folder, 8 regular file, 10 symbolic link); entries
// whose type the file system does not store are examined with lstat.
// Not copyable; one thread at a time.
class CFolderReader {
public:
  CFolderReader() = default;
  ~CFolderReader();
  CFolderReader(const CFolderReader&) = delete;
  CFolderReader& operator=(const CFolderReader&) = delete;

  bool open(const char* path) noexcept;
  // The next entry; false at the end. name stays valid until the next call.
  bool next(const char*& name, u8& typeCode) noexcept;
  void close() noexcept;

  static constexpr u8 kTypeFolder = 4;
  static constexpr u8 kTypeFile = 8;
  static constexpr u8 kTypeLink = 10;

private:
  void* folder_ = nullptr; // DIR*
  int folderDescriptor_ = -1;
};

} // namespace kel::posix
