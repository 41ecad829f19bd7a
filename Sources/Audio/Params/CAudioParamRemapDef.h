#pragma once
// CAudioParamRemapDef ("audio:param-remap"): a declaration, held by a process
// declaration of the shared tree, that makes parameter names of the process
// aliases of other parameters. A module deep inside a band process can so
// read and write a parameter that the interface and the presets know under a
// short name elsewhere; a remapped parameter exists once, under its target.
//
// Pairs (old name, new name), in declaration order:
//   <audio:param-remap orig="old" new="new">          one pair, taken as written
//     <content value="a.x = b; c.y = ^d;"/>            pairs separated by ';' ...
//     <content value="a=b c=d"/>                       ... or, without ';', by blanks
//   </audio:param-remap>
// Names in a "content" list are trimmed; with ';' blanks around names and
// '=' are allowed, without it a pair holds no blank. A pair must have exactly
// one name on each side of '='. Children of other tags are ignored.
//
// The names stay relative to the process; the processing graph resolves them
// against the process path and enters the pairs in the collector's remap
// table, whose look-up follows a name from pair to pair (followRemaps).
//
// Call sequence: made by the document loader; the "content" children are
// built; initChilds builds the entries; afterwards they are only read.
// Ownership: the declaration owns its entries (pool blocks). Threads: built
// on the loading thread; read-only afterwards.

#include "Core/CError.h"
#include "Core/CMemPool.h"
#include "Core/Tree/CObject.h"
#include "Core/CSmallArray.h"
#include "Core/CString.h"
#include "Core/KelTypes.h"

namespace kel {

// One declared pair.
struct CAudioParamRemapEntry : public CKelMemAllocator {
  CString oldName;
  CString newName;
};

class CAudioParamRemapDef : public CObject {
public:
  // Steps a remap chain may take before it counts as a loop; declared chains
  // are one or two steps long.
  static constexpr i32 kMaxRemapSteps = 64;

  CAudioParamRemapDef() = default;

  //==== entries (after a successful initChilds)
  i32 getEntryCount() const noexcept { return entries_.count(); }
  const CAudioParamRemapEntry& getEntry(i32 i) const noexcept { return *entries_[i]; }

  //==== following a remap table
  // Follows name to its target through lookup, a callable taking a name
  // (const CString&) and giving its new name (const CString*) or null when
  // the name has no entry. The chain ends at a name without entry or at one
  // whose entry names itself. A chain that has not ended after
  // kMaxRemapSteps steps loops: one log line names it, and the name itself is
  // returned, as if it had no entry (the result must not depend on where in
  // the loop a count happens to stop). The reference is name or a new name
  // handed out by lookup.
  template <class Lookup> static const CString& followRemaps(const CString& name, Lookup&& lookup);

  //==== overrides
  // Deletes the entries.
  ~CAudioParamRemapDef() override;
  // CObject::initChilds, then the entries from "orig" / "new" and from the
  // "content" children; a malformed list, or no pair at all, fails with a
  // trace line naming this declaration.
  [[nodiscard]] CError* initChilds() override;

private:
  void addEntry(const CString& oldName, const CString& newName);
  // The pairs of one "content" value text.
  [[nodiscard]] CError* parseContent(const CString& text);
  static void logRemapLoop(const CString& name, const CString& reached);

  CPtrArray<CAudioParamRemapEntry> entries_; // owned
};

template <class Lookup>
const CString& CAudioParamRemapDef::followRemaps(const CString& name, Lookup&& lookup) {
  const CString* current = &name;
  for (i32 step = 0;; ++step) {
    const CString* next = lookup(*current);
    if (next == nullptr || CString::equals(*next, *current))
      return *current;
    if (step == kMaxRemapSteps) {
      logRemapLoop(name, *current);
      return name;
    }
    current = next;
  }
}

} // namespace kel
