#pragma once
// CSystem: static operating-system services of the framework.
//
// What it offers: the end point for errors that reach the top of a call chain
// (library start-up, a thread's run body, the plug-in's initialisation and
// editor attachment); where the plug-in bundle lies; the user's and the
// computer's Preferences folders; path conversion and clean-up; file-system
// queries and changes; folder listings filtered by wildcard patterns; UUID
// text; user notices and alerts (log lines here: the plug-in has no one to
// show them to); and two helpers that consume error objects.
//
// On this system the Preferences folders are the configuration folders:
// $XDG_CONFIG_HOME (else ~/.config) for the user and /etc/xdg for the computer.
// The bundle is found from the loaded module (see initBundlePath).
//
// State: the bundle path and bundle folder, written once by initBundlePath on
// the loading thread at start-up and only read afterwards. Everything else
// keeps no state and may run on any thread.

#include "Core/CByteBuffer.h"
#include "Core/CError.h"
#include "Core/CString.h"
#include "Core/CStringList.h"
#include "Core/CTreeMap.h"
#include "Core/KelTypes.h"

namespace kel {

// One entry of a folder listing, the value of a map keyed by the entry's full path.
class CFileListEntry {
public:
  // The entry's own name, without its folder.
  const CString& name() const noexcept { return name_; }
  void setName(const CString& name) { name_ = name; }
  bool isFolder() const noexcept { return folder_; }
  void setFolder(bool folder) noexcept { folder_ = folder; }

private:
  CString name_;
  bool folder_ = false;
};

// Whether text from index start to its end matches the NUL-terminated
// pattern: '?' takes one character, '*' any run (also none), everything else
// itself by exact code (case-sensitive; 8-bit characters are Latin-1 codes).
// A start outside 0...length never matches.
bool wildcardMatchNarrowNarrow(const CString& text, const u8* pattern,
                               i32 start); // 8-bit text, 8-bit pattern
bool wildcardMatchNarrowWide(const CString& text, const u32* pattern,
                             i32 start);                                         // 8-bit text, 32-bit pattern
bool wildcardMatchWideNarrow(const CString& text, const u8* pattern, i32 start); // 32-bit text, 8-bit pattern
bool wildcardMatchWideWide(const CString& text, const u32* pattern, i32 start); // 32-bit text, 32-bit pattern

class CSystem {
public:
  CSystem() = delete;

  //==== errors that reach the top
  // Writes the error's lines to the log and destroys the error; a null pointer
  // or a null error does nothing. The caller's pointer is left as it was and
  // must not be used again. Nothing is shown to the user.
  static void reportError(CError** error);
  // Prints the error with printError when its message line is not empty, then
  // destroys it; null does nothing.
  static void printErrorAndFree(CError* error);
  // text = getErrorText(error) and the error is destroyed; without an error
  // text becomes empty.
  static void takeErrorTextAndFree(CString& text, CError* error);

  //==== bundle
  // Sets the bundle path from the module that holds this code and, if it is
  // still empty, the bundle folder. Inside a VST3 bundle
  // (".../Trembalorn.vst3/Contents/x86_64-linux/Trembalorn.so") the bundle path
  // is ".../Trembalorn.vst3"; a module outside such a bundle (a test program or
  // tool linked statically) is its own bundle, so the path is the module's
  // file and the bundle folder the folder holding it. Start-up calls this once
  // on the loading thread.
  static void initBundlePath();
  // The bundle's path without a trailing '/'; empty before initBundlePath.
  static const CString& getBundlePath();
  // The folder holding the bundle, with a trailing '/'; empty until set.
  static const CString& getBundleFolder();
  // Unload: frees the two strings' storage before the memory pool goes.
  static void releaseBundlePath();

  //==== folders and paths
  // The user's Preferences folder with a trailing '/'; empty when unknown.
  static CString getUserPreferencesFolder();
  // The computer-wide Preferences folder with a trailing '/'.
  static CString getLocalPreferencesFolder();
  static CString getPreferencesFolder(bool user);
  // The working folder with a trailing '/'; empty when the system cannot
  // report it (the folder was removed), so a caller never takes some other
  // folder for it.
  static CString getCurrentFolder();
  // The current folder in front of a relative path, '\' turned into '/', then
  // "/./" and "/../" (with the segment before it) resolved; a "/../" at the
  // very start stays at the root. A trailing "/." or "/.." stays.
  static CString makeAbsolutePath(const CString& path);
  // In place: blanks before the first separator dropped, runs of '\' and '/'
  // made one '/', a '/' after a drive name ("C:"), a leading '/' otherwise,
  // "/" for an empty path; with trailing, a final '/'.
  static void cleanPath(CString& path, bool trailing);
  // The path as NUL-terminated UTF-8 (buffer size = bytes + 1), '\' written as
  // '/', surrogates and code points above U+10FFFF dropped, cut at a NUL.
  static CByteBuffer toSystemPath(const CString& path);
  // Lower-cased text after the last '.' (anywhere in the path); empty without one.
  static CString getFileExtension(const CString& name);

  //==== queries (false when the system call fails)
  static bool fileExists(const CString& path);   // an empty path counts as existing
  static bool folderExists(const CString& path); // an empty path counts as a folder
  static bool getModificationTime(const CString& path, i64& seconds);
  // True when a or b cannot be examined, or a's time in whole seconds is earlier.
  static bool isFileOlder(const CString& a, const CString& b);

  //==== changes (true on success)
  // Creates every missing folder along the path (mode 0755); folders made
  // before a failure stay.
  static bool createFolders(const CString& path);
  static bool removeFile(const CString& path);   // a file or an empty folder
  static bool removeFolder(const CString& path); // a file or an empty folder
  static bool renameFile(const CString& from, const CString& to);

  //==== listings
  // Adds the files of folder that pass matchFileName to result, keyed by
  // folder + name; hidden names (leading '.') are skipped. When recursive the
  // sub-folders are listed too, with entries of their own when folders is set.
  // Entries added before an error stay in result.
  [[nodiscard]] static CError* collectFiles(const CString& folder, bool recursive, bool folders,
                                            CTreeMap<CString, CFileListEntry>& result,
                                            const CStringList& includes, const CStringList& excludes);
  // The lower-cased name matches no exclude pattern and, when there are
  // include patterns, one of them. Patterns are used as given.
  static bool matchFileName(const CString& name, const CStringList& includes, const CStringList& excludes);

  //==== identifiers
  // 8-4-4-4-12 hexadecimal text into 16 bytes in written order; the separator
  // positions are not looked at. All bytes are zeroed first; false for text
  // below 36 characters or at the first non-digit (bytes so far stay).
  static bool parseUUID(const CString& text, u8 bytes[16]);

  //==== user messages
  // Logs "Notice (<kind>): <title>: <message>", kind from the system's alert
  // levels counted from level + 1 (stop, note, caution, plain).
  static void showNotice(const CString& title, const CString& message, u32 level);
  // Logs the alert with its two buttons. Nobody can answer inside a host, so
  // nothing is confirmed: the result is false, as if the alternate button had
  // been chosen.
  static bool showAlert(const CString& title, const CString& message, const CString& defaultButton,
                        const CString& alternateButton);
};

} // namespace kel
