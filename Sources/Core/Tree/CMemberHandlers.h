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
//
// The "named" forms put the object's full name in that trace line, for
// classes whose errors must say which object in the tree failed:
//
//   info->addAttrHandler(CString("is-flat"), &callNamedMemberAttr<&CLevelMeter::attrIsFlat>);
//   addNamedMemberEvent<&CLevelMeter::onMinMaxUpdate>(info, "min-max-update");

#include "Core/CError.h"
#include "Core/Tree/CAttrValue.h"
#include "Core/Tree/CObject.h"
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

template <auto Method> CError* callNamedMemberAttr(CObject* object, CAttrValue& value) {
  using T = typename member_handler_detail::CMember<decltype(Method)>::Class;
  if (CError* error = (static_cast<T*>(object)->*Method)(value))
    return KEL_TRACE_CTX(error, object->getFullName());
  return nullptr;
}

template <auto Method> CError* callNamedMemberEvent(CObject* object) {
  using T = typename member_handler_detail::CMember<decltype(Method)>::Class;
  if (CError* error = (static_cast<T*>(object)->*Method)())
    return KEL_TRACE_CTX(error, object->getFullName());
  return nullptr;
}

template <auto Method> CError* callNamedMemberEventWithData(CObject* object, CAttrMap* record) {
  using T = typename member_handler_detail::CMember<decltype(Method)>::Class;
  if (CError* error = (static_cast<T*>(object)->*Method)(record))
    return KEL_TRACE_CTX(error, object->getFullName());
  return nullptr;
}

namespace member_handler_detail {

template <bool Named, auto Method> void addEvent(CObjectClassInfo* info, const char* name) {
  using T = typename CMember<decltype(Method)>::Class;
  CEventHandler entry;
  if constexpr (std::is_same_v<decltype(Method), CError* (T::*)(CAttrMap*)>) {
    entry.handlerWithData = Named ? &callNamedMemberEventWithData<Method> : &callMemberEventWithData<Method>;
    entry.kind = 1;
  } else {
    entry.handler = Named ? &callNamedMemberEvent<Method> : &callMemberEvent<Method>;
    entry.kind = 0;
  }
  info->addEventHandler(CString(name), entry);
}

} // namespace member_handler_detail

// Enters an event: a member taking the event's record (CAttrMap*) gets it,
// one taking nothing does not.
template <auto Method> void addMemberEvent(CObjectClassInfo* info, const char* name) {
  member_handler_detail::addEvent<false, Method>(info, name);
}

template <auto Method> void addNamedMemberEvent(CObjectClassInfo* info, const char* name) {
  member_handler_detail::addEvent<true, Method>(info, name);
}

} // namespace kel
