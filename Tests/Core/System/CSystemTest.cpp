/*
 * Checks the system helpers in groups: UUID and wildcard parsing, path text, file system calls,
 * bundle and Preferences folders, and messages and errors. The text groups are mostly tables of
 * inputs and expected results, many with an extra case for 32-bit strings. The file system group
 * works in a temporary folder through a fixture that also restores the working folder, and the
 * Preferences group restores the environment. The wildcard matchers are compared with each other
 * and with a simple recursive matcher written here.
 */
#include "Core/System/CSystem.h"
#include "Core/CByteBuffer.h"
#include "Core/CLog.h"

#include "Support/CEnvironmentTestSupport.h"
#include "Support/CErrorTestSupport.h"
#include "Support/CLogTestSupport.h"
#include "Support/CTempFolderTestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace kel {
namespace {

using testing_errors::takeMessage;

// A 32-bit string of the given code points.
CString wide(const std::u32string& codes) {
  CString s;
  // Made 32-bit before anything is appended, so text that would fit in 8 bits also takes the wide
  // code paths.
  s.makeWide(0);
  for (char32_t c : codes)
    s.appendCode(static_cast<u32>(c));
  return s;
}

// Widens character by character without decoding, so it suits ASCII input only; the callers also
// use it for texts, not just patterns.
std::u32string widePattern(const std::string& pattern) {
  return std::u32string(pattern.begin(), pattern.end());
}

CStringList listOf(std::initializer_list<const char*> items) {
  CStringList list;
  for (const char* item : items)
    list.add(item);
  return list;
}

//==== identifiers

TEST(CSystemTest, ParseUUIDReadsTheFiveGroupsInWrittenOrder) {
  struct Case {
    const char* text;
    bool ok;
    // Bytes a row does not list are zero, so a failed parse is expected to leave zeros after the
    // part it managed to read.
    u8 bytes[16];
  };
  // The fifth row is one digit short, 35 characters instead of 36, and must yield no bytes at all
  // although its first groups are valid.
  const Case cases[] = {
      {"0123ABCD-4567-89ab-CDEF-0123456789ab",
       true,
       {0x01, 0x23, 0xAB, 0xCD, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB}},
      // The separators are not looked at, nor anything after the 36th character.
      {"0123ABCDx4567y89abzCDEF_0123456789ab}}}",
       true,
       {0x01, 0x23, 0xAB, 0xCD, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB}},
      // A 'g' as the ninth digit stops after the first four bytes.
      {"0123ABCD-g567-89ab-CDEF-0123456789ab", false, {0x01, 0x23, 0xAB, 0xCD}},
      // A bad odd digit leaves its byte's high half.
      {"0123ABCD-4z67-89ab-CDEF-0123456789ab", false, {0x01, 0x23, 0xAB, 0xCD, 0x40}},
      {"0123ABCD-4567-89ab-CDEF-0123456789a", false, {}},
      {"", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    u8 bytes[16];
    // Filled with a value no row expects in the unread part, so a byte the parser left untouched
    // shows up in the comparison of all 16.
    std::memset(bytes, 0xEE, sizeof bytes);
    EXPECT_EQ(CSystem::parseUUID(CString(c.text), bytes), c.ok);
    EXPECT_EQ(std::vector<u8>(bytes, bytes + 16), std::vector<u8>(c.bytes, c.bytes + 16));
  }
  u8 bytes[16];
  EXPECT_TRUE(CSystem::parseUUID(wide(U"0123ABCD-4567-89ab-CDEF-0123456789ab"), bytes));
  EXPECT_EQ(bytes[15], 0xAB);
  // The last character is a digit in Unicode but not in ASCII; the text still has its full 36
  // characters, so the failure comes from the digit and not from the length.
  EXPECT_FALSE(CSystem::parseUUID(wide(U"0123ABCD-4567-89ab-CDEF-0123456789a\u0662"), bytes))
      << "only ASCII digits count";
}

//==== wildcards

// The matcher as a plain recursive search: every split of the text at a star
// is tried. Slow for many stars, but obviously right.
bool referenceMatch(const std::u32string& text, std::size_t i, const std::u32string& pattern, std::size_t p) {
  // A used-up pattern matches only if the text is used up too: "bc" does not match the start of
  // "bcd".
  if (p == pattern.size())
    return i == text.size();
  if (pattern[p] != U'*') {
    if (i == text.size())
      return false;
    if (pattern[p] != U'?' && pattern[p] != text[i])
      return false;
    return referenceMatch(text, i + 1, pattern, p + 1);
  }
  // Neighbouring stars mean the same as one, so the run is skipped as a whole.
  while (p < pattern.size() && pattern[p] == U'*')
    ++p;
  if (p == pattern.size())
    return true;
  // k stops before the end of the text: the pattern character at p is not a star here and needs at
  // least one character. For "*?" on an empty text the loop does not run and the answer is false.
  for (std::size_t k = i; k < text.size(); ++k)
    if (referenceMatch(text, k, pattern, p))
      return true;
  return false;
}

// All four width combinations give the same answer.
bool matchAllWidths(const std::string& text, const std::string& pattern, i32 start) {
  const CString narrowText(text.c_str());
  const CString wideText = wide(widePattern(text));
  const std::u32string wp = widePattern(pattern);
  // The matchers get no pattern length, so they depend on the terminating zero that c_str()
  // provides in both widths.
  const bool nn = wildcardMatchNarrowNarrow(narrowText, reinterpret_cast<const u8*>(pattern.c_str()), start);
  const bool nw = wildcardMatchNarrowWide(narrowText, reinterpret_cast<const u32*>(wp.c_str()), start);
  const bool wn = wildcardMatchWideNarrow(wideText, reinterpret_cast<const u8*>(pattern.c_str()), start);
  const bool ww = wildcardMatchWideWide(wideText, reinterpret_cast<const u32*>(wp.c_str()), start);
  EXPECT_TRUE(nn == nw && nn == wn && nn == ww) << "'" << text << "' '" << pattern << "' " << start;
  // Any of the four results would do, since a difference has already been reported as a failure
  // above.
  return nn;
}

TEST(CSystemTest, WildcardCases) {
  struct Case {
    const char* text;
    const char* pattern;
    i32 start;
    bool match;
  };
  // The start index may equal the text's length, where an empty pattern matches, but not exceed it
  // or be negative, even for "*". In "abcbc" with "a*bc" the first "bc" leaves text over, so the
  // matcher must go back and let the star take "bc".
  const Case cases[] = {
      {"track.wav", "*.wav", 0, true},
      {"track.WAV", "*.wav", 0, false},
      {"", "*", 0, true},
      {"", "?", 0, false},
      {"abc", "bc", 1, true},
      {"abc", "bc", 0, false},
      {"", "*?", 0, false},
      {"a", "*?", 0, true},
      {"", "", 0, true},
      {"abc", "", 3, true},
      {"abc", "a*c", 0, true},
      {"ac", "a*c", 0, true},
      {"abcbc", "a*bc", 0, true},
      {"abcbd", "a*bc", 0, false},
      {"abc", "a**?", 0, true},
      {"mississippi", "m*iss*ppi", 0, true},
      {"abc", "abc", 4, false},
      {"abc", "*", -1, false},
      {"abc", "???", 0, true},
      {"abc", "????", 0, false},
      {"aXb", "a?b", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + c.pattern);
    EXPECT_EQ(matchAllWidths(c.text, c.pattern, c.start), c.match);
  }
}

TEST(CSystemTest, WildcardAgreesWithAnExhaustiveSearch) {
  // A fixed seed gives the same 4000 cases in every run, so a failure can be repeated.
  std::mt19937 random(20250614);
  const char textLetters[] = "ab";
  const char patternLetters[] = "ab*?";
  for (int round = 0; round < 4000; ++round) {
    std::string text;
    std::string pattern;
    // Texts have 0 to 8 characters and patterns 0 to 7, which keeps the exhaustive search fast.
    // With just two letters, partial matches that force a retry are frequent.
    const int textLength = static_cast<int>(random() % 9);
    const int patternLength = static_cast<int>(random() % 8);
    for (int i = 0; i < textLength; ++i)
      text += textLetters[random() % 2];
    for (int i = 0; i < patternLength; ++i)
      pattern += patternLetters[random() % 4];
    // The + 1 includes the position just past the last character, which is a valid start.
    const i32 start = static_cast<i32>(random() % (text.size() + 1));
    const bool expected =
        referenceMatch(widePattern(text), static_cast<std::size_t>(start), widePattern(pattern), 0);
    ASSERT_EQ(matchAllWidths(text, pattern, start), expected)
        << "'" << text << "' '" << pattern << "' " << start;
  }
}

TEST(CSystemTest, WideCodesCompareNumericallyWithLatin1) {
  // The byte 0xE9 has to be widened as an unsigned value to equal U+00E9; sign extension would
  // turn it into 0xFFFFFFE9 and the match would fail.
  const CString latin1("\xe9t\xe9"); // "été" in Latin-1
  const std::u32string pattern = U"\u00e9*";
  EXPECT_TRUE(wildcardMatchNarrowWide(latin1, reinterpret_cast<const u32*>(pattern.c_str()), 0));
  // U+0169 cut to its low byte would be 'i'.
  const std::u32string other = U"\u0169*";
  EXPECT_FALSE(wildcardMatchNarrowWide(CString("it"), reinterpret_cast<const u32*>(other.c_str()), 0))
      << "no cutting of wide codes to 8 bits";
}

TEST(CSystemTest, MatchFileNameLowerCasesTheNameOnly) {
  struct Case {
    const char* name;
    CStringList includes;
    CStringList excludes;
    bool match;
  };
  // An empty include list accepts every name, and an exclude beats an include, as "kick.wav" with
  // "k*" shows. Patterns are used as written, so "*.WAV" cannot match a name that has been lowered
  // to "kick.wav".
  const Case cases[] = {
      {"Take.TMP", listOf({}), listOf({"*.tmp"}), false},
      {"Take.wav", listOf({}), listOf({"*.tmp"}), true},
      {"Kick.WAV", listOf({"*.wav", "*.aif"}), listOf({}), true},
      {"Kick.AIF", listOf({"*.wav", "*.aif"}), listOf({}), true},
      {"Kick.mp3", listOf({"*.wav", "*.aif"}), listOf({}), false},
      {"Kick.wav", listOf({"*.WAV"}), listOf({}), false},
      {"kick.wav", listOf({"*.wav"}), listOf({"k*"}), false},
      {"anything", listOf({}), listOf({}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CSystem::matchFileName(CString(c.name), c.includes, c.excludes), c.match);
  }
  CStringList widePatterns;
  widePatterns.add(wide(U"*.wav"));
  // The 32-bit name is lowered as well: ".WAV" has to become ".wav" although the name holds a
  // character beyond Latin-1.
  EXPECT_TRUE(CSystem::matchFileName(wide(U"B\u0100SS.WAV"), widePatterns, CStringList()));
}

//==== path text

TEST(CSystemTest, MakeAbsolutePathResolvesDotSegments) {
  struct Case {
    const char* path;
    const char* result;
  };
  // A dot segment is resolved only when a slash follows it, so a final "/.." or "/." stays. In
  // "/a/b/c/../../d" the first ".." drops c and the second drops b, leaving "/a/d".
  const Case cases[] = {
      {"/a/./b/../c", "/a/c"},
      {"/a/b/..", "/a/b/.."},
      {"/a/b/.", "/a/b/."},
      {"\\a\\.\\b", "/a/b"},
      {"/a/b/c/../../d", "/a/d"},
      {"/a/././b", "/a/b"},
      // Nothing lies above the root: a leading "/../" stays at it.
      {"/../a", "/a"},
      {"/../../a/../b", "/b"},
      {"/a/../../b", "/b"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(CSystem::makeAbsolutePath(CString(c.path)).toStdString(), c.result);
  }
}

TEST(CSystemTest, CleanPathTable) {
  struct Case {
    const char* path;
    bool trailing;
    const char* result;
  };
  // Blanks are removed everywhere, not just at the ends, and runs of either slash become one "/".
  // A leading "/" is added unless the path starts with a drive such as "C:". With trailing false
  // an existing final slash is kept, as in "/a/"; the flag only adds one.
  const Case cases[] = {
      {"  a b/c d", false, "/ab/c d"},
      {"a\\\\//b\\c", false, "/a/b/c"},
      {"//a//", false, "/a/"},
      {"C:", false, "C:/"},
      {"C:foo", false, "C:/foo"},
      {"C:\\foo\\\\bar", true, "C:/foo/bar/"},
      {"", false, "/"},
      {"", true, "/"},
      {"   ", false, "/"},
      {"x/y", true, "/x/y/"},
      {"/x/y/", true, "/x/y/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    CString path(c.path);
    // The path is changed in place.
    CSystem::cleanPath(path, c.trailing);
    EXPECT_EQ(path.toStdString(), c.result);
  }
  // A 32-bit path must stay 32-bit through the cleaning; U+0100 is C4 80 in UTF-8.
  CString widePath = wide(U" \u0100\\\\x");
  CSystem::cleanPath(widePath, false);
  EXPECT_TRUE(widePath.isWide());
  EXPECT_EQ(widePath.toStdString(), "/\xc4\x80/x");
}

TEST(CSystemTest, ToSystemPathIsUtf8WithForwardSlashes) {
  struct Case {
    CString path;
    std::string bytes;
  };
  // Values that are not characters, here a lone surrogate and one past U+10FFFF, are left out
  // instead of replaced. The text ends at an embedded zero, where a system call would stop reading
  // as well.
  const Case cases[] = {
      {CString("a\\b/c"), "a/b/c"},
      {CString("\xe9"), "\xc3\xa9"},
      {wide(U"x\u20ac\U0001F600"), "x\xe2\x82\xac\xf0\x9f\x98\x80"},
      {wide(std::u32string{U'a', char32_t(0xD800), U'b', char32_t(0x110000), U'c'}), "abc"},
      {CString("ab\0cd", 5), "ab"},
      {CString(""), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    const CByteBuffer bytes = CSystem::toSystemPath(c.path);
    // The size includes the terminating zero: "a/b/c" gives 5 + 1 = 6 bytes.
    ASSERT_EQ(bytes.size(), c.bytes.size() + 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()), c.bytes.size()), c.bytes);
    EXPECT_EQ(bytes.data()[c.bytes.size()], 0);
  }
}

TEST(CSystemTest, FileExtensionIsLowerCaseTextAfterTheLastDot) {
  // The last dot is searched for in the whole text, with no regard to slashes, so "a.b/c" gives
  // "b/c". Callers that want a file's extension should pass a name without its folders.
  const std::pair<const char*, const char*> cases[] = {{"Kick.WAV", "wav"}, {"Kick", ""},
                                                       {"a.b/c", "b/c"},    {"archive.tar.GZ", "gz"},
                                                       {"trailing.", ""},   {"", ""}};
  for (const auto& [name, extension] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(CSystem::getFileExtension(CString(name)).toStdString(), extension);
  }
}

//==== file system

class CSystemFolderTest : public test::CTempFolderTest {
protected:
  CSystemFolderTest() : CTempFolderTest("system") {}

  // Runs after a failed test too, so the process does not stay in the temporary folder. The return
  // comes before the base class's own tear-down.
  void TearDown() override {
    if (!savedFolder_.empty()) {
      EXPECT_EQ(chdir(savedFolder_.c_str()), 0);
    }
    CTempFolderTest::TearDown();
  }

  void enter(const std::string& folder) {
    char current[PATH_MAX];
    ASSERT_NE(getcwd(current, sizeof current), nullptr);
    // Only the first call saves the folder, so a test may enter several and still end up where it
    // began.
    if (savedFolder_.empty())
      savedFolder_ = current;
    ASSERT_EQ(chdir(folder.c_str()), 0);
  }
  CString cpath(const char* name) const { return CString(path(name).c_str()); }
  // The stream is temporary, so the file is written and closed when the call returns. The name may
  // contain folders, which must exist already.
  void touch(const char* name) const { std::ofstream(path(name)) << "x"; }

  std::string savedFolder_;
};

TEST_F(CSystemFolderTest, ExistenceQueries) {
  touch("file");
  // An empty path counts as existing for both queries.
  EXPECT_TRUE(CSystem::fileExists(CString()));
  EXPECT_TRUE(CSystem::folderExists(CString()));
  EXPECT_TRUE(CSystem::fileExists(cpath("file")));
  // fileExists answers for any kind of entry, folders included; folderExists is the one that tells
  // them apart.
  EXPECT_TRUE(CSystem::fileExists(CString(folder_.c_str())));
  EXPECT_FALSE(CSystem::fileExists(cpath("missing")));
  EXPECT_TRUE(CSystem::folderExists(CString(folder_.c_str())));
  EXPECT_FALSE(CSystem::folderExists(cpath("file")));
  EXPECT_FALSE(CSystem::folderExists(cpath("missing")));
}

TEST_F(CSystemFolderTest, ModificationTimesAndAge) {
  touch("old");
  touch("new");
  // Times are set explicitly because files made one right after the other could carry the same
  // time.
  const timespec oldTimes[2] = {{1000, 0}, {1000, 0}};
  const timespec newTimes[2] = {{2000, 900000000}, {2000, 900000000}};
  ASSERT_EQ(utimensat(AT_FDCWD, path("old").c_str(), oldTimes, 0), 0);
  ASSERT_EQ(utimensat(AT_FDCWD, path("new").c_str(), newTimes, 0), 0);
  i64 seconds = 0;
  EXPECT_TRUE(CSystem::getModificationTime(cpath("new"), seconds));
  // The time was 2000.9 seconds; the fraction is cut off, not rounded to 2001.
  EXPECT_EQ(seconds, 2000);
  EXPECT_FALSE(CSystem::getModificationTime(cpath("missing"), seconds));
  EXPECT_TRUE(CSystem::isFileOlder(cpath("old"), cpath("new")));
  EXPECT_FALSE(CSystem::isFileOlder(cpath("new"), cpath("old")));
  // The comparison is strict: a file is not older than itself.
  EXPECT_FALSE(CSystem::isFileOlder(cpath("new"), cpath("new")));
  // A missing file on either side gives true, so a false answer means that both files exist.
  EXPECT_TRUE(CSystem::isFileOlder(cpath("missing"), cpath("old")));
  EXPECT_TRUE(CSystem::isFileOlder(cpath("new"), cpath("missing")));
}

TEST_F(CSystemFolderTest, CreateFoldersMakesEveryMissingLevel) {
  // Mixes both separators; the backslash also parts two levels.
  const CString deep = cpath("a/b\\c");
  EXPECT_TRUE(CSystem::createFolders(deep));
  EXPECT_TRUE(std::filesystem::is_directory(path("a/b/c")));
  // Folders that already exist count as success, and a trailing slash adds no further level.
  EXPECT_TRUE(CSystem::createFolders(CString::concat(deep, "/")));
  EXPECT_TRUE(std::filesystem::is_directory(path("a/b/c")));

  touch("plain");
  // "plain" is a file, so no level can be made below it.
  EXPECT_FALSE(CSystem::createFolders(cpath("plain/x/y")));
  EXPECT_FALSE(CSystem::createFolders(CString()));

  // Entered so that the relative path below lands in the temporary folder.
  enter(folder_);
  EXPECT_TRUE(CSystem::createFolders(CString("rel/one")));
  EXPECT_TRUE(std::filesystem::is_directory(path("rel/one")));
}

TEST_F(CSystemFolderTest, RemoveAndRename) {
  touch("f");
  EXPECT_TRUE(CSystem::renameFile(cpath("f"), cpath("g")));
  EXPECT_FALSE(CSystem::fileExists(cpath("f")));
  // The first rename moved "f" away, so there is nothing left to rename.
  EXPECT_FALSE(CSystem::renameFile(cpath("f"), cpath("h")));
  EXPECT_TRUE(CSystem::removeFile(cpath("g")));
  EXPECT_FALSE(CSystem::removeFile(cpath("g")));
  ASSERT_TRUE(CSystem::createFolders(cpath("d/e")));
  EXPECT_FALSE(CSystem::removeFolder(cpath("d"))) << "not empty";
  // The inner folder has to go first, since a folder is removed only when empty.
  EXPECT_TRUE(CSystem::removeFolder(cpath("d/e")));
  EXPECT_TRUE(CSystem::removeFolder(cpath("d")));
}

TEST_F(CSystemFolderTest, CollectFilesListsByFullPath) {
  touch(".hidden");
  touch("Song.wav");
  touch("notes.txt");
  ASSERT_TRUE(CSystem::createFolders(cpath("Sub")));
  touch("Sub/Inner.WAV");
  ASSERT_TRUE(CSystem::createFolders(cpath(".git")));
  touch(".git/config");

  // Walks the map in key order and prints the full path, the entry's name and a mark for folders.
  // Upper case sorts before lower case, so "Song.wav" and "Sub" come before "notes.txt".
  auto listing = [](const CTreeMap<CString, CFileListEntry>& map) {
    std::vector<std::string> lines;
    for (auto* node = map.first(); node != nullptr; node = CTreeMap<CString, CFileListEntry>::next(node))
      lines.push_back(node->key.toStdString() + " " + node->value.name().toStdString() +
                      (node->value.isFolder() ? " folder" : ""));
    return lines;
  };
  const std::string base = folder_ + "/";

  CTreeMap<CString, CFileListEntry> all;
  EXPECT_EQ(takeMessage(CSystem::collectFiles(CString(folder_.c_str()), true, true, all, CStringList(),
                                              CStringList())),
            "");
  // Entries whose names start with a dot are absent, and so is the file inside the ".git" folder.
  EXPECT_EQ(listing(all),
            (std::vector<std::string>{base + "Song.wav Song.wav", base + "Sub Sub folder",
                                      base + "Sub/Inner.WAV Inner.WAV", base + "notes.txt notes.txt"}));

  // The folder is given with its trailing slash here and the keys must not get a second one.
  // Without descending, "Sub" is not listed either.
  CTreeMap<CString, CFileListEntry> top;
  EXPECT_EQ(takeMessage(
                CSystem::collectFiles(CString(base.c_str()), false, true, top, CStringList(), CStringList())),
            "");
  EXPECT_EQ(listing(top),
            (std::vector<std::string>{base + "Song.wav Song.wav", base + "notes.txt notes.txt"}));

  CTreeMap<CString, CFileListEntry> sounds;
  EXPECT_EQ(takeMessage(CSystem::collectFiles(CString(folder_.c_str()), true, false, sounds,
                                              listOf({"*.wav"}), CStringList())),
            "");
  // "Inner.WAV" passes the "*.wav" filter because names are lowered for matching, while the listed
  // name keeps its case. "Sub" does not match, yet its contents are still searched.
  EXPECT_EQ(listing(sounds),
            (std::vector<std::string>{base + "Song.wav Song.wav", base + "Sub/Inner.WAV Inner.WAV"}));

  enter(folder_);
  CTreeMap<CString, CFileListEntry> here;
  EXPECT_EQ(
      takeMessage(CSystem::collectFiles(CString(), false, false, here, listOf({"*.txt"}), CStringList())),
      "");
  // An empty folder means the current one, and its keys start with "./".
  EXPECT_EQ(listing(here), (std::vector<std::string>{"./notes.txt notes.txt"}));
}

// A name that is not UTF-8 could not be opened again through a framework
// path, and decoded leniently two such names would fall onto one entry.
TEST_F(CSystemFolderTest, CollectFilesLeavesOutNamesThatAreNotUTF8) {
  touch("caf\xC3\xA9.txt");
  // In UTF-8 the byte E9 opens a three-byte sequence, and the "." after it cannot continue one, so
  // the name is invalid; the same holds for E8 below.
  touch("caf\xE9.txt");
  touch("caf\xE8.txt");
  CTreeMap<CString, CFileListEntry> result;
  EXPECT_EQ(takeMessage(CSystem::collectFiles(CString(folder_.c_str()), false, false, result, CStringList(),
                                              CStringList())),
            "");
  // Fatal on purpose: the next line dereferences first(), which is null for an empty map.
  ASSERT_EQ(result.count(), 1);
  EXPECT_EQ(result.first()->value.name().toStdString(), "caf\xC3\xA9.txt");
}

TEST_F(CSystemFolderTest, CollectFilesReportsAFolderThatCannotBeOpened) {
  CTreeMap<CString, CFileListEntry> result;
  // The message shows the folder with the slash that was added to it.
  EXPECT_EQ(
      takeMessage(CSystem::collectFiles(cpath("missing"), true, true, result, CStringList(), CStringList())),
      "Folder '" + path("missing") + "/' cannot be opened");
  EXPECT_EQ(result.count(), 0);
}

TEST_F(CSystemFolderTest, CurrentFolderAndRelativePaths) {
  ASSERT_TRUE(CSystem::createFolders(cpath("work")));
  enter(path("work"));
  EXPECT_EQ(CSystem::getCurrentFolder().toStdString(), path("work") + "/");
  // A relative path is put behind the current folder before its dot segments are resolved, so
  // "../up" below climbs out of "work".
  EXPECT_EQ(CSystem::makeAbsolutePath(CString("x/../y/./z")).toStdString(), path("work") + "/y/z");
  EXPECT_EQ(CSystem::makeAbsolutePath(CString("../up")).toStdString(), folder_ + "/up");

  // A working folder that no longer exists cannot be reported: the result is
  // empty rather than some other folder.
  ASSERT_EQ(rmdir(path("work").c_str()), 0);
  // TearDown can still leave the deleted folder, because the folder it returns to was saved as an
  // absolute path.
  EXPECT_EQ(CSystem::getCurrentFolder().toStdString(), "");
}

//==== bundle and Preferences folders

TEST(CSystemBundleTest, TestProgramIsItsOwnBundle) {
  char exe[PATH_MAX] = {};
  // readlink writes no terminating zero, so the buffer starts out zeroed and its last byte is held
  // back.
  ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  const std::string program = exe;
  CSystem::initBundlePath();
  EXPECT_EQ(CSystem::getBundlePath().toStdString(), program);
  // The folder keeps its final slash: rfind gives the slash's position and + 1 includes it.
  EXPECT_EQ(CSystem::getBundleFolder().toStdString(), program.substr(0, program.rfind('/') + 1));
  CSystem::releaseBundlePath();
  EXPECT_TRUE(CSystem::getBundlePath().isEmpty());
  EXPECT_TRUE(CSystem::getBundleFolder().isEmpty());
  // The path is shared by the whole process, so it is set again after the release; this also shows
  // that initialising works a second time.
  CSystem::initBundlePath();
  EXPECT_EQ(CSystem::getBundlePath().toStdString(), program);
}

class CSystemPreferencesTest : public testing::Test {
protected:
  void set(const char* name, const char* value) { environment_.set(name, value); }
  // Undoes the changes to HOME and XDG_CONFIG_HOME, which would otherwise reach later tests in the
  // same process.
  void TearDown() override { environment_.restore(); }

  test::CEnvironmentGuard environment_;
};

TEST_F(CSystemPreferencesTest, PreferencesFoldersAreTheConfigurationFolders) {
  set("XDG_CONFIG_HOME", "/tmp/kel-config");
  set("HOME", "/tmp/kel-home/");
  // XDG_CONFIG_HOME wins over HOME while it is set, and a missing final slash is added.
  EXPECT_EQ(CSystem::getUserPreferencesFolder().toStdString(), "/tmp/kel-config/");
  EXPECT_EQ(CSystem::getPreferencesFolder(true).toStdString(), "/tmp/kel-config/");
  set("XDG_CONFIG_HOME", nullptr);
  // HOME ends in a slash here and has none in the next case; both must give exactly one before
  // ".config".
  EXPECT_EQ(CSystem::getUserPreferencesFolder().toStdString(), "/tmp/kel-home/.config/");
  set("HOME", "/tmp/h\xc3\xa9me");
  EXPECT_EQ(CSystem::getUserPreferencesFolder().toStdString(), "/tmp/h\xc3\xa9me/.config/")
      << "the folder's bytes are read as UTF-8";
  // The local folder does not depend on either variable set above. The flag of
  // getPreferencesFolder chooses between the two: true for the user's, false for the local one.
  EXPECT_EQ(CSystem::getLocalPreferencesFolder().toStdString(), "/etc/xdg/");
  EXPECT_EQ(CSystem::getPreferencesFolder(false).toStdString(), "/etc/xdg/");
}

//==== user messages and error helpers

TEST(CSystemMessagesTest, NoticesAndAlertsBecomeLogLines) {
  test::CRecordingConsole console;
  // The last argument selects the label in the log line: 0 gives "note" and 1 gives "caution".
  CSystem::showNotice(CString("Title"), CString("Body"), 0);
  CSystem::showNotice(CString("T"), CString("B"), 1);
  const bool chosen =
      CSystem::showAlert(CString("Replace?"), CString("It exists."), CString("Replace"), CString("Cancel"));
  EXPECT_FALSE(chosen) << "nobody answered, so nothing is confirmed";
  // Fatal, because the lines are indexed next.
  ASSERT_EQ(console.lines.size(), 3u);
  EXPECT_EQ(console.lines[0], "Notice (note): Title: Body");
  EXPECT_EQ(console.lines[1], "Notice (caution): T: B");
  EXPECT_EQ(console.lines[2], "Alert: Replace?: It exists. [Replace / Cancel] unanswered");
}

TEST(CSystemMessagesTest, ErrorHelpersConsumeTheError) {
  CString text("stale");
  // Without an error the text is still cleared, so old content cannot be mistaken for a message.
  CSystem::takeErrorTextAndFree(text, nullptr);
  EXPECT_TRUE(text.isEmpty());
  CSystem::takeErrorTextAndFree(text,
                                traceError(nullptr, CString("Sources/X"), 7, emptyString, CString("Boom.")));
  // The message comes first, then the place with its line number, each ending in a line break.
  EXPECT_EQ(text.toStdString(), "Boom.\nSources/X( 7 )\n");

  testing::internal::CaptureStdout();
  CSystem::printErrorAndFree(traceError(nullptr, CString("Sources/X"), 7, emptyString, emptyString));
  CSystem::printErrorAndFree(nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "an empty message line prints nothing";
  // Reading the captured output ended the first capture, so a new one is needed.
  testing::internal::CaptureStdout();
  CSystem::printErrorAndFree(traceError(nullptr, CString("Sources/X"), 7, emptyString, CString("Boom.")));
  // When printed, the text gets an extra line break in front, which takeErrorTextAndFree does not
  // add.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nBoom.\nSources/X( 7 )\n");
}

} // namespace
} // namespace kel
