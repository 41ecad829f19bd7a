#pragma once
// Test support for named events, listeners and bridges: a probe node whose
// event handlers record their calls, and a fixture with a shared tree, an
// instance tree that owns a listener registry, a user-interface bridge object
// "ui" in it, and a poll main loop installed as the main loop, stepped by hand.

#include "Core/Tree/CEventCreatorTable.h"
#include "Core/Tree/CEventListenerRegistry.h"
#include "Core/System/CMainLoop.h"
#include "Core/Tree/CObjectEventBridge.h"
#include "Core/Tree/CStdEventBridge.h"
#include "Platform/CPollMainLoop.h"
#include "Platform/CPosixThread.h"

#include "Support/CObjectTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace kel::test {

// Calls recorded by probes, from any thread.
class CEventLog {
public:
  static CEventLog& get() {
    static CEventLog log;
    return log;
  }
  void add(std::string line) {
    const std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(std::move(line));
  }
  std::vector<std::string> lines() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  void clear() {
    const std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }

private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Events of the probe class:
//   "ping" (no data)   records "<name>:ping"
//   "data" (record)    records "<name>:data:<fields>" with the record's field
//                      names and texts, and adds the field "seen-by-<name>"
//   "hook" (record)    records "<name>:hook" and runs the probe's hook, whose
//                      error it returns
//   "fail" (record)    records "<name>:fail" and fails
class CEventProbe : public CObject {
public:
  using Hook = std::function<CError*(CEventProbe* self, CAttrMap* record)>;

  static void registerClassInfo(CObjectClassInfo* info) {
    CObject::registerClassInfo(info);
    addWithData(info, "data", &forwardData);
    addWithData(info, "fail", &forwardFail);
    addWithData(info, "hook", &forwardHook);
    CEventHandler ping;
    ping.handler = &forwardPing;
    ping.kind = 0;
    info->addEventHandler(CString("ping"), ping);
  }

  virtual CError* onPing() {
    CEventLog::get().add(name() + ":ping");
    return nullptr;
  }
  virtual CError* onData(CAttrMap* record) {
    std::string fields;
    for (auto* n = record->first(); n != nullptr; n = CAttrMap::next(n)) {
      if (!fields.empty())
        fields += ",";
      fields += str(n->key) + "=" + str(n->value.getText());
    }
    CEventLog::get().add(name() + ":data:" + fields);
    record->findOrInsert(CString(("seen-by-" + name()).c_str()))->value.setBool(true);
    return nullptr;
  }
  virtual CError* onHook(CAttrMap* record) {
    CEventLog::get().add(name() + ":hook");
    return hook ? hook(this, record) : nullptr;
  }
  virtual CError* onFail(CAttrMap*) {
    CEventLog::get().add(name() + ":fail");
    return KEL_ERROR("@kelstr_CEventProbe_onFail Probe '%1' failed.", getFullName());
  }

  std::string name() const { return str(getName()); }

  Hook hook;

private:
  static void addWithData(CObjectClassInfo* info, const char* name, CError* (*handler)(CObject*, CAttrMap*)) {
    CEventHandler entry;
    entry.handlerWithData = handler;
    entry.kind = 1;
    info->addEventHandler(CString(name), entry);
  }
  static CError* forwardPing(CObject* o) {
    if (CError* e = static_cast<CEventProbe*>(o)->onPing())
      return KEL_TRACE(e);
    return nullptr;
  }
  static CError* forwardData(CObject* o, CAttrMap* r) {
    if (CError* e = static_cast<CEventProbe*>(o)->onData(r))
      return KEL_TRACE(e);
    return nullptr;
  }
  static CError* forwardHook(CObject* o, CAttrMap* r) {
    if (CError* e = static_cast<CEventProbe*>(o)->onHook(r))
      return KEL_TRACE(e);
    return nullptr;
  }
  static CError* forwardFail(CObject* o, CAttrMap* r) {
    if (CError* e = static_cast<CEventProbe*>(o)->onFail(r))
      return KEL_TRACE(e);
    return nullptr;
  }
};

// Registers "test:probe" and the event layer's tags once per process.
inline void registerEventTestCreators() {
  static const bool done = [] {
    registerTestCreators();
    static const CCreatorEntry table[] = {
        {"test:probe", &createObjectOf<CEventProbe>, &CEventProbe::registerClassInfo},
        {"", nullptr, nullptr},
    };
    CError* e1 = nullptr;
    if (CCreatorRegistry::find(CString("core:timer")) == nullptr)
      e1 = CApplication::registerCreatorTable(kEventCreatorTable);
    CError* e2 = CApplication::registerCreatorTable(table);
    EXPECT_EQ(e1, nullptr) << takeAllLines(e1);
    EXPECT_EQ(e2, nullptr) << takeAllLines(e2);
    return true;
  }();
  (void)done;
}

// shared_ (no registry) and root_ (owns registry_) with "ui" (a
// CStdEventBridge made on the test thread) below root_; loop_ is the main loop.
class CEventTreeTest : public testing::Test {
protected:
  void SetUp() override {
    registerEventTestCreators();
    CEventLog::get().clear();
    CMainLoop::setMain(&loop_);
    shared_ = CObject::create();
    shared_->makeTreeRoot(nullptr);
    CObject::setSharedTreeRoot(shared_);
    registry_ = new CEventListenerRegistry();
    root_ = CObject::create();
    root_->makeTreeRoot(registry_);
    ui_ = add(root_, "ui:ui-event-bridge", "ui");
  }

  void TearDown() override {
    if (root_ != nullptr)
      root_->releaseObject();
    CObject::setSharedTreeRoot(nullptr);
    shared_->releaseObject();
    loop_.runUntilIdle(); // calls posted for bridges that have ended do nothing
    CMainLoop::setMain(nullptr);
  }

  static CObject* add(CObject* owner, const char* tag, const char* name) {
    CObject* child = nullptr;
    CError* error = owner->addChild(&child, CString(tag), CString(name), false);
    EXPECT_EQ(error, nullptr) << takeAllLines(error);
    return child;
  }
  static CEventProbe* probe(CObject* owner, const char* name) {
    return static_cast<CEventProbe*>(add(owner, "test:probe", name));
  }
  static void listen(CObject* listener, const CObject* sender, const char* event, const char* handler) {
    listener->listenObject(sender->getFullName(), CString(event), CString(handler));
  }
  // Notifies and fails the test on an error.
  static void notify(CObject* sender, const char* event, u32 flags = CObject::kNotifyDirect) {
    CError* error = sender->notifyListeners(CString(event), flags);
    EXPECT_EQ(error, nullptr) << takeAllLines(error);
  }
  static std::vector<std::string> logged() { return CEventLog::get().lines(); }

  CPollMainLoop loop_;
  CObject* shared_ = nullptr;
  CObject* root_ = nullptr;
  CEventListenerRegistry* registry_ = nullptr; // owned by root_
  CObject* ui_ = nullptr;
};

} // namespace kel::test
