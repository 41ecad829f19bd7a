#pragma once
// The creator registry: creator tags, their create functions and the handler
// tables of each registered class.
//
// A creator table is a constant array of CCreatorEntry rows ended by a row
// whose create function is null. CApplication::registerCreatorTable walks a
// table: per row it makes an empty CObjectClassInfo (kept in the class-info
// list), lets the row's register function fill its attribute and event
// handler maps, and enters the tag with CObject::registerCreator. The first
// registration of a tag wins; a repeat is an error that ends its table.
// CObject::addChild reads the registry; objects of unregistered tags and tree
// roots use the base class info, which holds no attribute handlers.
//
// Ownership: the registry owns every class info and the base class info. They
// live until destroyCreatorRegistry (the library's exit, or the process's
// static destruction) and never change after their register function ran, so
// objects keep plain pointers to their maps.
// Threads: filled on the thread that loads the library, before any tree
// exists; read without locks afterwards.

#include "Core/Tree/CAttrValue.h"
#include "Core/CError.h"
#include "Core/CMemPool.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"
#include "Core/CoreFwd.h"
#include "Core/KelTypes.h"

namespace kel {

// One entry of a class's event-handler map: exactly one of the two handlers is
// set, as kind says (0 = the event takes no data, 1 = it takes the record).
struct CEventHandler {
  CError* (*handler)(CObject* object) = nullptr;
  CError* (*handlerWithData)(CObject* object, CAttrMap* record) = nullptr;
  u8 kind = 0;
};

// Makes an object of one class from the pool (null when that fails).
using CCreateFunction = CObject* (*)();
// Fills a class info: the base class's register function first, then the
// class's attribute names, then its events, each map in name order.
using CRegisterFunction = void (*)(CObjectClassInfo* info);

// One row of a creator table.
struct CCreatorEntry {
  const char* tag = "";
  CCreateFunction create = nullptr;
  CRegisterFunction registerClass = nullptr;
};

// The create function of a row for class T (T's constructor on a pool block).
template <class T> CObject* createObjectOf() {
  return new T();
}

// The handler tables that every object of one class shares.
class CObjectClassInfo : public CKelMemAllocator {
public:
  CObjectClassInfo() = default;
  CObjectClassInfo(const CObjectClassInfo&) = delete;
  CObjectClassInfo& operator=(const CObjectClassInfo&) = delete;

  CTreeMap<CString, CAttrHandler>& attrHandlers() noexcept { return attrHandlers_; }
  CTreeMap<CString, CEventHandler>& eventHandlers() noexcept { return eventHandlers_; }

  // Enters one attribute handler (register functions call this in name order).
  void addAttrHandler(const CString& name, CAttrHandler handler) {
    attrHandlers_.findOrInsert(name)->value = handler;
  }
  void addEventHandler(const CString& name, const CEventHandler& handler) {
    eventHandlers_.findOrInsert(name)->value = handler;
  }

private:
  CTreeMap<CString, CAttrHandler> attrHandlers_;
  CTreeMap<CString, CEventHandler> eventHandlers_;
};

// A registered tag: how to make the object and which handler tables it gets.
struct CCreatorRecord {
  CCreateFunction create = nullptr;
  CObjectClassInfo* classInfo = nullptr;
};

// The process-wide registry state (static functions only).
class CCreatorRegistry {
public:
  // The record of a tag, or null when the tag is not registered.
  static const CCreatorRecord* find(const CString& tag);
  // Adds a tag; false (and nothing changed) when the tag is already registered.
  static bool insert(const CString& tag, CCreateFunction create, CObjectClassInfo* info);
  // A new empty class info, appended to the class-info list, which owns it.
  static CObjectClassInfo* newClassInfo();
  // The handler tables of tree roots and of objects of unregistered tags.
  static CObjectClassInfo& baseClassInfo();
  static i32 tagCount();
  static i32 classInfoCount();
  // Frees the class infos with their maps, then the registry, then the base
  // class info's maps. Only the library's exit calls it; safe to call twice.
  static void destroy();
};

// The creator rows of this layer: the tags that make a plain CObject with the
// CObject register function ("core:object", "ui:param-data", "ui:state-data",
// "ui:textview-p"). Ends with the null row.
extern const CCreatorEntry kObjectCreatorTable[];

} // namespace kel
