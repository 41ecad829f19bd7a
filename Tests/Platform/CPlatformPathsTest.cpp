#include "Platform/CPlatformPaths.h"
#include "Platform/CPosixFile.h"

#include "Support/CEnvironmentTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <pthread.h>
#include <pwd.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kel::posix {
namespace {

TEST(CPlatformPathsTest, BundlePathIsTheVst3FolderAroundTheModule) {
  struct Case {
    const char* module;
    const char* bundle;
  };
  const Case cases[] = {
      {"/home/u/.vst3/Trembalorn.vst3/Contents/x86_64-linux/Trembalorn.so", "/home/u/.vst3/Trembalorn.vst3"},
      {"/usr/lib/vst3/Other Name.vst3/Contents/aarch64-linux/x.so", "/usr/lib/vst3/Other Name.vst3"},
      {"/Trembalorn.vst3/Contents/x86_64-linux/Trembalorn.so", "/Trembalorn.vst3"},
      // Outside the bundle layout the module stands for itself.
      {"/work/build/Tests/test_core", "/work/build/Tests/test_core"},
      {"/x/Trembalorn.vst3/Other/x86_64-linux/Trembalorn.so",
       "/x/Trembalorn.vst3/Other/x86_64-linux/Trembalorn.so"},
      {"/x/Trembalorn/Contents/x86_64-linux/Trembalorn.so",
       "/x/Trembalorn/Contents/x86_64-linux/Trembalorn.so"},
      {"/x/Trembalorn.vst3/Contents/Trembalorn.so", "/x/Trembalorn.vst3/Contents/Trembalorn.so"},
      {"Trembalorn.so", "Trembalorn.so"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.module);
    EXPECT_EQ(bundlePathOfModule(c.module), c.bundle);
  }
}

TEST(CPlatformPathsTest, LoadedModuleOfAStaticallyLinkedProgramIsTheProgram) {
  char exe[PATH_MAX] = {};
  ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  EXPECT_EQ(loadedModulePath(), exe);
}

// Sets or unsets environment variables for one test and puts them back.
class CEnvironmentTest : public testing::Test {
protected:
  void set(const char* name, const char* value) { environment_.set(name, value); }
  void TearDown() override { environment_.restore(); }

private:
  test::CEnvironmentGuard environment_;
};

TEST_F(CEnvironmentTest, UserConfigFolderFollowsXdgThenHome) {
  set("XDG_CONFIG_HOME", "/tmp/kel-xdg/");
  set("HOME", "/tmp/kel-home");
  EXPECT_EQ(userConfigFolder(), "/tmp/kel-xdg");

  set("XDG_CONFIG_HOME", nullptr);
  EXPECT_EQ(userConfigFolder(), "/tmp/kel-home/.config");

  set("XDG_CONFIG_HOME", "");
  EXPECT_EQ(userConfigFolder(), "/tmp/kel-home/.config");

  set("XDG_CONFIG_HOME", "relative/config");
  EXPECT_EQ(userConfigFolder(), "/tmp/kel-home/.config") << "a relative value is not used";

  set("HOME", "/");
  EXPECT_EQ(userConfigFolder(), "/.config");
}

TEST_F(CEnvironmentTest, HomeComesFromThePasswordDatabaseWithoutHOME) {
  set("XDG_CONFIG_HOME", nullptr);
  set("HOME", nullptr);
  const passwd* entry = getpwuid(getuid());
  ASSERT_NE(entry, nullptr);
  std::string expected = entry->pw_dir;
  while (expected.size() > 1 && expected.back() == '/')
    expected.pop_back();
  expected += expected == "/" ? ".config" : "/.config";
  EXPECT_EQ(userConfigFolder(), expected);
}

TEST(CPlatformPathsTest, SystemConfigFolderIsEtcXdg) {
  EXPECT_EQ(systemConfigFolder(), "/etc/xdg");
}

// A pipe hands out what has arrived, so the first read comes back short;
// readFully goes on until every byte is there, writeFully until all are sent.
TEST(CPosixFileThreads, TransfersContinueUntilTheCountIsComplete) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const std::string first(1000, 'a');
  int errorNumber = 0;
  ASSERT_EQ(writeFully(ends[1], first.data(), first.size(), errorNumber), 1000);

  // More than the pipe holds at once (64 KiB), so the writer is cut short too.
  const std::string rest(300000, 'b');
  std::thread writer([&] {
    int writeError = 0;
    EXPECT_EQ(writeFully(ends[1], rest.data(), rest.size(), writeError), static_cast<i64>(rest.size()));
    close(ends[1]);
  });
  std::vector<char> buffer(first.size() + rest.size() + 10);
  EXPECT_EQ(readFully(ends[0], buffer.data(), buffer.size(), errorNumber),
            static_cast<i64>(first.size() + rest.size()))
      << "stops at the end of the data, not before";
  writer.join();
  EXPECT_EQ(std::string(buffer.data(), 1000), first);
  EXPECT_EQ(std::string(buffer.data() + 1000, rest.size()), rest);
  close(ends[0]);
}

std::atomic<int> gInterruptions{0};

void countInterruption(int) {
  gInterruptions.fetch_add(1, std::memory_order_relaxed);
}

// A signal that reaches a writer blocked on a full pipe ends its write() with
// the bytes moved so far (or with EINTR when none moved yet), so the kernel
// completes the transfer in many short writes; writeFully must carry on each
// time from where the last one stopped.
TEST(CPosixFileThreads, AWriteTheKernelCompletesInShortPiecesArrivesWhole) {
  struct sigaction action {};
  action.sa_handler = &countInterruption;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0; // no SA_RESTART: the interrupted write returns
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
  gInterruptions = 0;

  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  std::string data(2 << 20, '\0');
  for (std::size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<char>(i * 131 + i / 4099);
  std::atomic<bool> writing{true};
  i64 written = 0;
  int writeError = 0;
  std::thread writer([&] {
    written = writeFully(ends[1], data.data(), data.size(), writeError);
    writing = false;
    close(ends[1]);
  });
  std::string received;
  std::vector<char> chunk(4096);
  for (;;) {
    // The writer is not joined before the loop ends, so its handle stays valid.
    if (writing)
      pthread_kill(writer.native_handle(), SIGUSR1);
    int readError = 0;
    const i64 n = readSome(ends[0], chunk.data(), chunk.size(), readError);
    if (n <= 0)
      break;
    received.append(chunk.data(), static_cast<std::size_t>(n));
  }
  writer.join();
  close(ends[0]);
  sigaction(SIGUSR1, &previous, nullptr);

  EXPECT_EQ(written, static_cast<i64>(data.size()));
  EXPECT_EQ(writeError, 0);
  EXPECT_EQ(received.size(), data.size());
  EXPECT_TRUE(received == data) << "the pieces arrive in order, none twice";
  EXPECT_GT(gInterruptions.load(), 0) << "the write was interrupted";
}

TEST(CPosixFileTest, FolderReaderReportsTypes) {
  char pattern[] = "/tmp/kel-folder-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string folder = pattern;
  ASSERT_TRUE(makeFolder((folder + "/sub").c_str()));
  int errorNumber = 0;
  const int fd = openFile((folder + "/file").c_str(), OpenMode::writeTruncate, errorNumber);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(closeFile(fd, errorNumber));
  ASSERT_EQ(symlink("sub", (folder + "/link").c_str()), 0);

  CFolderReader reader;
  ASSERT_TRUE(reader.open(folder.c_str()));
  const char* name = nullptr;
  u8 type = 0;
  std::vector<std::pair<std::string, int>> entries;
  while (reader.next(name, type))
    entries.emplace_back(name, type);
  reader.close();
  std::sort(entries.begin(), entries.end());
  const std::vector<std::pair<std::string, int>> expected = {{".", CFolderReader::kTypeFolder},
                                                             {"..", CFolderReader::kTypeFolder},
                                                             {"file", CFolderReader::kTypeFile},
                                                             {"link", CFolderReader::kTypeLink},
                                                             {"sub", CFolderReader::kTypeFolder}};
  EXPECT_EQ(entries, expected);
  EXPECT_FALSE(reader.open((folder + "/file").c_str()));
  std::filesystem::remove_all(folder);
}

} // namespace
} // namespace kel::posix
