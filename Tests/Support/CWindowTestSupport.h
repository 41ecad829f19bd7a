#pragma once
// Support of the window tests: a root view that answers the close
// negotiation as the test says, and the creator rows the tests need.

#include "Support/CEventTestSupport.h"
#include "UI/Palette/CUIColorCreatorTable.h"
#include "UI/Windows/CUIWindowCreatorTable.h"
#include "UI/Windows/CUpdateTimer.h"
#include "UI/Layout/CViewAreaUpdateHandler.h"

#include <gtest/gtest.h>

namespace kel::test {

// How a window's root view answers "pre-close-window".
enum class CloseAnswer { confirm, deny, later, fail };

// An object answering "pre-close-window": records it and answers as told.
// Over CObject it stands for a root view where the closer alone is tested;
// the window tests make it over a real root view (CWindowTreeTestSupport.h).
template <class Base>
class CAnswering : public Base {
public:
  using Answer = CloseAnswer;

  static void registerClassInfo(CObjectClassInfo* info) {
    Base::registerClassInfo(info);
    CEventHandler pre;
    pre.handlerWithData = [](CObject* object, CAttrMap* data) -> CError* {
      return static_cast<CAnswering*>(object)->onPreClose(data);
    };
    pre.kind = 1;
    info->addEventHandler(CString("pre-close-window"), pre);
    CEventHandler perform;
    perform.handler = [](CObject* object) -> CError* {
      CEventLog::get().add(str(object->getName()) + ":perform");
      return nullptr;
    };
    info->addEventHandler(CString("perform-close-window"), perform);
  }

  CError* onPreClose(CAttrMap* data) {
    CEventLog::get().add(str(this->getName()) + ":asked");
    queueId = kel::getAttrInt(*data, CString("queue-id"));
    closer = kel::getAttrString(*data, CString("window-closer"));
    switch (answer) {
    case Answer::confirm:
      return reply(true);
    case Answer::deny:
      return reply(false);
    case Answer::fail:
      return KEL_ERROR("@kelstr_test_preclose Cannot ask '%1'.", this->getFullName());
    case Answer::later:
      break;
    }
    return nullptr;
  }
  CError* reply(bool allow) {
    CAttrMap record;
    record.findOrInsert(CString("queue-id"))->value.setInt(queueId);
    record.findOrInsert(CString("window"))->value.setText(this->getFullName());
    return this->findObject(closer)->runEvent(CString(allow ? "confirm-close-window" : "deny-close-window"), &record);
  }

  Answer answer = Answer::confirm;
  i32 queueId = 0;
  CString closer;
};
using CAnsweringView = CAnswering<CObject>;

// A view as far as the timers care: an object with a view area handler.
class CTestView : public CObject, public CViewAreaUpdateHandler {};

// The event layer's tags, the window and palette tables, "test:answering-view"
// and "test:view", once.
inline void registerWindowTestCreators() {
  static const bool done = [] {
    registerEventTestCreators();
    static const CCreatorEntry table[] = {
        {"test:answering-view", &createObjectOf<CAnsweringView>, &CAnsweringView::registerClassInfo},
        {"test:view", &createObjectOf<CTestView>, &CObject::registerClassInfo},
        {"", nullptr, nullptr},
    };
    for (const CCreatorEntry* t : {kUIColorCreatorTable, kUIWindowCreatorTable, kUpdateTimerCreatorTable, &table[0]}) {
      if (CCreatorRegistry::find(CString(t[0].tag)) == nullptr) {
        CError* error = CApplication::registerCreatorTable(t);
        EXPECT_EQ(error, nullptr) << takeAllLines(error);
      }
    }
    return true;
  }();
  (void)done;
}

} // namespace kel::test
