/*
 * Carries out the steps of CObject's typed lookups and createChild that do not depend on the
 * requested class. The error makers only build messages and change nothing in the tree. For a new
 * child, addChildForCreate runs first, the calling template then tests the class, and either
 * rejectChild or initChild finishes the work.
 */
#include "Core/Tree/CObjectLookup.h"

namespace kel::objectlookup {

CError* attrEmptyError(CObject& self, const CString& attrName) {
  return KEL_ERROR_CTX(self.getFullName(),
                       "@kelstr_CObject_findObjectByAttr_AttrEmpty Object name attribute '%1' cannot be empty at %2.",
                       attrName, self.getFullName());
}

CError* attrFindError(CObject& self, const CString& attrName, const CString& path) {
  // The full name goes in twice, as the trace context and as the last message argument.
  // makeFullPath also works for objects that do not exist: '.c' asked from 'a.b' is reported as
  // 'a.b.c'.
  return KEL_ERROR_CTX(self.getFullName(),
                       "@kelstr_CObject_findObjectByAttr_FindError Name attribute '%1' refers to a non-existent "
                       "object '%2' ('%3') at %4.",
                       attrName, path, self.makeFullPath(path), self.getFullName());
}

CError* attrCastError(CObject& self, const CString& attrName, const CString& path) {
  return KEL_ERROR_CTX(self.getFullName(),
                       "@kelstr_CObject_findObjectByAttr_CastError Name attribute '%1' refers to object '%2' ('%3') "
                       "of incompatible type at %4.",
                       attrName, path, self.makeFullPath(path), self.getFullName());
}

CError* pathFindError(CObject& self, const CString& path) {
  return KEL_ERROR_CTX(self.getFullName(),
                       "@kelstr_CObject_findObjectChecked_FindError Unable to find object '%1' ('%2') at %3.", path,
                       self.makeFullPath(path), self.getFullName());
}

CError* pathCastError(CObject& self, const CString& path) {
  return KEL_ERROR_CTX(self.getFullName(),
                       "@kelstr_CObject_findObjectChecked_CastError Incompatible type of object '%1' ('%2') at %3.",
                       path, self.makeFullPath(path), self.getFullName());
}

CError* addChildForCreate(CObject& self, const CString& tag, const CString& name, bool checkTemplate,
                          CObject*& child) {
  // The check comes before addChild, so a missing template fails with nothing to undo. The search
  // covers this object, its owners and the shared root.
  if (checkTemplate && !self.hasRuntimeTemplate(tag))
    return KEL_ERROR_CTX(self.getFullName(),
                         "@kelstr_CObject_createChild_NoTemplate Run-time template '%1' does not exist.", tag);
  // addChild may hand out a child it placed before failing; that child stays
  // with this object, and the caller gets nothing.
  CObject* added = nullptr;
  if (CError* error = self.addChild(&added, tag, name, true))
    return KEL_TRACE_CTX(error, self.getFullName());
  child = added;
  return nullptr;
}

CError* rejectChild(CObject& self, CObject* child, const CString& tag, const CString& name) {
  // child is null when addChild succeeded without handing one out. The message uses only the tag
  // and name, so releasing the child first is fine.
  if (child != nullptr)
    child->releaseObject();
  return KEL_ERROR_CTX(self.getFullName(),
                       "@kelstr_CObject_createChild_InvalidObjectClass Object of invalid class created (child tag "
                       "'%1', child name '%2').",
                       tag, name);
}

CError* initChild(CObject& self, CObject& child, const CAttrMap* creationAttrs, const CAttrMap* attrsToApply) {
  // init applies the creation attributes after the template's, so the caller's
  // values win; the attributes to apply go on first and are overridden by both.
  child.setCreationAttrs(creationAttrs);
  if (attrsToApply != nullptr) {
    if (CError* error = child.applyTemplate(*attrsToApply, false))
      return KEL_TRACE_CTX(error, self.getFullName());
  }
  // A stage starts only after the one before it succeeded. Nothing is rolled back on an error:
  // unlike in rejectChild, the child is not released here.
  if (CError* error = child.init())
    return KEL_TRACE_CTX(error, self.getFullName());
  if (CError* error = child.initAttrs())
    return KEL_TRACE_CTX(error, self.getFullName());
  if (CError* error = child.initChilds())
    return KEL_TRACE_CTX(error, self.getFullName());
  return nullptr;
}

} // namespace kel::objectlookup
