/*
 * Gives the framework its file-system access, path text handling, wildcard matching, error
 * reporting and logged user messages. Paths are kept as CString and pass through toSystemPath on
 * the way to the platform layer, while names coming back pass through fromSystemText. collectFiles
 * ties these together: it reads a folder, filters names through matchFileName and the wildcard
 * matcher, and calls itself for sub-folders. The bundle path and folder are the shared state here,
 * filled by initBundlePath and emptied by releaseBundlePath, which has to run while the memory
 * pool still exists.
 */
#include "Core/System/CSystem.h"
#include "Core/NumberText.h"

#include "Core/CLog.h"
#include "Platform/CPlatformPaths.h"

#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace kel {

namespace {

CString gBundlePath;
CString gBundleFolder;

constexpr u32 kSlash = '/';
constexpr u32 kBackslash = '\\';

bool isSeparator(u32 c) noexcept {
  return c == kSlash || c == kBackslash;
}

// A name the system hands over goes back to it through toSystemPath, which
// writes UTF-8: a name that is not UTF-8 could never be handed back, so it is
// logged and taken as no name at all.
CString fromSystemText(std::string_view text) {
  CString result;
  // The length is passed on as an i32, so longer text is cut to fit.
  const std::size_t n = text.size() > 0x7FFFFFFE ? 0x7FFFFFFE : text.size();
  if (CError* error = result.assignUTF8BytesStrict(reinterpret_cast<const u8*>(text.data()), static_cast<i32>(n))) {
    // The trace names it by its bytes, each one 8-bit character.
    logAndDestroyError(KEL_TRACE_CTX(error, CString(text.data(), static_cast<i32>(n))));
    return CString();
  }
  return result;
}

// Every '\' of the string becomes '/', in place and in either width.
void forwardSlashes(CString& path) {
  const i32 n = path.length();
  if (path.isWide()) {
    u32* c = path.chars32();
    for (i32 i = 0; i < n; ++i)
      if (c[i] == kBackslash)
        c[i] = kSlash;
  } else {
    u8* c = path.chars8();
    for (i32 i = 0; i < n; ++i)
      if (c[i] == kBackslash)
        c[i] = kSlash;
  }
}

// Index of the last c at or before from, or -1.
i32 findLast(const CString& text, u32 c, i32 from) {
  for (i32 i = from; i >= 0; --i)
    if (text.charAt(i) == c)
      return i;
  return -1;
}

// head + tail as one string (either may be 32-bit).
CString joined(const CString& head, const CString& tail) {
  CString result = head;
  result.append(tail);
  return result;
}

// Star backtracking: on a mismatch after a '*' the star takes one more
// character and matching resumes after it. This finds a match exactly when
// trying every split would, without the exponential cost of the recursive
// search on patterns with many stars.
template <class TextChar, class PatternChar>
bool wildcardMatch(const TextChar* text, i32 n, const PatternChar* pattern, i32 start) {
  // start may equal n: nothing is left to match then, and only an empty pattern or one made of
  // stars succeeds.
  if (start < 0 || start > n)
    return false;
  i32 i = start;
  const PatternChar* p = pattern;
  const PatternChar* afterStar = nullptr;
  i32 starText = 0;
  while (i < n) {
    if (*p == '*') {
      while (*p == '*')
        ++p;
      if (*p == 0)
        return true; // the star takes the rest of the text
      afterStar = p;
      starText = i;
      continue;
    }
    // The pattern's end is tested first, so a zero character inside the text cannot match the
    // terminator and carry p past it.
    if (*p != 0 && (*p == '?' || static_cast<u32>(*p) == static_cast<u32>(text[i]))) {
      ++p;
      ++i;
      continue;
    }
    if (afterStar == nullptr)
      return false;
    // With "a*bc" on "abbc" the star first takes nothing and 'b' matches at 1, but 'c' fails at 2.
    // The star then takes one character, matching resumes at 2, and "bc" fits to the end.
    p = afterStar;
    i = ++starText;
  }
  // The text is used up; stars left over match nothing, so "abc**" still fits "abc".
  while (*p == '*')
    ++p;
  return *p == 0;
}

// Picks the matcher for the two strings' widths, since each can be 8-bit or 32-bit on its own. The
// whole name has to match, not a part of it.
bool matchPattern(const CString& name, const CString& pattern) {
  if (name.isWide())
    return pattern.isWide() ? wildcardMatchWideWide(name, pattern.chars32(), 0)
                            : wildcardMatchWideNarrow(name, pattern.chars8(), 0);
  return pattern.isWide() ? wildcardMatchNarrowWide(name, pattern.chars32(), 0)
                          : wildcardMatchNarrowNarrow(name, pattern.chars8(), 0);
}

// Writes one line such as "Alert: Save: Overwrite? [Yes / No] unanswered". The tail comes last, so
// it is the first part lost when a long message is cut.
void logUserMessage(const char* kind, const CString& title, const CString& message, const char* tail) {
  std::string line = kind;
  line += ": ";
  line += title.toStdString();
  line += ": ";
  line += message.toStdString();
  line += tail;
  // Log lines are formatted into 1024-byte buffers everywhere else.
  if (line.size() > 1023)
    line.resize(1023);
  logMessage(line.c_str(), true);
}

} // namespace

//==== wildcard matching

bool wildcardMatchNarrowNarrow(const CString& text, const u8* pattern, i32 start) {
  // The caller picks the variant by the text's isWide(), because each one reads the characters in
  // a fixed width. The pattern has to end with a zero, as its length is not passed.
  return wildcardMatch(text.chars8(), text.length(), pattern, start);
}

bool wildcardMatchNarrowWide(const CString& text, const u32* pattern, i32 start) {
  return wildcardMatch(text.chars8(), text.length(), pattern, start);
}

bool wildcardMatchWideNarrow(const CString& text, const u8* pattern, i32 start) {
  return wildcardMatch(text.chars32(), text.length(), pattern, start);
}

bool wildcardMatchWideWide(const CString& text, const u32* pattern, i32 start) {
  return wildcardMatch(text.chars32(), text.length(), pattern, start);
}

//==== errors

void CSystem::reportError(CError** error) {
  if (error == nullptr || *error == nullptr)
    return;
  logAndDestroyError(*error);
}

void CSystem::printErrorAndFree(CError* error) {
  if (error == nullptr)
    return;
  // An error whose first line is empty prints nothing, but it is freed all the same.
  if (error->lines().count() > 0 && !error->lines()[0].isEmpty())
    printError(error);
  destroyError(error);
}

void CSystem::takeErrorTextAndFree(CString& text, CError* error) {
  if (error == nullptr) {
    text = CString();
    return;
  }
  // The text is taken before the error is destroyed. A null error gives an empty text, so the
  // caller never keeps an old one.
  text = getErrorText(error);
  destroyError(error);
}

//==== bundle

void CSystem::initBundlePath() {
  const std::string module = posix::loadedModulePath();
  if (!module.empty())
    gBundlePath = fromSystemText(posix::bundlePathOfModule(module));
  // A folder already found is kept until releaseBundlePath empties it.
  if (!gBundleFolder.isEmpty())
    return;
  const i32 n = gBundlePath.length();
  if (n == 0)
    return;
  const i32 slash = findLast(gBundlePath, kSlash, n - 1);
  if (slash < 0)
    return;
  // The slash stays on the folder: "/a/b/X" gives "/a/b/", ready for a name to be appended.
  gBundleFolder = gBundlePath.mid(0, slash + 1);
}

// The reference is to the process-wide string itself, so its content changes with initBundlePath
// and releaseBundlePath; copy it to keep a value.
const CString& CSystem::getBundlePath() {
  return gBundlePath;
}

const CString& CSystem::getBundleFolder() {
  return gBundleFolder;
}

void CSystem::releaseBundlePath() {
  // Assigning an empty string would keep a long path's pool block, which the
  // strings' own destructors would then free after the pool has gone.
  std::destroy_at(&gBundlePath);
  // A live empty string has to stand here again, since the getters can still return it and its
  // static destructor still runs.
  std::construct_at(&gBundlePath);
  std::destroy_at(&gBundleFolder);
  std::construct_at(&gBundleFolder);
}

//==== folders and paths

CString CSystem::getUserPreferencesFolder() {
  return getPreferencesFolder(true);
}

CString CSystem::getLocalPreferencesFolder() {
  return getPreferencesFolder(false);
}

// The result ends in '/', so callers can append a name directly; it is empty when the platform
// layer gives no folder.
CString CSystem::getPreferencesFolder(bool user) {
  const std::string folder = user ? posix::userConfigFolder() : posix::systemConfigFolder();
  if (folder.empty())
    return CString();
  CString result = fromSystemText(folder);
  if (result.charAt(result.length() - 1) != kSlash)
    result.appendChar('/');
  return result;
}

// Ends in '/' as well, which makeAbsolutePath relies on when it puts a relative path behind it.
CString CSystem::getCurrentFolder() {
  std::string folder;
  if (!posix::currentFolder(folder))
    return CString();
  CString result = fromSystemText(folder);
  if (result.charAt(result.length() - 1) != kSlash)
    result.appendChar('/');
  return result;
}

// Works on the text alone and asks the file system only for the current folder. In "/w/", the path
// "a\..\b/./c" becomes "/w/a/../b/./c", then "/w/a/../b/c" and finally "/w/b/c".
CString CSystem::makeAbsolutePath(const CString& path) {
  if (path.isEmpty())
    return CString();
  CString result = isSeparator(path.charAt(0)) ? path : joined(getCurrentFolder(), path);
  forwardSlashes(result);

  // These go first, so that a "/../" finds a real segment before it: "/a/./../b" has to become
  // "/b", but with the dot still there only the dot would be removed.
  const CString dot("/./");
  // Searching from the start again catches overlaps: "/././" leaves another "/./" behind.
  for (i32 p = result.find(dot); p >= 0; p = result.find(dot))
    result = joined(result.mid(0, p + 1), result.mid(p + 3));

  // Each step removes at least the "../", so the loop ends; a "/../" at the
  // very start has no segment before it and goes up to the root only.
  const CString dotDot("/../");
  for (i32 p = result.find(dotDot); p >= 0; p = result.find(dotDot)) {
    if (p == 0) {
      result = result.mid(3);
      continue;
    }
    const i32 slash = findLast(result, kSlash, p - 1);
    // Drops the segment before the "/../" together with it. Without a current folder the path can
    // still be relative, and then "x/../y" has no earlier slash and becomes "y".
    result = joined(slash < 0 ? CString() : result.mid(0, slash + 1), result.mid(p + 4));
  }
  return result;
}

// Rebuilds the path with single forward slashes and a root: "a\\b//c" becomes "/a/b/c", "c:x"
// becomes "c:/x" and an empty path "/". With trailing set, the result also ends in '/'.
void CSystem::cleanPath(CString& path, bool trailing) {
  const CString source = path;
  path.clear();
  bool separatorWritten = false;
  bool lastWasSeparator = false;
  i32 colon = -1;
  const i32 n = source.length();
  for (i32 i = 0; i < n; ++i) {
    const u32 c = source.charAt(i);
    if (c == ' ' && !separatorWritten)
      continue;
    if (isSeparator(c)) {
      if (lastWasSeparator)
        continue;
      path.appendChar('/');
      separatorWritten = true;
      lastWasSeparator = true;
      continue;
    }
    // The index counts in the rebuilt path, because dropped characters shift it against the
    // source. A later colon replaces an earlier one.
    if (c == ':')
      colon = path.length();
    path.appendCode(c);
    lastWasSeparator = false;
  }

  // The checks below read the first and last character, so the path must not stay empty.
  if (path.isEmpty())
    path.appendChar('/');

  // With a colon the root slash belongs behind it; only a path without one gets a slash in front.
  if (colon >= 0) {
    if (colon == path.length() - 1)
      path.appendChar('/');
    else if (path.charAt(colon + 1) != kSlash)
      path = joined(CString::concat(path.mid(0, colon + 1), "/"), path.mid(colon + 1));
  } else if (path.charAt(0) != kSlash) {
    path = joined(CString("/"), path);
  }

  if (trailing && path.charAt(path.length() - 1) != kSlash)
    path.appendChar('/');
}

// Encodes as zero-terminated UTF-8 with '\' turned into '/'; U+20AC, for instance, becomes E2 82
// AC. Text after a zero character is cut off, and surrogates and values above 0x10FFFF are left
// out. Callers hold the buffer in a local variable, since the pointer they pass on is valid only
// while it lives.
CByteBuffer CSystem::toSystemPath(const CString& path) {
  const i32 n = path.length();
  CByteBuffer bytes;
  // Room for the worst case of four bytes per character plus the terminator, so the loop needs no
  // bounds checks.
  bytes.resize(static_cast<u32>(n) * 4u + 1u);
  u8* out = bytes.data();
  u32 used = 0;
  for (i32 i = 0; i < n; ++i) {
    u32 c = path.charAt(i);
    if (c == 0)
      break;
    if (c < 0x80) {
      out[used++] = static_cast<u8>(c == kBackslash ? kSlash : c);
    } else if (c < 0x800) {
      out[used++] = static_cast<u8>(0xC0 | (c >> 6));
      out[used++] = static_cast<u8>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      if (c >= 0xD800 && c <= 0xDFFF)
        continue;
      out[used++] = static_cast<u8>(0xE0 | (c >> 12));
      out[used++] = static_cast<u8>(0x80 | ((c >> 6) & 0x3F));
      out[used++] = static_cast<u8>(0x80 | (c & 0x3F));
    } else if (c <= 0x10FFFF) {
      out[used++] = static_cast<u8>(0xF0 | (c >> 18));
      out[used++] = static_cast<u8>(0x80 | ((c >> 12) & 0x3F));
      out[used++] = static_cast<u8>(0x80 | ((c >> 6) & 0x3F));
      out[used++] = static_cast<u8>(0x80 | (c & 0x3F));
    }
  }
  out[used++] = 0;
  bytes.resize(used);
  return bytes;
}

// "Kick.WAV" gives "wav"; "Kick" and "Kick." give an empty string. The last dot of the whole text
// counts, so pass a name without its folder.
CString CSystem::getFileExtension(const CString& name) {
  const i32 dot = findLast(name, '.', name.length() - 1);
  if (dot < 0)
    return CString();
  return name.mid(dot + 1).toLower();
}

//==== queries

bool CSystem::fileExists(const CString& path) {
  // An empty path counts as existing, here and in folderExists, without asking the system.
  if (path.isEmpty())
    return true;
  const CByteBuffer p = toSystemPath(path);
  return posix::pathExists(reinterpret_cast<const char*>(p.data()));
}

bool CSystem::folderExists(const CString& path) {
  if (path.isEmpty())
    return true;
  const CByteBuffer p = toSystemPath(path);
  return posix::folderCanBeOpened(reinterpret_cast<const char*>(p.data()));
}

bool CSystem::getModificationTime(const CString& path, i64& seconds) {
  const CByteBuffer p = toSystemPath(path);
  return posix::modificationTime(reinterpret_cast<const char*>(p.data()), seconds);
}

bool CSystem::isFileOlder(const CString& a, const CString& b) {
  i64 timeA = 0;
  i64 timeB = 0;
  // If either time cannot be read, a counts as older. Equal times do not: 100 against 100 gives
  // false.
  if (!getModificationTime(a, timeA) || !getModificationTime(b, timeB))
    return true;
  return timeA < timeB;
}

//==== changes

bool CSystem::createFolders(const CString& path) {
  // Builds the path up segment by segment and makes each missing folder, so "a/b" tests "a" and
  // then "a/b". Folders already made stay when a later one fails.
  const i32 n = path.length();
  if (n == 0)
    return false;
  CString built;
  i32 i = 0;
  while (i < n) {
    if (isSeparator(path.charAt(i))) {
      built.appendChar('/');
      ++i;
      continue;
    }
    i32 end = i;
    while (end < n && !isSeparator(path.charAt(end)))
      ++end;
    built.append(path.mid(i, end - i));
    // A drive segment gets its slash before the test, so "c:/x" tests "c:/" and then "c:/x". The
    // segment is never empty here, which keeps end - 1 valid.
    const bool drive = path.charAt(end - 1) == ':';
    if (drive)
      built.appendChar('/');
    if (!folderExists(built)) {
      const CByteBuffer p = toSystemPath(built);
      // Another instance may create the same folder between the test and the
      // mkdir; the folder existing afterwards is what counts.
      if (!posix::makeFolder(reinterpret_cast<const char*>(p.data())) && !folderExists(built))
        return false;
    }
    if (!drive)
      built.appendChar('/');
    // Steps over the separator too, because built already has its slash.
    i = end < n ? end + 1 : end;
  }
  return true;
}

bool CSystem::removeFile(const CString& path) {
  const CByteBuffer p = toSystemPath(path);
  // The same call as in removeFolder; neither method checks which kind of entry the path names.
  return posix::removePath(reinterpret_cast<const char*>(p.data()));
}

bool CSystem::removeFolder(const CString& path) {
  const CByteBuffer p = toSystemPath(path);
  return posix::removePath(reinterpret_cast<const char*>(p.data()));
}

bool CSystem::renameFile(const CString& from, const CString& to) {
  const CByteBuffer a = toSystemPath(from);
  const CByteBuffer b = toSystemPath(to);
  return posix::renamePath(reinterpret_cast<const char*>(a.data()), reinterpret_cast<const char*>(b.data()));
}

//==== listings

CError* CSystem::collectFiles(const CString& folder, bool recursive, bool folders,
                              CTreeMap<CString, CFileListEntry>& result, const CStringList& includes,
                              const CStringList& excludes) {
  // Entries are keyed by base plus name, so a path found twice keeps one node. On an error, what
  // was collected before it stays in result.
  CString base = folder.isEmpty() ? CString("./") : folder;
  if (!isSeparator(base.charAt(base.length() - 1)))
    base.appendChar('/');

  posix::CFolderReader reader;
  {
    const CByteBuffer p = toSystemPath(base);
    if (!reader.open(reinterpret_cast<const char*>(p.data())))
      return KEL_ERROR("@kelstr_CSystem_collectFiles_FolderError Folder '%1' cannot be opened", base);
  }

  const char* entryName = nullptr;
  u8 type = 0;
  while (reader.next(entryName, type)) {
    // Skips hidden entries and also "." and "..", which would otherwise send the recursion round
    // in circles.
    if (entryName[0] == '\0' || entryName[0] == '.')
      continue;
    const CString name = fromSystemText(entryName);
    if (name.isEmpty())
      continue;
    if ((type & posix::CFolderReader::kTypeFile) != 0) {
      if (!matchFileName(name, includes, excludes))
        continue;
      auto* node = result.findOrInsert(joined(base, name));
      node->value.setName(name);
    } else if ((type & posix::CFolderReader::kTypeFolder) != 0) {
      // The name filters apply to files only: a sub-folder is entered whatever its name, and it is
      // listed itself only when folders is set.
      if (!recursive)
        continue;
      const CString full = joined(base, name);
      if (folders) {
        auto* node = result.findOrInsert(full);
        node->value.setName(name);
        node->value.setFolder(true);
      }
      // One sub-folder that fails ends the whole listing. This level's reader stays open
      // meanwhile, so deep trees hold one open folder per level.
      KEL_TRY(collectFiles(CString::concat(full, "/"), recursive, folders, result, includes, excludes));
    }
  }
  return nullptr;
}

bool CSystem::matchFileName(const CString& name, const CStringList& includes, const CStringList& excludes) {
  // Only the name is lowered, so patterns have to be given in lower case. Excludes win over
  // includes: "Kick.wav" with include "*.wav" and exclude "k*" is refused.
  const CString lower = name.toLower();
  for (i32 i = 0; i < excludes.count(); ++i)
    if (matchPattern(lower, excludes[i]))
      return false;
  if (includes.count() == 0)
    return true;
  for (i32 i = 0; i < includes.count(); ++i)
    if (matchPattern(lower, includes[i]))
      return true;
  return false;
}

//==== identifiers

bool CSystem::parseUUID(const CString& text, u8 bytes[16]) {
  // The digits are OR-ed in below, so the bytes have to start at zero.
  std::memset(bytes, 0, 16);
  if (text.length() < 36)
    return false;
  // Skips positions 8, 13, 18 and 23, where the hyphens stand; what is there is not checked, nor
  // is anything after the 36th character.
  static constexpr i32 kDigitPositions[32] = {0,  1,  2,  3,  4,  5,  6,  7,  9,  10, 11, 12, 14, 15, 16, 17,
                                              19, 20, 21, 22, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35};
  for (i32 j = 0; j < 32; ++j) {
    const i32 digit = hexDigitValue(text.charAt(kDigitPositions[j]));
    if (digit < 0)
      return false;
    // Even digits fill the upper half of a byte: "3f" gives 0x30, then 0x3F. A bad digit returns
    // false with the bytes before it already filled.
    bytes[j / 2] = static_cast<u8>(bytes[j / 2] | ((j & 1) != 0 ? digit : digit << 4));
  }
  return true;
}

//==== user messages

void CSystem::showNotice(const CString& title, const CString& message, u32 level) {
  static const char* const kKinds[] = {"Notice (stop)", "Notice (note)", "Notice (caution)",
                                       "Notice (plain)"};
  // The unsigned sum wraps, so level 0xFFFFFFFF picks entry 0, 0 picks entry 1, and 2 or more ends
  // at the plain kind.
  const u32 systemLevel = level + 1;
  logUserMessage(kKinds[systemLevel < 4 ? systemLevel : 3], title, message, "");
}

bool CSystem::showAlert(const CString& title, const CString& message, const CString& defaultButton,
                        const CString& alternateButton) {
  // No answer is waited for: the button texts only go into the log line, and every call returns
  // false.
  const std::string buttons =
      " [" + defaultButton.toStdString() + " / " + alternateButton.toStdString() + "] unanswered";
  logUserMessage("Alert", title, message, buttons.c_str());
  return false;
}

} // namespace kel
