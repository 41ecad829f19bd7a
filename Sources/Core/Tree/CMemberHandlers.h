#pragma once
// Handler-table entries made from member functions. A class info holds plain
// functions; a register function enters its class's member functions through
// these, so no class writes forwarders of its own:
//
//   info->addAttrHandler(CString("offset"), &callMemberAttr<&CRuler::onOffset>);
//   addMemberEvent<&CRuler::onResized>(info, "resized");
//
// The class is the member function's own; the object the table calls it on is
// of that class or a derived one, as the class info it was entered in belongs
// to it. An error the member returns gains a trace line.

#include "Core/CError.h"
#include "Core/Tree/CAttrValue.h"
#include "Core/Tree/CObjectClassInfo.h"

#include <type_traits>

namespace kel {

namespace member_handler_detail {

template <class> struct CMember;
template <class T, class... Args> struct CMember<CError* (T::*)(Args...)> {
  using Class = T;
};

} // namespace member_handler_detail

template <auto Method> CError* callMemberAttr(CObject* object, CAttrValue& value) {
  using T = typename member_handler_detail::CMember<decltype(Method)>::Class;
  if (CError* error = (static_cast<T*>(object)->*Method)(value))
    return KEL_TRACE(error);
  return nullptr;
}

template <auto Method> CError* callMemberEvent(CObject* object) {
  using T = typename member_handler_detail::CMember<decltype(Method)>::Class;
  if (CError* error = (static_cast<T*>(object)->*Method)())
    return KEL_TRACE(error);
  return nullptr;
}

template <auto Method> CError* callMemberEventWithData(CObject* object, CAttrMap* record) {
  using T = typename member_handler_detail::CMember<decltype(Method)>::Class;
  if (CError* error = (static_cast<T*>(object)->*Method)(record))
    return KEL_TRACE(error);
  return nullptr;
}

// Enters an event: a member taking the event's record (CAttrMap*) gets it,
// one taking nothing does not.
template <auto Method> void addMemberEvent(CObjectClassInfo* info, const char* name) {
  using T = typename member_handler_detail::CMember<decltype(Method)>::Class;
  CEventHandler entry;
  if constexpr (std::is_same_v<decltype(Method), CError* (T::*)(CAttrMap*)>) {
    entry.handlerWithData = &callMemberEventWithData<Method>;
    entry.kind = 1;
  } else {
    entry.handler = &callMemberEvent<Method>;
    entry.kind = 0;
  }
  info->addEventHandler(CString(name), entry);
}

} // namespace kel
