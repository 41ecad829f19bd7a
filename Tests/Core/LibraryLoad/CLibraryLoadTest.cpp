// Loading and unloading a shared library built from the framework: each
// dlopen runs the whole set-up in its fixed order and starts the application
// on the embedded shared document; each dlclose finalizes the application and
// runs the whole tear-down in reverse, stops the worker threads and really
// unmaps the library; a second load starts from nothing. A process that ends
// with the library still loaded runs the same tear-down at exit. Under the
// sanitizer build, nothing the library allocated is left behind.

#include "Support/CEnvironmentTestSupport.h"
#include "Support/CTempFolderTestSupport.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

using ProbeFunction = int (*)(char*, int);

std::vector<std::string> readLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

// The lines that show the order of the steps: the library's own step lines
// and the application's start and finish.
std::vector<std::string> stepLines(const std::vector<std::string>& lines) {
  std::vector<std::string> steps;
  for (const std::string& line : lines)
    if (line.rfind("Library ", 0) == 0 || line == "Initializing application..." ||
        line == "Finalizing application...")
      steps.push_back(line);
  return steps;
}

std::map<std::string, std::string> parseReport(const std::string& report) {
  std::map<std::string, std::string> values;
  std::istringstream in(report);
  for (std::string line; std::getline(in, line);) {
    const std::size_t equals = line.find('=');
    if (equals != std::string::npos)
      values[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return values;
}

int threadCount() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
    ++count;
  return count;
}

// The set-up in its order: process-wide state first, the application last.
const std::vector<std::string> kLoadSteps = {
    "Library load: start time",
    "Library load: random seed source",
    "Library load: memory pool",
    "Library load: profiler slots",
    "Library load: processor count",
    "Library load: build attributes",
    "Library load: bundle path",
    "Library load: thread-name registry",
    "Library load: idle worker list",
    "Library load: live-notifier table",
    "Library load: resource map",
    "Library load: application-data stores",
    "Library load: listener-registry identifiers",
    "Library load: creator registry",
    "Library load: shared tree",
    "Initializing application...",
    "Library load: application",
};

// The tear-down: the application first, the memory pool and the seed block last.
const std::vector<std::string> kUnloadSteps = {
    "Library unload: application",
    "Finalizing application...",
    "Library unload: shared tree",
    "Library unload: creator registry",
    "Library unload: listener-registry identifiers",
    "Library unload: application-data stores",
    "Library unload: resource map",
    "Library unload: live-notifier table",
    "Library unload: idle worker list",
    "Library unload: thread-name registry",
    "Library unload: bundle path",
    "Library unload: build attributes",
    "Library unload: profiler slots",
    "Library unload: memory pool",
    "Library unload: random seed source",
};

class CLibraryLoadTest : public kel::test::CTempFolderTest {
protected:
  CLibraryLoadTest() : CTempFolderTest("library-load") {}

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CTempFolderTest::SetUp());
    logPath_ = folder_ + "/load.log";
    // The library's application-data stores resolve below this folder.
    environment_.set("XDG_CONFIG_HOME", (folder_ + "/config").c_str());
    environment_.set("KEL_LIBRARY_LOAD_TEST_LOG", logPath_.c_str());
  }

  void TearDown() override {
    environment_.restore();
    CTempFolderTest::TearDown();
  }

  void clearLog() { std::filesystem::remove(logPath_); }

  kel::test::CEnvironmentGuard environment_;
  std::string logPath_;
};

// The tests of this fixture that run several threads (run under ThreadSanitizer too).
using CLibraryLoadThreads = CLibraryLoadTest;

TEST_F(CLibraryLoadThreads, EachLoadRunsTheWholeSetUpAndEachUnloadTheWholeTearDownInReverse) {
  // ThreadSanitizer starts a background thread of its own with the first
  // thread a process makes; one started and ended here brings it up before
  // the count, so that only the library's threads are compared.
  std::thread([] {}).join();
  const int threadsBefore = threadCount();
  std::vector<std::map<std::string, std::string>> reports;

  for (int cycle = 0; cycle < 2; ++cycle) {
    SCOPED_TRACE("load " + std::to_string(cycle + 1));
    clearLog();
    void* module = dlopen(KEL_TEST_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();

    // The set-up, in its order, with the shared document loaded inside start-up.
    const std::vector<std::string> loadLog = readLines(logPath_);
    EXPECT_EQ(stepLines(loadLog), kLoadSteps);
    bool documentLogged = false;
    for (const std::string& line : loadLog)
      documentLogged = documentLogged || line.rfind("loadXMLData \"SharedData.xml\" init time: ", 0) == 0;
    EXPECT_TRUE(documentLogged);

    auto probe = reinterpret_cast<ProbeFunction>(dlsym(module, "kelLibraryLoadTestProbe"));
    ASSERT_NE(probe, nullptr) << dlerror();
    std::vector<char> buffer(8192);
    const int length = probe(buffer.data(), static_cast<int>(buffer.size()));
    ASSERT_LT(length, static_cast<int>(buffer.size()));
    std::map<std::string, std::string> report = parseReport(buffer.data());

    EXPECT_EQ(report["loaded"], "1");
    EXPECT_EQ(report["application"], "1");
    EXPECT_EQ(report["build-attributes"], "_build-arch-list:x86_64;_build-plat:gcc-linux64;"
                                          "_bundle-id:com.quorvel.trembalorn;_is-release-version:true;"
                                          "_plugin-format:VST3;");
    EXPECT_EQ(report["build-unknown"], "none");
    EXPECT_EQ(report["empty-string"], "ok");
    EXPECT_EQ(report["pool"], "ok");
    // The core's tables: four plain-object tags, the event layer's three and
    // the shared attribute; the library embeds its shared document.
    EXPECT_EQ(report["creator-tags"], "8");
    EXPECT_EQ(report["shared-attribute-tag"], "1");
    EXPECT_EQ(report["resources"], "1");
    EXPECT_EQ(report["shared-life-state"], "4"); // loaded, stages run
    EXPECT_EQ(report["project-app-name"], "Trembalorn");
    EXPECT_EQ(report["instance-root"], "none");
    EXPECT_EQ(report["instance-life-state"], "3");
    EXPECT_EQ(report["wait-jobs"], "none");
    EXPECT_EQ(report["job-runs"], "2");
    EXPECT_EQ(report["idle-workers"], "2");
    EXPECT_EQ(report["app-data"], "written");
    reports.push_back(report);

    clearLog();
    ASSERT_EQ(dlclose(module), 0) << dlerror();
    EXPECT_EQ(stepLines(readLines(logPath_)), kUnloadSteps);

    // Really unmapped, and no worker thread of the library outlives it.
    void* still = dlopen(KEL_TEST_MODULE_PATH, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_EQ(still, nullptr);
    if (still != nullptr)
      dlclose(still);
    EXPECT_EQ(threadCount(), threadsBefore);
  }

  // The second load started its clock and its seed anew.
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_NE(reports[0]["start-time"], reports[1]["start-time"]);
  EXPECT_NE(reports[0]["seed"], reports[1]["seed"]);

#if defined(__SANITIZE_ADDRESS__)
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
}

TEST_F(CLibraryLoadTest, AProcessThatEndsWithTheLibraryLoadedRunsTheTearDownAtExit) {
  // Some hosts never unload their plug-ins: the exit handlers of the process
  // then run the tear-down, which must not meet framework state that the
  // process has destroyed already.
  clearLog();
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    void* module = dlopen(KEL_TEST_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr)
      _exit(3);
    // Workers, an instance tree and an application-data item to take down.
    auto probe = reinterpret_cast<ProbeFunction>(dlsym(module, "kelLibraryLoadTestProbe"));
    if (probe == nullptr)
      _exit(4);
    probe(nullptr, 0);
    std::exit(0); // runs the exit handlers, with the library still loaded
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);

  std::vector<std::string> expected = kLoadSteps;
  expected.insert(expected.end(), kUnloadSteps.begin(), kUnloadSteps.end());
  EXPECT_EQ(stepLines(readLines(logPath_)), expected);
}

} // namespace
