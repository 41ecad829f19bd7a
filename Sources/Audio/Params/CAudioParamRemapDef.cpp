/*
 * Builds a list of old-to-new parameter name pairs from a declaration and frees it on destruction.
 * initChilds gathers the pairs first from the object's own attributes, then from its "content"
 * children in child order, whose text parseContent splits up. Both routes append through addEntry,
 * so the list keeps declaration order, and duplicates are not filtered out.
 */
#include "Audio/Params/CAudioParamRemapDef.h"

#include "Core/CLog.h"
#include "Core/CStringList.h"

#include <cstdio>

namespace kel {

CAudioParamRemapDef::~CAudioParamRemapDef() {
  for (i32 i = entries_.count() - 1; i >= 0; --i)
    delete entries_[i];
  entries_.clear();
}

void CAudioParamRemapDef::addEntry(const CString& oldName, const CString& newName) {
  auto* entry = new CAudioParamRemapEntry();
  entry->oldName = oldName;
  entry->newName = newName;
  entries_.add(entry);
}

CError* CAudioParamRemapDef::parseContent(const CString& text) {
  // One ';' anywhere makes it the only pair separator, so "a = b; c = d" gives two pairs. Without
  // it blanks separate, so "a=b c=d" works but "a = b" is rejected.
  const i32 separator = text.find(CString(";")) >= 0 ? ';' : ' ';
  CStringList pairs;
  text.split(pairs, separator, true, true);
  CStringList names;
  for (i32 i = 0; i < pairs.count(); ++i) {
    pairs[i].split(names, '=', true, true);
    const CString oldName = names.count() == 2 ? names[0].trim() : CString();
    const CString newName = names.count() == 2 ? names[1].trim() : CString();
    // A side made only of blanks ("a= ;") would alias a parameter to the
    // empty name, so it is as malformed as a missing side.
    if (oldName.isEmpty() || newName.isEmpty())
      return KEL_ERROR("@kelstr_CAudioParamRemapDef_init_InvalidRemap Invalid remapping string '%1' defined.",
                       text);
    // Pairs ahead of a malformed one are already in the list when the error returns.
    addEntry(oldName, newName);
  }
  return nullptr;
}

CError* CAudioParamRemapDef::initChilds() {
  if (CError* error = CObject::initChilds())
    return KEL_TRACE_CTX(error, getFullName());

  const CString& oldName = getAttrString("orig");
  const CString& newName = getAttrString("new");
  // A lone "orig" or "new" is skipped without an error of its own.
  if (!oldName.isEmpty() && !newName.isEmpty())
    addEntry(oldName, newName);

  static const CString kContentTag("content");
  for (i32 i = 0; i < getChildCount(); ++i) {
    const CObject* child = getChild(i);
    if (!CString::equals(child->getTag(), kContentTag))
      continue;
    const CString& text = child->getAttrString("value");
    if (text.isEmpty())
      continue;
    if (CError* error = parseContent(text))
      return KEL_TRACE_CTX(error, getFullName());
  }

  if (entries_.count() == 0)
    return KEL_ERROR_CTX(getFullName(),
                         "@kelstr_CAudioParamRemapDef_init_NoRemapsDefined No remappings defined.");
  return nullptr;
}

void CAudioParamRemapDef::logRemapLoop(const CString& name, const CString& reached) {
  char line[1024];
  // The narrow copies are temporaries that live until this call ends; longer text is cut to fit
  // the buffer.
  std::snprintf(
      line, sizeof(line),
      "Remapping of parameter '%s' does not end after %d steps (at '%s'); the name is not remapped.",
      reinterpret_cast<const char*>(CString::narrowCopy(name).chars8()), static_cast<int>(kMaxRemapSteps),
      reinterpret_cast<const char*>(CString::narrowCopy(reached).chars8()));
  logMessage(line, true);
}

} // namespace kel
