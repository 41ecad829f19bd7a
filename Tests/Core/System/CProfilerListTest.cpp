/*
 * Checks a list of names with numeric ids, stored as "id;name" lines, by writing the file's bytes,
 * opening the list, asking for ids and comparing what save leaves behind. The argument of open
 * picks the locking: 0 tries the lock once, a positive value waits that many milliseconds and -1
 * takes no lock. A locked list keeps the file from open until save, so the lock tests need a
 * second process, forked by CLockHolder, to compete for it.
 */
#include "Core/System/CProfilerList.h"

#include "Support/CErrorTestSupport.h"
#include "Support/CTempFolderTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kel {
namespace {

using testing_errors::takeMessage;

// "id=name|id=name" in id order, names as UTF-8.
std::string entries(const CProfilerList& list, i32 maxId) {
  std::string out;
  // Looks up ids from 0 to maxId, so an entry outside that range does not appear. An id with an
  // empty name does, as "5=".
  for (i32 id = 0; id <= maxId; ++id) {
    if (const CString* name = list.nameOf(id))
      out += (out.empty() ? "" : "|") + std::to_string(id) + "=" + name->toStdString();
  }
  return out;
}

// Another process holding the whole-file lock until told to let go.
class CLockHolder {
public:
  explicit CLockHolder(const std::string& path) {
    int ready[2];
    int release[2];
    if (pipe(ready) != 0 || pipe(release) != 0)
      return;
    // A separate process is needed because lockf locks belong to a process: the parent could lock
    // its own file again without a conflict. The child does not inherit the parent's locks either.
    pid_ = fork();
    if (pid_ == 0) {
      // The child keeps only its own ends, so the parent closing its end of
      // release reaches the child as the end of the pipe.
      close(ready[0]);
      close(release[1]);
      const int fd = open(path.c_str(), O_RDWR | O_CREAT, 0644);
      // F_TLOCK fails at once instead of waiting. Length 0 from offset 0 covers the whole file
      // however far it grows.
      const bool locked = fd >= 0 && lockf(fd, F_TLOCK, 0) == 0;
      const char state = locked ? 'L' : 'F';
      if (write(ready[1], &state, 1) != 1)
        _exit(2);
      char ignored = 0;
      // Blocks until the parent closes its end, when read returns 0; nothing is ever written to
      // this pipe.
      if (read(release[0], &ignored, 1) < 0)
        _exit(3);
      // Ending the process releases the lock. _exit skips the exit handlers and stream buffers
      // copied from the test program.
      _exit(locked ? 0 : 1);
    }
    close(ready[1]);
    close(release[0]);
    if (pid_ < 0) {
      close(ready[0]);
      close(release[1]);
      return;
    }
    char state = 0;
    // Waits until the child has tried the lock, so the answer is settled when the constructor
    // returns. A child that died first closes the pipe, which reads as not locked.
    locked_ = read(ready[0], &state, 1) == 1 && state == 'L';
    close(ready[0]);
    release_ = release[1];
  }
  ~CLockHolder() { letGo(); }
  bool locked() const { return locked_; }
  // Waiting for the child guarantees that the lock is gone on return. Resetting pid_ makes a
  // second call, such as the destructor's, do nothing.
  void letGo() {
    if (pid_ <= 0)
      return;
    close(release_);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool locked_ = false;
};

// Whether another process can take the lock right now.
bool lockableFromAnotherProcess(const std::string& path) {
  // A lock the probe wins is released on return, when its destructor ends the child. Probing a
  // missing file creates it.
  CLockHolder probe(path);
  return probe.locked();
}

class CProfilerListTest : public test::CTempFolderTest {
protected:
  CProfilerListTest() : CTempFolderTest("profiler") {}

  void SetUp() override {
    // Stops here if the base set-up failed, since path_ depends on its folder.
    ASSERT_NO_FATAL_FAILURE(CTempFolderTest::SetUp());
    path_ = path("profiler.lst");
  }

  // The temporary stream is closed at the end of the statement, so the bytes are in the file
  // before the list opens it.
  void write(const std::string& bytes) const { std::ofstream(path_, std::ios::binary | std::ios::trunc) << bytes; }
  std::string read() const {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  CString cpath() const { return CString(path_.c_str()); }

  std::string path_;
};

TEST_F(CProfilerListTest, MissingFileIsCreatedEmptyAndIdsStartAtZero) {
  CProfilerList list(cpath());
  ASSERT_OK(list.open(0));
  EXPECT_TRUE(std::filesystem::exists(path_));
  EXPECT_EQ(list.count(), 0);
  // -1 for an empty list makes the first new id -1 + 1 = 0.
  EXPECT_EQ(list.largestId(), -1);
  EXPECT_EQ(list.getId(CString("first")), 0);
  EXPECT_EQ(list.getId(CString("second")), 1);
  EXPECT_EQ(list.getId(CString("first")), 0);
  ASSERT_OK(list.save());
  EXPECT_EQ(read(), "0;first\n1;second\n");
}

TEST_F(CProfilerListTest, NewNamesFollowTheLargestIdAndSaveInIdOrder) {
  write("7;beta\n3;alpha\n");
  CProfilerList list(cpath());
  ASSERT_OK(list.open(0));
  EXPECT_EQ(list.largestId(), 7);
  // The next id is 7 + 1, not the free 4 after the last line: gaps are not filled.
  EXPECT_EQ(list.getId(CString("gamma")), 8);
  EXPECT_EQ(list.getId(CString("alpha")), 3);
  ASSERT_OK(list.save());
  EXPECT_EQ(read(), "3;alpha\n7;beta\n8;gamma\n");
}

TEST_F(CProfilerListTest, LinesAreReadLeniently) {
  struct Case {
    const char* name;
    std::string text;
    const char* expected;
    i32 largest;
  };
  // Each row gives the file's bytes, the entries expected among ids 0 to 10, and the largest id.
  // An id that is empty or not a number reads as 0.
  const Case cases[] = {
      {"a line of only an id", "5\n", "5=", 5},
      {"empty lines are skipped", "\n\n\n", "", -1},
      {"an empty id ended by ';'", ";x\n", "0=x", 0},
      {"a lone ';'", ";\n", "0=", 0},
      {"an id that is no number", "abc;name\n", "0=name", 0},
      {"blanks after ';' belong to the name", "  4; spaced name \n", "4= spaced name ", 4},
      {"fields after the name are ignored", "1;a;extra;more\n", "1=a", 1},
      {"CR dropped, last line without LF", "1;a\r\n2;b", "1=a|2=b", 2},
      {"a repeated id keeps its last name", "1;a\n1;b\n", "1=b", 1},
      {"UTF-8 names", "2;gr\xC3\xBC\xC3\x9F\xE2\x82\xAC\n", "2=gr\xC3\xBC\xC3\x9F\xE2\x82\xAC", 2},
      {"negative ids", "-3;neg\n", "", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write(c.text);
    CProfilerList list(cpath());
    ASSERT_OK(list.open(-1));
    EXPECT_EQ(entries(list, 10), c.expected);
    EXPECT_EQ(list.largestId(), c.largest);
  }
}

TEST_F(CProfilerListTest, RepeatedNamesKeepTheIdOfTheirLastLine) {
  write("1;dup\n2;dup\n4;other\n");
  CProfilerList list(cpath());
  ASSERT_OK(list.open(-1));
  // The last line decides which id a name gives, but the earlier id keeps its name and is saved
  // again.
  EXPECT_EQ(list.getId(CString("dup")), 2);
  EXPECT_EQ(entries(list, 10), "1=dup|2=dup|4=other");
  ASSERT_OK(list.save());
  EXPECT_EQ(read(), "1;dup\n2;dup\n4;other\n");
}

TEST_F(CProfilerListTest, LockedOpenHoldsOtherProcessesOffUntilSave) {
  // 13 bytes, while the saved text "1;a\n2;b\n" has 8, so a save in place that did not shorten the
  // file would leave 5 old bytes at the end.
  write("\n\n\n\n1;a\n\n\n\n\n\n");
  CProfilerList list(cpath());
  ASSERT_OK(list.open(0));
  EXPECT_TRUE(list.isHoldingFile());
  EXPECT_FALSE(lockableFromAnotherProcess(path_));
  EXPECT_EQ(list.getId(CString("b")), 2);
  ASSERT_OK(list.save());
  EXPECT_FALSE(list.isHoldingFile());
  EXPECT_TRUE(lockableFromAnotherProcess(path_));
  // Written in place and cut after the last line.
  EXPECT_EQ(read(), "1;a\n2;b\n");
  // The writer took the descriptor over, so a second save has nothing to write to.
  EXPECT_EQ(takeMessage(list.save()), "Unable to inherit file - file not open.");
}

TEST_F(CProfilerListTest, ALockHeldElsewhereFailsOrTimesOut) {
  write("1;a\n");
  CLockHolder holder(path_);
  ASSERT_TRUE(holder.locked());
  CProfilerList list(cpath());
  EXPECT_EQ(takeMessage(list.open(0)), "File was not locked.");
  // A failed open leaves the list empty and without the file, so the same object can be opened
  // again later.
  EXPECT_EQ(list.count(), 0);
  EXPECT_EQ(list.largestId(), -1);
  EXPECT_FALSE(list.isHoldingFile());
  EXPECT_EQ(takeMessage(list.open(30)), "Lock wait timeout after 0.030 seconds.");
  EXPECT_FALSE(list.isHoldingFile());
  holder.letGo();
  ASSERT_OK(list.open(30));
  EXPECT_EQ(entries(list, 5), "1=a");
  ASSERT_OK(list.save());
}

TEST_F(CProfilerListTest, UnlockedOpenClosesAtOnceAndSaveReplacesTheFile) {
  write("1;a\n");
  CProfilerList list(cpath());
  ASSERT_OK(list.open(-1));
  EXPECT_FALSE(list.isHoldingFile());
  EXPECT_TRUE(lockableFromAnotherProcess(path_));
  struct stat before {};
  ASSERT_EQ(stat(path_.c_str(), &before), 0);
  list.getId(CString("b"));
  ASSERT_OK(list.save());
  EXPECT_EQ(read(), "1;a\n2;b\n");
  struct stat after {};
  ASSERT_EQ(stat(path_.c_str(), &after), 0);
  // The old file still existed when the new one was made, so the two cannot share an inode number.
  EXPECT_NE(before.st_ino, after.st_ino); // a new file renamed over the old one
  int files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder_))
    ++files;
  // No temporary file may remain beside the list.
  EXPECT_EQ(files, 1);
}

TEST_F(CProfilerListTest, AFolderThatDoesNotExistIsAnError) {
  const std::string missing = folder_ + "/no/such/profiler.lst";
  CProfilerList list(CString(missing.c_str()));
  // Error 2 is ENOENT: a missing file is created, a missing folder is not.
  EXPECT_EQ(takeMessage(list.open(0)), "Unable to open file '" + missing + "' for reading (error 2).");
  EXPECT_FALSE(list.isHoldingFile());
}

TEST_F(CProfilerListTest, DefaultPathIsRelativeToTheCurrentFolder) {
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof(previous)), nullptr);
  // On this platform "d:" is an ordinary folder name, so the default path resolves below the
  // current folder.
  std::filesystem::create_directories(folder_ + "/d:/libkel/Obj");
  ASSERT_EQ(chdir(folder_.c_str()), 0);
  CProfilerList list;
  // Results are kept and checked after the return to the previous folder; a fatal check in between
  // would leave later tests in the wrong one.
  const std::string opened = takeMessage(list.open(0));
  const i32 id = list.getId(CString("x"));
  const std::string saved = takeMessage(list.save());
  ASSERT_EQ(chdir(previous), 0);
  EXPECT_EQ(opened, "");
  EXPECT_EQ(saved, "");
  EXPECT_EQ(id, 0);
  std::ifstream in(folder_ + "/d:/libkel/Obj/profiler.lst");
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "0;x");
}

} // namespace
} // namespace kel
