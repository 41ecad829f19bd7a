/*
 * Exercises CFileReader and CFileWriter on real descriptors: files in a temporary folder, a named
 * pipe and the standard streams. The tests compare what the objects report, such as position,
 * path, lock state and error text, with what the file system shows through separate helpers. Where
 * a second process matters, for short reads and for locks, a forked child plays the other side and
 * its exit status is checked at the end. The replacing tests follow new contents from a temporary
 * file to the target, which changes only at commit.
 */
#include "Core/IO/CFileReader.h"
#include "Core/IO/CFileWriter.h"

#include "Support/CErrorTestSupport.h"
#include "Support/CTempFolderTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace kel {
namespace {

using test::writeWholeFile;
using testing_errors::takeMessage;

// Reads through the standard library, so the check does not depend on the classes under test. A
// file that cannot be opened also gives an empty string, so an empty result does not prove that
// the file exists.
std::string readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The order of the names is unspecified, so callers compare only the count or a list of one name.
std::vector<std::string> folderNames(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  return names;
}

class CFileTest : public test::CTempFolderTest {
protected:
  CFileTest() : CTempFolderTest("file") {}

  CString cpath(const char* name) const { return CString(path(name).c_str()); }
};

//==== reading, writing, positions

TEST_F(CFileTest, WrittenBytesReadBackWithPositionsAndSize) {
  CFileWriter writer;
  // For a writer the flag chooses appending over rewriting; for a reader it asks for write access
  // as well.
  ASSERT_OK(writer.open(cpath("data.bin"), false));
  EXPECT_TRUE(writer.isWritable());
  EXPECT_OK(writer.write("0123456789", 10));
  EXPECT_OK(writer.writeLE<u32>(0x44332211u));
  EXPECT_OK(writer.write("", 0));
  u64 position = 0;
  EXPECT_OK(writer.getPosition(position));
  // Ten characters, four bytes for the u32 and nothing for the empty write make 14.
  EXPECT_EQ(position, 14u);
  EXPECT_OK(writer.close());
  EXPECT_FALSE(writer.isOpen());
  EXPECT_EQ(writer.getPath().toStdString(), "");

  CFileReader reader;
  ASSERT_OK(reader.open(cpath("data.bin"), false));
  EXPECT_FALSE(reader.isWritable());
  u64 size = 0;
  EXPECT_OK(reader.getSize(size));
  EXPECT_EQ(size, 14u);
  EXPECT_OK(reader.getPosition(position));
  EXPECT_EQ(position, 0u) << "getSize seeks back to where it was";

  char text[4] = {};
  // The position goes from 0 to 3, to 6 after reading "345", back to 4, and to 6 again after "45".
  EXPECT_OK(reader.skip(3));
  EXPECT_OK(reader.read(text, 3));
  EXPECT_EQ(std::string(text, 3), "345");
  EXPECT_OK(reader.skip(-2));
  EXPECT_OK(reader.read(text, 2));
  EXPECT_EQ(std::string(text, 2), "45");
  EXPECT_OK(reader.setPosition(10));
  u32 value = 0;
  EXPECT_OK(reader.readLE(value));
  EXPECT_EQ(value, 0x44332211u);

  // The count goes in as the number of bytes wanted and comes back as the number read. The u32
  // ended at byte 14, the end of the file, which gives 0 and no error, where read would fail.
  u32 count = 8;
  EXPECT_OK(reader.readAvailable(text, count));
  EXPECT_EQ(count, 0u) << "at the end of the file";
  EXPECT_OK(reader.setPosition(8));
  count = 4;
  EXPECT_OK(reader.readAvailable(text, count));
  EXPECT_EQ(count, 4u);
  // Bytes 8 to 11 are "89" and the first two bytes of the u32, so only the text part is compared.
  EXPECT_EQ(std::string(text, 2), "89");
}

TEST_F(CFileTest, ReadPastTheEndNamesRequiredAndReadCounts) {
  writeWholeFile(path("f"), "abcdefghijklmn");
  CFileReader reader;
  ASSERT_OK(reader.open(cpath("f"), false));
  // The file has 14 bytes, so 4 are left after position 10.
  ASSERT_OK(reader.setPosition(10));
  char buffer[16];
  EXPECT_EQ(takeMessage(reader.read(buffer, 10)),
            "Unable to read from file '" + path("f") + "' (required 10 bytes, read 4 bytes).");
}

TEST_F(CFileTest, ZeroCountsSucceedWithoutTouchingTheFile) {
  // A closed reader has no descriptor: any system call would fail.
  CFileReader reader;
  char buffer[1];
  EXPECT_OK(reader.read(buffer, 0));
  u32 count = 0;
  EXPECT_OK(reader.readAvailable(buffer, count));
  EXPECT_EQ(count, 0u);
  CFileWriter writer;
  EXPECT_OK(writer.write(buffer, 0));
}

// A count with its top bit set is a size gone wrong (a negative i32 passed on);
// treating it as "nothing to do" would lose data silently.
TEST_F(CFileTest, CountsWithTheTopBitSetAreErrors) {
  writeWholeFile(path("f"), "abc");
  CFileReader reader;
  ASSERT_OK(reader.open(cpath("f"), false));
  char buffer[4];
  EXPECT_EQ(takeMessage(reader.read(buffer, 0x80000000u)),
            "Error reading from file '" + path("f") + "', required 2147483648 bytes (error 22).");
  u32 count = 0xFFFFFFFFu;
  EXPECT_EQ(takeMessage(reader.readAvailable(buffer, count)),
            "Error reading from file '" + path("f") + "', required 4294967295 bytes (error 22).");
  // A refused call leaves the count as the caller set it, so it must not be taken for a number of
  // bytes read.
  EXPECT_EQ(count, 0xFFFFFFFFu);
  // Starts at 1 so that the 0 expected below has to come from getPosition. It shows that the
  // refused reads did not move the file.
  u64 position = 1;
  EXPECT_OK(reader.getPosition(position));
  EXPECT_EQ(position, 0u);

  CFileWriter writer;
  ASSERT_OK(writer.open(cpath("g"), false));
  EXPECT_EQ(takeMessage(writer.write(buffer, static_cast<u32>(-1))),
            "Unable to write to file '" + path("g") + "' (error 22).");
}

// A pipe hands out what has arrived so far, so one read call comes back short;
// read goes on until the whole count is there. The writer sends the first part,
// waits until the reader has taken it out of the pipe (the first, short read
// has returned) and only then sends the rest.
TEST_F(CFileTest, ReadContinuesShortTransfersUntilTheCountIsComplete) {
  const std::string fifo = path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Opening a FIFO for writing blocks until a reader opens it, so this call and the reader's
    // open in the parent wait for each other.
    const int fd = ::open(fifo.c_str(), O_WRONLY);
    char block[1000];
    for (int part = 0; part < 3; ++part) {
      std::memset(block, 'a' + part, sizeof block);
      if (::write(fd, block, sizeof block) != static_cast<ssize_t>(sizeof block))
        _exit(1);
      // FIONREAD reports the bytes still unread in the pipe. Starting at 1 only lets the loop
      // condition be well defined; the ioctl overwrites it. The deadline keeps the child from
      // spinning forever if the reader stops.
      int pending = 1;
      const time_t deadline = time(nullptr) + 10;
      while (ioctl(fd, FIONREAD, &pending) == 0 && pending > 0 && time(nullptr) < deadline)
        sched_yield();
    }
    ::close(fd);
    // _exit ends the child without running the fixture's and googletest's cleanup, which belong to
    // the parent.
    _exit(0);
  }
  CFileReader reader;
  ASSERT_OK(reader.open(CString(fifo.c_str()), false));
  std::vector<char> buffer(3000);
  EXPECT_OK(reader.read(buffer.data(), 3000));
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 1000), std::string(1000, 'a'));
  EXPECT_EQ(std::string(buffer.begin() + 1000, buffer.begin() + 2000), std::string(1000, 'b'));
  EXPECT_EQ(std::string(buffer.begin() + 2000, buffer.end()), std::string(1000, 'c'));
  int status = 0;
  // Waiting comes after the reads, because the child finishes only once its data has been taken
  // out of the pipe.
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(CFileTest, PositionErrorsNameThePathOffsetAndSystemError) {
  writeWholeFile(path("f"), "abc");
  CFileReader reader;
  ASSERT_OK(reader.open(cpath("f"), false));
  EXPECT_EQ(takeMessage(reader.setPosition(-5)),
            "Unable to set file's '" + path("f") + "' position to -5 (error 22).");
  // The failed setPosition left the file at 0, so moving by -10 would end before the start.
  EXPECT_EQ(takeMessage(reader.skip(-10)),
            "Unable to increment file's '" + path("f") + "' position by -10 (error 22).");
  // Closing clears the path, so the next two messages name an empty one, and the closed descriptor
  // gives error 9, EBADF.
  ASSERT_OK(reader.close());
  u64 value = 0;
  EXPECT_EQ(takeMessage(reader.getPosition(value)), "Unable to get file's '' position (error 9).");
  EXPECT_EQ(takeMessage(reader.getSize(value)), "Unable to get file's '' size (error 9).");
}

//==== opening

TEST_F(CFileTest, BackslashesInPathsWorkAsSlashes) {
  writeWholeFile(path("f"), "xyz");
  const std::string backslashed = folder_ + "\\f";
  CFileReader reader;
  ASSERT_OK(reader.open(CString(backslashed.c_str()), false));
  // The reader keeps the path with the slashes already converted, and error messages use that form
  // too.
  EXPECT_EQ(reader.getPath().toStdString(), path("f"));
  char buffer[3];
  EXPECT_OK(reader.read(buffer, 3));
  EXPECT_EQ(std::string(buffer, 3), "xyz");

  const std::string missing = folder_ + "\\none\\g";
  EXPECT_EQ(takeMessage(reader.open(CString(missing.c_str()), false)),
            "Unable to open file '" + folder_ + "/none/g' for reading (error 2).");
  // The reader was still open on the first file when this open was tried, so a failed open leaves
  // it closed, not on the old file.
  EXPECT_FALSE(reader.isOpen());
}

TEST_F(CFileTest, OpenFailuresReportModeAndSystemError) {
  CFileWriter writer;
  // A folder cannot be opened for writing, which the system reports as error 21, EISDIR. The word
  // after "for" in the message follows the flag.
  EXPECT_EQ(takeMessage(writer.open(CString(folder_.c_str()), false)),
            "Unable to open file '" + folder_ + "' for rewriting (error 21).");
  EXPECT_EQ(takeMessage(writer.open(cpath("no/such"), true)),
            "Unable to open file '" + path("no/such") + "' for appending (error 2).");
  EXPECT_FALSE(writer.isOpen());
}

TEST_F(CFileTest, RewritingEmptiesAndAppendingAddsAtTheEnd) {
  writeWholeFile(path("f"), "old contents");
  {
    CFileWriter writer;
    ASSERT_OK(writer.open(cpath("f"), true));
    // Moving to 0 has no effect on an appending write: the text still lands after the 12 old
    // bytes.
    ASSERT_OK(writer.setPosition(0));
    EXPECT_OK(writer.write("+tail", 5));
  }
  EXPECT_EQ(readWholeFile(path("f")), "old contents+tail");
  {
    // The inner block ends the writer's life, so the file is closed before its contents are read
    // back.
    CFileWriter writer;
    ASSERT_OK(writer.open(cpath("f"), false));
    EXPECT_OK(writer.write("new", 3));
    EXPECT_OK(writer.flush());
  }
  EXPECT_EQ(readWholeFile(path("f")), "new");
}

TEST_F(CFileTest, ReaderOpenedWritableCreatesAMissingFile) {
  CFileReader reader;
  ASSERT_OK(reader.open(cpath("lock"), true));
  EXPECT_TRUE(reader.isWritable());
  // The file did not exist before, so stat finding it with size 0 shows that the open created it
  // empty.
  struct stat info {};
  ASSERT_EQ(stat(path("lock").c_str(), &info), 0);
  EXPECT_EQ(info.st_size, 0);
}

//==== truncate, inherit, close

TEST_F(CFileTest, TruncateCutsAtThePositionOfWritableFilesOnly) {
  writeWholeFile(path("f"), "0123456789");
  CFileReader readOnly;
  ASSERT_OK(readOnly.open(cpath("f"), false));
  EXPECT_EQ(takeMessage(readOnly.truncate()),
            "Unable to truncate file '" + path("f") + "' - file is not writable.");

  CFileWriter writer;
  ASSERT_OK(writer.open(cpath("f"), true));
  // Truncation follows the position even in a file opened for appending, so 4 keeps "0123".
  ASSERT_OK(writer.setPosition(4));
  EXPECT_OK(writer.truncate());
  EXPECT_EQ(readWholeFile(path("f")), "0123");

  CFileReader writable;
  // A newly opened reader stands at position 0, so truncating at once empties the file.
  ASSERT_OK(writable.open(cpath("f"), true));
  EXPECT_OK(writable.truncate());
  EXPECT_EQ(readWholeFile(path("f")), "");
}

TEST_F(CFileTest, InheritTakesDescriptorPathAndLock) {
  writeWholeFile(path("f"), "abcdef");
  CFileReader closed;
  CFileReader receiver;
  EXPECT_EQ(takeMessage(receiver.inherit(closed)), "Unable to inherit file - file not open.");

  CFileReader readOnly;
  ASSERT_OK(readOnly.open(cpath("f"), false));
  EXPECT_EQ(takeMessage(receiver.inherit(readOnly)),
            "Unable to inherit file '" + path("f") + "' - file is not writable.");
  // A refused inherit must leave the source usable, still open on its file.
  EXPECT_TRUE(readOnly.isOpen());

  CFileReader source;
  ASSERT_OK(source.open(cpath("f"), true));
  bool locked = false;
  ASSERT_OK(source.tryLock(locked));
  ASSERT_TRUE(locked);
  // Any position other than 0 will do here: without the move back to the start, the read below
  // would give "de" and not "ab".
  ASSERT_OK(source.setPosition(3));

  CFileReader target;
  ASSERT_OK(target.inherit(source));
  EXPECT_FALSE(source.isOpen());
  EXPECT_FALSE(source.isLocked());
  EXPECT_EQ(source.getPath().toStdString(), "");
  EXPECT_TRUE(target.isOpen());
  EXPECT_TRUE(target.isWritable());
  EXPECT_TRUE(target.isLocked());
  EXPECT_EQ(target.getPath().toStdString(), path("f"));
  char buffer[2];
  EXPECT_OK(target.read(buffer, 2));
  EXPECT_EQ(std::string(buffer, 2), "ab") << "inherit moves to position 0";
  // The descriptor moved to the target, so closing the emptied source succeeds and leaves the
  // target's own close to work.
  EXPECT_OK(source.close());
  EXPECT_OK(target.close());
  EXPECT_FALSE(target.isLocked());
}

TEST_F(CFileTest, CloseSucceedsOnClosedFilesAndTwice) {
  CFileReader never;
  EXPECT_OK(never.close());
  writeWholeFile(path("f"), "a");
  CFileReader reader;
  ASSERT_OK(reader.open(cpath("f"), false));
  EXPECT_OK(reader.close());
  EXPECT_OK(reader.close());
  EXPECT_EQ(reader.getPath().toStdString(), "");
}

//==== standard descriptors

// Closing such a file closes the standard descriptor itself, so the test
// points it at a file first and puts the original back afterwards.
class CStandardDescriptorTest : public CFileTest {
protected:
  // Keeps a duplicate of the original descriptor, then puts the file in its place. saved_ is set
  // before the checks, so TearDown can restore the original even if one of them fails. Call it
  // once per test: a second call would overwrite the saved duplicate.
  void redirect(int standard, const std::string& file, int flags) {
    standard_ = standard;
    saved_ = dup(standard);
    const int fd = ::open(file.c_str(), flags, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(dup2(fd, standard), standard);
    ::close(fd);
  }
  // dup2 works even though the test may have closed the standard number in between. The temporary
  // folder is left to the base class, after the stream no longer points into it.
  void TearDown() override {
    if (saved_ >= 0) {
      dup2(saved_, standard_);
      ::close(saved_);
    }
    CFileTest::TearDown();
  }

  int standard_ = -1;
  int saved_ = -1;
};

TEST_F(CStandardDescriptorTest, WriterOnStarEWritesStandardError) {
  redirect(2, path("err.txt"), O_WRONLY | O_CREAT | O_TRUNC);
  CFileWriter writer;
  ASSERT_OK(writer.open(CString("*e"), false));
  EXPECT_EQ(writer.getPath().toStdString(), "stderr");
  EXPECT_OK(writer.write("to stderr", 9));
  EXPECT_OK(writer.close());
  // F_GETFD fails with -1 on a number that is not open.
  EXPECT_EQ(fcntl(2, F_GETFD), -1) << "closing closed the standard descriptor";
  EXPECT_EQ(readWholeFile(path("err.txt")), "to stderr");
}

TEST_F(CStandardDescriptorTest, ReaderOnStarReadsStandardInput) {
  writeWholeFile(path("in.txt"), "typed");
  redirect(0, path("in.txt"), O_RDONLY);
  CFileReader reader;
  // The same "*" means standard input for a reader and standard output for a writer.
  ASSERT_OK(reader.open(CString("*"), false));
  EXPECT_EQ(reader.getPath().toStdString(), "stdin");
  char buffer[5];
  EXPECT_OK(reader.read(buffer, 5));
  EXPECT_EQ(std::string(buffer, 5), "typed");
}

TEST_F(CStandardDescriptorTest, WriterOnStarWritesStandardOutput) {
  redirect(1, path("out.txt"), O_WRONLY | O_CREAT | O_TRUNC);
  CFileWriter writer;
  ASSERT_OK(writer.open(CString("*"), false));
  EXPECT_EQ(writer.getPath().toStdString(), "stdout");
  EXPECT_OK(writer.writeChars8(reinterpret_cast<const u8*>("out"), false));
  EXPECT_OK(writer.close());
  // Just the three letters arrive, without a terminating zero.
  EXPECT_EQ(readWholeFile(path("out.txt")), "out");
}

//==== locks

TEST_F(CFileTest, TryLockKeepsThePosition) {
  writeWholeFile(path("f"), std::string(200, 'x'));
  CFileReader reader;
  ASSERT_OK(reader.open(cpath("f"), true));
  // A position in the middle of the file reveals a lock call that leaves it at either end.
  ASSERT_OK(reader.setPosition(100));
  bool locked = false;
  EXPECT_OK(reader.tryLock(locked));
  EXPECT_TRUE(locked);
  EXPECT_TRUE(reader.isLocked());
  u64 position = 0;
  EXPECT_OK(reader.getPosition(position));
  EXPECT_EQ(position, 100u);
  EXPECT_OK(reader.close());
  EXPECT_FALSE(reader.isLocked());
}

TEST_F(CFileTest, LockingAReadOnlyFileFailsAndKeepsThePosition) {
  writeWholeFile(path("f"), std::string(50, 'x'));
  CFileReader reader;
  ASSERT_OK(reader.open(cpath("f"), false));
  ASSERT_OK(reader.setPosition(20));
  // Starts as true so that the false below must come from the call. The file is open for reading
  // only, and the lock fails with error 9, EBADF.
  bool locked = true;
  EXPECT_EQ(takeMessage(reader.lock(locked, 0, 0)), "Unable to lock file '" + path("f") + "' (error 9).");
  EXPECT_FALSE(locked);
  u64 position = 0;
  EXPECT_OK(reader.getPosition(position));
  EXPECT_EQ(position, 20u);
}

// Locks belong to processes, so the other holder is a child process. It takes
// the lock, reports through one pipe and holds the lock until the other pipe
// is closed.
class CFileLockTest : public CFileTest {
protected:
  // Returns only when the child holds the lock, since the parent blocks until the one-byte report
  // arrives. Each side closes the pipe ends it does not use; otherwise its own copy would keep the
  // pipe open and hide the end of file that the other side waits for.
  void startHolder() {
    int ready[2];
    int release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    const std::string file = path("shared.lock");
    child_ = fork();
    ASSERT_GE(child_, 0);
    if (child_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      const int fd = ::open(file.c_str(), O_RDWR | O_CREAT, 0644);
      // From offset 0, a length of 0 locks the whole file, however long it grows.
      if (fd < 0 || lockf(fd, F_LOCK, 0) != 0)
        _exit(1);
      if (::write(ready[1], "L", 1) != 1)
        _exit(2);
      char token = 0;
      // Nothing is ever sent through this pipe: read blocks until the parent closes its end, then
      // returns 0.
      while (::read(release[0], &token, 1) > 0) {
      }
      ::close(fd);
      _exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char token = 0;
    // If the child exits before reporting, read returns 0 and the check fails instead of hanging.
    ASSERT_EQ(::read(ready[0], &token, 1), 1) << "the holder could not take the lock";
    ::close(ready[0]);
  }
  // May be called more than once: resetting release_ to -1 keeps TearDown from closing a number
  // that could by then belong to another file.
  void releaseHolder() {
    if (release_ >= 0)
      ::close(release_);
    release_ = -1;
  }
  // The holder must be released before waitpid, or the child would never exit and the wait would
  // not end.
  void TearDown() override {
    releaseHolder();
    if (child_ > 0) {
      int status = 0;
      waitpid(child_, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    CFileTest::TearDown();
  }

  pid_t child_ = -1;
  int release_ = -1;
};

TEST_F(CFileLockTest, LockHeldByAnotherProcessTimesOut) {
  startHolder();
  CFileReader reader;
  ASSERT_OK(reader.open(cpath("shared.lock"), true));

  bool locked = true;
  EXPECT_OK(reader.tryLock(locked));
  EXPECT_FALSE(locked) << "a lock held elsewhere is no error";

  const auto start = std::chrono::steady_clock::now();
  locked = true;
  // Unlike tryLock, a lock call whose time limit runs out returns an error. The limit is in
  // milliseconds: 1500 appears as 1.500 seconds.
  EXPECT_EQ(takeMessage(reader.lock(locked, 1500, 50)), "Lock wait timeout after 1.500 seconds.");
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(locked);
  EXPECT_FALSE(reader.isLocked());
  // The lower bound is looser than the limit of 1500, so the test does not depend on exact timing.
  EXPECT_GE(waited, std::chrono::milliseconds(1000));
}

TEST_F(CFileLockTest, LockWithoutTimeLimitWaitsForTheHolder) {
  startHolder();
  CFileReader reader;
  ASSERT_OK(reader.open(cpath("shared.lock"), true));
  bool locked = false;
  // A limit of 0 gives up without an error, while the -1 further down keeps trying until the lock
  // is free.
  EXPECT_OK(reader.lock(locked, 0, 0));
  EXPECT_FALSE(locked);
  // The holder closes its file once the pipe is closed; the loop below
  // then takes the lock (a yield between attempts, no sleep).
  releaseHolder();
  EXPECT_OK(reader.lock(locked, -1, 0));
  EXPECT_TRUE(locked);
  EXPECT_TRUE(reader.isLocked());
}

//==== atomic replace

TEST_F(CFileTest, ReplacingShowsTheOldFileUntilCommit) {
  writeWholeFile(path("settings"), "old");
  // A mode without group and other access makes it visible if the new file received default
  // permissions.
  ASSERT_EQ(chmod(path("settings").c_str(), 0600), 0);
  CFileWriter writer;
  ASSERT_OK(writer.openReplacing(cpath("settings")));
  EXPECT_TRUE(writer.isReplacing());
  // The writer reports the target's path although the bytes go to the temporary.
  EXPECT_EQ(writer.getPath().toStdString(), path("settings"));
  EXPECT_OK(writer.write("new contents", 12));
  EXPECT_EQ(readWholeFile(path("settings")), "old");
  EXPECT_EQ(folderNames(folder_).size(), 2u) << "a temporary beside the target";

  EXPECT_OK(writer.commit());
  EXPECT_FALSE(writer.isOpen());
  EXPECT_FALSE(writer.isReplacing());
  EXPECT_EQ(readWholeFile(path("settings")), "new contents");
  EXPECT_EQ(folderNames(folder_), std::vector<std::string>{"settings"});
  struct stat info {};
  ASSERT_EQ(stat(path("settings").c_str(), &info), 0);
  // The mask removes the file type bits from st_mode and leaves the permissions.
  EXPECT_EQ(info.st_mode & 0777, 0600u) << "the target's permissions carry over";
}

// Covers both ways to give up a replacement: destroying the writer and closing it. After close,
// commit has neither a path nor a temporary to work with and reports an error.
TEST_F(CFileTest, AbandonedReplaceLeavesTheTargetAndNoTemporary) {
  writeWholeFile(path("settings"), "old");
  {
    CFileWriter writer;
    ASSERT_OK(writer.openReplacing(cpath("settings")));
    EXPECT_OK(writer.write("half", 4));
  } // destroyed without commit
  {
    CFileWriter writer;
    ASSERT_OK(writer.openReplacing(cpath("settings")));
    EXPECT_OK(writer.write("half", 4));
    EXPECT_OK(writer.close());
    EXPECT_EQ(takeMessage(writer.commit()), "Unable to replace file '' - file was not opened for replacing.");
  }
  EXPECT_EQ(readWholeFile(path("settings")), "old");
  EXPECT_EQ(folderNames(folder_), std::vector<std::string>{"settings"});
}

TEST_F(CFileTest, ReplaceFileContentsCreatesOrReplacesWholeFiles) {
  EXPECT_OK(CFileWriter::replaceFileContents(cpath("new"), "first", 5));
  EXPECT_EQ(readWholeFile(path("new")), "first");
  // The second text is shorter than the first, so writing over the old bytes in place would leave
  // "2ndst".
  EXPECT_OK(CFileWriter::replaceFileContents(cpath("new"), "2nd", 3));
  EXPECT_EQ(readWholeFile(path("new")), "2nd");
  // The message names the target asked for, not a temporary, and no file stays behind after the
  // failure.
  EXPECT_EQ(takeMessage(CFileWriter::replaceFileContents(cpath("none/x"), "a", 1)),
            "Unable to open file '" + path("none/x") + "' for replacing (error 2).");
  EXPECT_EQ(folderNames(folder_), std::vector<std::string>{"new"});
}

} // namespace
} // namespace kel
