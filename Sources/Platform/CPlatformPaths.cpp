/*
 * Wraps the POSIX and glibc calls that locate the loaded module, find the configuration folders
 * and work on files and folders. Failures come back as false or an empty string, except that
 * bundlePathOfModule returns its argument when the layout does not match. CFolderReader holds one
 * directory stream at a time: open it, call next until it returns false, then close it or let the
 * destructor do so.
 */
#include "Platform/CPlatformPaths.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kel::posix {

namespace {

// Any address inside this module serves dladdr; a function of our own is the
// one that is certain to be here.
void moduleAnchor() {}

// Stops at one character so that the root "/" survives.
void dropTrailingSlashes(std::string& path) {
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
}

bool endsWith(const std::string& text, const char* tail) {
  const std::string t(tail);
  return text.size() >= t.size() && text.compare(text.size() - t.size(), t.size(), t) == 0;
}

// HOME wins when it is set and not empty; otherwise the password database is asked for the real
// user's entry. Empty when neither gives a folder.
std::string homeFolder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0')
    return home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when it has no figure, which this also catches.
  if (size < 1024)
    size = 1024;
  std::vector<char> scratch(static_cast<std::size_t>(size));
  passwd entry{};
  passwd* found = nullptr;
  for (;;) {
    const int rc = ::getpwuid_r(::getuid(), &entry, scratch.data(), scratch.size(), &found);
    // ERANGE means the entry did not fit; the buffer doubles until it has reached 1 MiB, after
    // which the error ends the search.
    if (rc == ERANGE && scratch.size() < (1u << 20)) {
      scratch.resize(scratch.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr || found->pw_dir == nullptr)
      return std::string();
    // pw_dir points into scratch, so the returned string must copy it before scratch goes away.
    return found->pw_dir;
  }
}

} // namespace

std::string loadedModulePath() {
  Dl_info info{};
  link_map* map = nullptr;
  if (::dladdr1(reinterpret_cast<void*>(&moduleAnchor), &info, reinterpret_cast<void**>(&map),
                RTLD_DL_LINKMAP) == 0)
    return std::string();
  std::string path;
  // The main program's link map has an empty name, and dladdr then reports
  // argv[0], which may be relative to a folder long since left.
  if (map == nullptr || map->l_name == nullptr || map->l_name[0] == '\0') {
    char buffer[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
      return std::string();
    // readlink writes no terminating zero, so the length has to come from n.
    path.assign(buffer, static_cast<std::size_t>(n));
  } else {
    path = info.dli_fname != nullptr ? info.dli_fname : map->l_name;
  }
  if (!path.empty() && path[0] != '/') {
    std::string folder;
    if (!currentFolder(folder))
      return std::string();
    // currentFolder succeeds only with a non-empty absolute path, so back() has a character to
    // read; the root already ends in a slash.
    if (folder.back() != '/')
      folder += '/';
    path = folder + path;
  }
  return path;
}

// Walks three slashes back from the end: /a/X.vst3/Contents/arch/X.so gives /a/X.vst3.
std::string bundlePathOfModule(const std::string& modulePath) {
  // .../Name.vst3/Contents/<arch>/Name.so
  const std::size_t fileSlash = modulePath.rfind('/');
  // A slash at position 0 must stop here, since fileSlash - 1 would wrap round and search the
  // whole string again.
  if (fileSlash == std::string::npos || fileSlash == 0)
    return modulePath;
  const std::size_t archSlash = modulePath.rfind('/', fileSlash - 1);
  if (archSlash == std::string::npos || archSlash == 0)
    return modulePath;
  const std::size_t contentsSlash = modulePath.rfind('/', archSlash - 1);
  if (contentsSlash == std::string::npos)
    return modulePath;
  if (modulePath.compare(contentsSlash + 1, archSlash - contentsSlash - 1, "Contents") != 0)
    return modulePath;
  const std::string bundle = modulePath.substr(0, contentsSlash);
  if (!endsWith(bundle, ".vst3"))
    return modulePath;
  return bundle;
}

std::string userConfigFolder() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // A relative value is invalid by the XDG rules and is ignored, as the
  // other applications on the desktop do.
  std::string folder;
  if (xdg != nullptr && xdg[0] == '/') {
    folder = xdg;
  } else {
    folder = homeFolder();
    if (folder.empty())
      return folder;
    dropTrailingSlashes(folder);
    // A home of "/" gives "/.config" and not "//.config".
    if (folder != "/")
      folder += '/';
    folder += ".config";
  }
  dropTrailingSlashes(folder);
  return folder;
}

std::string systemConfigFolder() {
  return "/etc/xdg";
}

// The buffer doubles from 1025 bytes while getcwd reports ERANGE, up to 65600. folder may have
// been overwritten even when the result is false.
bool currentFolder(std::string& folder) {
  std::vector<char> buffer(1025);
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
      folder = buffer.data();
      // Linux reports a folder that cannot be reached as "(unreachable)...".
      return !folder.empty() && folder[0] == '/';
    }
    if (errno != ERANGE || buffer.size() >= (1u << 16))
      return false;
    buffer.resize(buffer.size() * 2);
  }
}

// access follows links, so a link whose target is gone counts as absent.
bool pathExists(const char* path) noexcept {
  return ::access(path, F_OK) == 0;
}

bool folderCanBeOpened(const char* path) noexcept {
  DIR* folder = ::opendir(path);
  if (folder == nullptr)
    return false;
  ::closedir(folder);
  return true;
}

bool modificationTime(const char* path, i64& seconds) noexcept {
  struct stat info {};
  if (::stat(path, &info) != 0)
    return false;
  seconds = static_cast<i64>(info.st_mtim.tv_sec);
  return true;
}

// Makes one level only: false when the parent is missing or the path already exists. The umask may
// narrow the mode.
bool makeFolder(const char* path) noexcept {
  return ::mkdir(path, 0755) == 0;
}

// std::remove deletes a file or an empty folder; a folder with entries fails.
bool removePath(const char* path) noexcept {
  return std::remove(path) == 0;
}

// An existing file at the target is replaced in one step; a move to another file system fails.
bool renamePath(const char* from, const char* to) noexcept {
  return std::rename(from, to) == 0;
}

CFolderReader::~CFolderReader() {
  close();
}

bool CFolderReader::open(const char* path) noexcept {
  close();
  DIR* folder = ::opendir(path);
  if (folder == nullptr)
    return false;
  folder_ = folder;
  // The descriptor belongs to the stream, and closedir releases it, so it must not be closed
  // separately.
  folderDescriptor_ = ::dirfd(folder);
  return true;
}

// The entries "." and ".." are reported too. name points into the stream's own storage, so copy it
// before the next call or close.
bool CFolderReader::next(const char*& name, u8& typeCode) noexcept {
  if (folder_ == nullptr)
    return false;
  // readdir returns null both at the end and on error; errno stays 0 only at the end.
  errno = 0;
  const dirent* entry = ::readdir(static_cast<DIR*>(folder_));
  if (entry == nullptr)
    return false;
  name = entry->d_name;
  typeCode = entry->d_type;
  if (typeCode == DT_UNKNOWN) {
    // Some file systems do not store the type in the folder; lstat gives the
    // same code (a link stays a link, as in the stored case).
    struct stat info {};
    if (::fstatat(folderDescriptor_, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0)
      typeCode = static_cast<u8>((info.st_mode & S_IFMT) >> 12);
  }
  return true;
}

void CFolderReader::close() noexcept {
  if (folder_ != nullptr)
    ::closedir(static_cast<DIR*>(folder_));
  folder_ = nullptr;
  folderDescriptor_ = -1;
}

} // namespace kel::posix
