// A shared library built from the framework the way the plug-in module is
// (hidden visibility, no GNU unique symbols, the framework's archives linked
// in with their symbols kept local), so that dlclose really unloads it and
// the next dlopen starts from nothing.
//
// Its one static object runs libraryLoad when the library is loaded and
// libraryUnload when it is unloaded. The test observes both through the log:
// when the environment variable KEL_LIBRARY_LOAD_TEST_LOG names a file, a
// console installed before the load and removed after the unload appends
// every logged line to it. The load happens inside dlopen, before the test
// could call into the library, so the file is named through the environment.
//
// kelLibraryLoadTestProbe, the one exported function, works every subsystem
// whose state the unload has to take down (an instance tree, worker threads,
// an application-data item, pool blocks) and reports what it found as
// "key=value" lines.

#include "Core/System/CAppData.h"
#include "Core/System/CApplication.h"
#include "Core/System/CLibraryLifetime.h"
#include "Core/CLog.h"
#include "Core/CMemPool.h"
#include "Core/Tree/CObject.h"
#include "Core/Tree/CObjectClassInfo.h"
#include "Core/IO/CResourceMap.h"
#include "Core/System/CWorkerThreadPool.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using namespace kel;

// Appends each line to the file named at install time; opens and closes the
// file per line, so it needs nothing from the framework and works after the
// memory pool has gone.
class CFileConsole final : public CConsole {
public:
  void install() {
    const char* path = std::getenv("KEL_LIBRARY_LOAD_TEST_LOG");
    if (path == nullptr || path[0] == 0 || std::strlen(path) >= sizeof path_)
      return;
    std::strcpy(path_, path);
    setActiveConsole(this);
  }
  void uninstall() {
    if (getActiveConsole() == this)
      setActiveConsole(nullptr);
  }

  void clear() override {}
  void write(const char* text) override {
    if (std::FILE* file = std::fopen(path_, "ab")) {
      std::fputs(text, file);
      std::fputc('\n', file);
      std::fclose(file);
    }
  }

private:
  char path_[4096] = {};
};

// Defined before the lifetime object: built before the load, destroyed after
// the unload.
CFileConsole console;

struct CModuleLifetime {
  CModuleLifetime() {
    console.install();
    libraryLoad();
  }
  ~CModuleLifetime() {
    libraryUnload();
    console.uninstall();
  }
  CModuleLifetime(const CModuleLifetime&) = delete;
  CModuleLifetime& operator=(const CModuleLifetime&) = delete;
};

CModuleLifetime moduleLifetime;

class CCountingJob final : public CWorkerThread {
public:
  explicit CCountingJob(std::atomic<int>& runs) : runs_(runs) {}

protected:
  CError* run() override {
    runs_.fetch_add(1);
    return nullptr;
  }

private:
  std::atomic<int>& runs_;
};

std::string text(const CString& s) {
  return s.toStdString();
}

std::string errorText(CError* error) {
  CString message;
  if (!takeErrorText(error, message, false))
    return "none";
  return text(message);
}

void line(std::string& out, const char* key, const std::string& value) {
  out += key;
  out += '=';
  out += value;
  out += '\n';
}

std::string probe() {
  std::string out;
  line(out, "loaded", isLibraryLoaded() ? "1" : "0");
  line(out, "application", CApplication::getApplication() != nullptr ? "1" : "0");
  line(out, "start-time", std::to_string(getLibraryStartTime()));
  line(out, "seed", std::to_string(takeRandomSeed()));
  std::string attributes;
  if (const CTreeMap<CString, CString>* map = getBuildAttributes())
    for (auto* node = map->first(); node != nullptr; node = CTreeMap<CString, CString>::next(node))
      attributes += text(node->key) + ":" + text(node->value) + ";";
  line(out, "build-attributes", attributes);
  line(out, "build-unknown", findBuildAttribute(CString("_build-version")) != nullptr ? "found" : "none");
  line(out, "creator-tags", std::to_string(CCreatorRegistry::tagCount()));
  line(out, "shared-attribute-tag",
       CCreatorRegistry::find(CString("core:shared-attribute")) != nullptr ? "1" : "0");
  line(out, "resources", std::to_string(CResourceMap::getCount()));
  line(out, "empty-string", emptyString.isEmpty() && !emptyString.isWide() ? "ok" : "bad");

  if (CObject* shared = CObject::getSharedTreeRoot()) {
    line(out, "shared-life-state", std::to_string(shared->getLifeState()));
    if (CObject* project = shared->findObject(CString("project")))
      line(out, "project-app-name", text(project->getAttrString("app-name")));
  }

  // Pool blocks of the smallest and the largest class.
  void* small = memPoolAlloc(16);
  void* large = memPoolAlloc(4080);
  line(out, "pool", small != nullptr && large != nullptr ? "ok" : "bad");
  memPoolFree(small);
  memPoolFree(large);

  CObject* root = nullptr;
  CError* error = CApplication::initRootObject(&root, CString());
  line(out, "instance-root", errorText(error));
  if (root != nullptr) {
    line(out, "instance-life-state", std::to_string(root->getLifeState()));
    root->releaseObject();
  }

  // Workers that stay idle until the unload stops them.
  std::atomic<int> runs{0};
  {
    CWorkerThreadPool pool;
    for (int i = 0; i < 2; ++i) {
      auto* job = new CCountingJob(runs);
      if (CError* addError = pool.addJob(job)) {
        delete job;
        line(out, "add-job", errorText(addError));
      }
    }
    pool.startJobs();
    line(out, "wait-jobs", errorText(pool.waitForJobs(true)));
  }
  line(out, "job-runs", std::to_string(runs.load()));
  line(out, "idle-workers", std::to_string(CWorkerThreadPool::getIdleThreadCount()));

  CAppData::writeString(CAppData::getLocal(), CString("load-test-item"), CString("written"), nullptr);
  CString stored;
  CAppData::readString(stored, CAppData::getLocal(), CString("load-test-item"), CString("missing"));
  line(out, "app-data", text(stored));
  return out;
}

} // namespace

// Writes the probe's lines into out (always zero-terminated); returns the
// length of the whole report, which may exceed size - 1.
extern "C" __attribute__((visibility("default"))) int kelLibraryLoadTestProbe(char* out, int size) {
  const std::string report = probe();
  if (out != nullptr && size > 0) {
    const std::size_t n = std::min(report.size(), static_cast<std::size_t>(size - 1));
    std::memcpy(out, report.data(), n);
    out[n] = 0;
  }
  return static_cast<int>(report.size());
}
