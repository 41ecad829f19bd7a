#pragma once
// The typed lookups of CObject: the member templates findObjectByAttr<T>,
// findObjectChecked<T> and createChild<T> declared in CObject.h, defined here.
// Include this header wherever one of them is called.
//
// Each finds or makes an object and tests its class against T: an object
// passes when its class is T or derived from T (T = CObject takes any object;
// an interface T is reached by a cross cast to what the object implements).
// Every failure is an error that names the attribute, path or tag as written,
// for lookups the absolute path it stands for (makeFullPath), and the asking
// object's full name; each carries one trace line with that full name as
// context. They never log: callers add their trace line and return the error,
// or log and drop it where the partner is optional. Nothing is cached; each
// call resolves its path anew.
//
// What the output holds after each outcome:
//   success                       the object (or null: optional attribute empty)
//   AttrEmpty, CastError          null
//   FindError                     unchanged (callers start with null)
//   NoTemplate, addChild failed   null; nothing was made by this call
//   InvalidObjectClass            null; the unwanted child was released
//   applyTemplate or stage failed the child, attached with its stages incomplete
//
// Ownership: nothing found is owned by the caller; a child made by createChild
// belongs to this object. Threads: the thread that works on the tree; no lock.

#include "Core/CError.h"
#include "Core/Tree/CObject.h"
#include "Core/CString.h"

#include <type_traits>

namespace kel {

namespace objectlookup {

// The class test: the object as a T, or null.
template <class T>
T* asClass(CObject* object) {
  if constexpr (std::is_same_v<T, CObject>)
    return object;
  else
    return dynamic_cast<T*>(object);
}

// The steps that do not depend on T (CObjectLookup.cpp). The error makers
// return a new error with its trace line; the others pass errors on traced.
[[nodiscard]] CError* attrEmptyError(CObject& self, const CString& attrName);
[[nodiscard]] CError* attrFindError(CObject& self, const CString& attrName, const CString& path);
[[nodiscard]] CError* attrCastError(CObject& self, const CString& attrName, const CString& path);
[[nodiscard]] CError* pathFindError(CObject& self, const CString& path);
[[nodiscard]] CError* pathCastError(CObject& self, const CString& path);
// Checks the template when asked, then adds the child with run-time templates
// looked up first. child is set only on success.
[[nodiscard]] CError* addChildForCreate(CObject& self, const CString& tag, const CString& name, bool checkTemplate,
                                        CObject*& child);
// Releases child (when there is one) and makes the InvalidObjectClass error.
[[nodiscard]] CError* rejectChild(CObject& self, CObject* child, const CString& tag, const CString& name);
// Creation attributes, attributes to apply, then init, initAttrs, initChilds;
// the first error ends the sequence.
[[nodiscard]] CError* initChild(CObject& self, CObject& child, const CAttrMap* creationAttrs,
                                const CAttrMap* attrsToApply);

} // namespace objectlookup

template <class T>
CError* CObject::findObjectByAttr(T*& out, const CString& attrName, bool required) {
  // A copy: the attribute's text lives only until the attribute is stored again.
  const CString path(getAttrString(attrName));
  if (path.isEmpty()) {
    out = nullptr;
    return required ? objectlookup::attrEmptyError(*this, attrName) : nullptr;
  }
  CObject* found = findObject(path);
  if (found == nullptr)
    return objectlookup::attrFindError(*this, attrName, path);
  out = objectlookup::asClass<T>(found);
  if (out == nullptr)
    return objectlookup::attrCastError(*this, attrName, path);
  return nullptr;
}

template <class T>
CError* CObject::findObjectChecked(T*& out, const CString& path) {
  CObject* found = findObject(path);
  if (found == nullptr)
    return objectlookup::pathFindError(*this, path);
  out = objectlookup::asClass<T>(found);
  if (out == nullptr)
    return objectlookup::pathCastError(*this, path);
  return nullptr;
}

template <class T>
CError* CObject::createChild(T*& out, const CString& tag, const CString& name, bool checkTemplate,
                             const CAttrMap* creationAttrs, const CAttrMap* attrsToApply) {
  out = nullptr;
  CObject* child = nullptr;
  if (CError* error = objectlookup::addChildForCreate(*this, tag, name, checkTemplate, child))
    return error;
  out = objectlookup::asClass<T>(child);
  if (out == nullptr)
    return objectlookup::rejectChild(*this, child, tag, name);
  return objectlookup::initChild(*this, *child, creationAttrs, attrsToApply);
}

} // namespace kel
