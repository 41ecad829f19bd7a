#pragma once
// CAttrDoubler (tag "core:attr-doubler"): writes the text of its attribute
// "value" into the attribute named by its "attr" on every object listed in its
// "target", so that one attribute follows another on several objects at once
// (usually "value" is a binding such as "{*/^ width}").
//
// Attributes: "target" (blank-separated paths, each looked up from the
// doubler; a path listed twice is written twice), "attr" (the attribute
// written on the targets), "value" (the value written, as text).
//
// Call sequence: addChild, attributes set not immediate (the handler of
// "value" waits in the queue), init finds the targets and takes "attr",
// initAttrs runs the queued "value" once the targets are known; every later
// store of "value" writes the targets at once (immediate stores, so each
// target types the text anew and runs its own handler). A "value" stored
// before init writes nothing.
//
// Ownership: the targets are not owned; they are found once, at init, and
// must outlive the doubler's writes. Threads: the tree's thread.

#include "Core/Tree/CAttrValue.h"
#include "Core/CError.h"
#include "Core/Tree/CObject.h"
#include "Core/CSmallArray.h"
#include "Core/CString.h"

namespace kel {

class CAttrDoubler : public CObject {
public:
  CAttrDoubler() = default;
  ~CAttrDoubler() override = default;

  static CObject* create();
  // CObject's registration, then "value".
  static void registerClassInfo(CObjectClassInfo* info);

  const CPtrArray<CObject>& getTargets() const noexcept { return targets_; }
  const CString& getAttrName() const noexcept { return attrName_; }

  //==== overrides
  // CObject::init, then the targets of "target" (an empty list or a path that
  // finds nothing is an error; targets found before it stay) and "attr".
  [[nodiscard]] CError* init() override;

  //==== attribute handlers
  // Writes the value's text to every target, in order; the first error stops.
  [[nodiscard]] virtual CError* attrValue(CAttrValue& value);

private:
  CPtrArray<CObject> targets_; // not owned
  CString attrName_;
};

} // namespace kel
