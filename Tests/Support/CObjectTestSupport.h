#pragma once
// Test support for the object tree: a recording console, a fixture with a
// shared tree and an instance tree, a node class whose attribute handlers
// record their calls, and helpers to read errors.

#include "Support/CErrorTestSupport.h"
#include "Support/CLogTestSupport.h"
#include "Core/System/CApplication.h"
#include "Core/CError.h"
#include "Core/CLog.h"
#include "Core/Tree/CObject.h"
#include "Core/Tree/CObjectClassInfo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kel::test {

inline std::string str(const CString& s) {
  return s.toStdString();
}

using testing_errors::takeAllLines;
using testing_errors::takeMessage;

// A node whose handlers for "color", "fail" and "size" record each call as
// "<full name>:<attribute>=<text>"; "fail" returns an error.
class CRecordingNode : public CObject {
public:
  static std::vector<std::string>& calls() {
    static std::vector<std::string> log;
    return log;
  }

  static void registerClassInfo(CObjectClassInfo* info) {
    CObject::registerClassInfo(info);
    info->addAttrHandler("color", &forwardColor);
    info->addAttrHandler("fail", &forwardFail);
    info->addAttrHandler("size", &forwardSize);
  }

  virtual CError* attrColor(CAttrValue& value) {
    record("color", value);
    return nullptr;
  }
  virtual CError* attrFail(CAttrValue& value) {
    record("fail", value);
    return KEL_ERROR("@kelstr_CRecordingNode_attrFail Refused '%1'.", value.getText());
  }
  virtual CError* attrSize(CAttrValue& value) {
    record("size", value);
    return nullptr;
  }

private:
  void record(const char* name, CAttrValue& value) {
    calls().push_back(str(getFullName()) + ":" + name + "=" + str(value.getText()));
  }
  static CError* forwardColor(CObject* o, CAttrValue& v) {
    if (CError* e = static_cast<CRecordingNode*>(o)->attrColor(v))
      return KEL_TRACE(e);
    return nullptr;
  }
  static CError* forwardFail(CObject* o, CAttrValue& v) {
    if (CError* e = static_cast<CRecordingNode*>(o)->attrFail(v))
      return KEL_TRACE(e);
    return nullptr;
  }
  static CError* forwardSize(CObject* o, CAttrValue& v) {
    if (CError* e = static_cast<CRecordingNode*>(o)->attrSize(v))
      return KEL_TRACE(e);
    return nullptr;
  }
};

// Registers "test:recording" (CRecordingNode) and the framework's own plain
// object tags once per process; the registry never forgets a tag.
inline void registerTestCreators() {
  static const bool done = [] {
    static const CCreatorEntry table[] = {
        {"test:recording", &createObjectOf<CRecordingNode>, &CRecordingNode::registerClassInfo},
        {"", nullptr, nullptr},
    };
    // Another fixture of the same executable may have registered the
    // framework's tags already.
    CError* e1 = CCreatorRegistry::find(CString(kObjectCreatorTable[0].tag)) == nullptr
                     ? CApplication::registerCreatorTable(kObjectCreatorTable)
                     : nullptr;
    CError* e2 = CApplication::registerCreatorTable(table);
    EXPECT_EQ(e1, nullptr) << takeAllLines(e1);
    EXPECT_EQ(e2, nullptr) << takeAllLines(e2);
    return true;
  }();
  (void)done;
}

// A shared tree and an instance tree, both plain roots; the shared root is
// registered for the test and unregistered afterwards.
class CObjectTreeTest : public testing::Test {
protected:
  void SetUp() override {
    registerTestCreators();
    CRecordingNode::calls().clear();
    shared_ = CObject::create();
    shared_->makeTreeRoot(nullptr);
    CObject::setSharedTreeRoot(shared_);
    root_ = CObject::create();
    root_->makeTreeRoot(nullptr);
  }

  void TearDown() override {
    if (root_ != nullptr)
      root_->releaseObject();
    CObject::setSharedTreeRoot(nullptr);
    shared_->releaseObject();
  }

  // Adds a child by tag and fails the test on an error.
  static CObject* add(CObject* owner, const char* tag, const char* name, bool useTemplates = false) {
    CObject* child = nullptr;
    CError* error = owner->addChild(&child, CString(tag), CString(name), useTemplates);
    EXPECT_EQ(error, nullptr) << takeAllLines(error);
    return child;
  }

  // Runs the three stages and fails the test on an error.
  static void initialise(CObject* object) {
    CError* error = object->init();
    if (error == nullptr)
      error = object->initAttrs();
    if (error == nullptr)
      error = object->initChilds();
    EXPECT_EQ(error, nullptr) << takeAllLines(error);
  }

  static void setText(CObject* object, const char* name, const char* text, bool immediate = true) {
    CError* error = object->setAttrText(CString(name), CString(text), immediate);
    EXPECT_EQ(error, nullptr) << takeAllLines(error);
  }

  CObject* shared_ = nullptr;
  CObject* root_ = nullptr;
};

} // namespace kel::test
