/*
 * Reads one connection between two processes from its attributes and checks it. The text of each
 * end is split into a process name and a port, then the state and bypass-state identifiers are
 * parsed. Bad ends or a bad state stop the initialisation with an error that quotes the value,
 * while bad bypass identifiers are passed over.
 */
#include "Audio/CAudioProcessLinkDef.h"

#include "Core/CStringList.h"

namespace kel {

namespace {

enum class CEndError { kNone, kPort, kName };

// "name" or "name/port", split at the first "/"; a port that does not parse
// reads as -1.
CEndError parseEnd(const CString& text, CString& name, i32& port) {
  const i32 n = text.length();
  i32 slash = 0;
  while (slash < n && text.charAt(slash) != '/')
    ++slash;
  // "eq/2" gives port 2 and "eq" alone gives port 0. The port is tested before the name, so "/x"
  // reports a port error and "/1" a name error.
  port = slash < n ? text.mid(slash + 1).parseInt(-1) : 0;
  if (port < 0)
    return CEndError::kPort;
  // Without a slash the index equals the length, so the whole text becomes the name.
  name = text.mid(0, slash);
  return name.isEmpty() ? CEndError::kName : CEndError::kNone;
}

} // namespace

CError* CAudioProcessLinkDef::init() {
  if (CError* error = CObject::init())
    return KEL_TRACE_CTX(error, getFullName());
  const CString& src = getAttrString("src");
  if (src.isEmpty())
    return KEL_ERROR_CTX(getFullName(), "@kelstr_CAudioProcessLinkDef_init_NoSrc No 'src' attribute defined.");
  const CString& dst = getAttrString("dst");
  if (dst.isEmpty())
    return KEL_ERROR_CTX(getFullName(), "@kelstr_CAudioProcessLinkDef_init_NoDst No 'dst' attribute defined.");

  switch (parseEnd(src, srcName_, srcPort_)) {
  case CEndError::kPort:
    return KEL_ERROR_CTX(getFullName(),
                         "@kelstr_CAudioProcessLinkDef_init_SrcPortError Invalid port in the 'src' attribute value "
                         "'%1' specified.",
                         src);
  case CEndError::kName:
    return KEL_ERROR_CTX(getFullName(),
                         "@kelstr_CAudioProcessLinkDef_init_SrcNameError Invalid process in the 'src' attribute value "
                         "'%1' specified.",
                         src);
  case CEndError::kNone:
    break;
  }
  switch (parseEnd(dst, dstName_, dstPort_)) {
  case CEndError::kPort:
    return KEL_ERROR_CTX(getFullName(),
                         "@kelstr_CAudioProcessLinkDef_init_DstPortError Invalid port in the 'dst' attribute value "
                         "'%1' specified.",
                         dst);
  case CEndError::kName:
    return KEL_ERROR_CTX(getFullName(),
                         "@kelstr_CAudioProcessLinkDef_init_DstNameError Invalid process in the 'dst' attribute value "
                         "'%1' specified.",
                         dst);
  case CEndError::kNone:
    break;
  }

  const CString& state = getAttrString("state-id");
  // The current value is the fallback, so text that does not parse keeps the member's default;
  // only a number below kAlwaysActive is refused.
  stateId_ = state.parseInt(stateId_);
  if (stateId_ < kAlwaysActive)
    return KEL_ERROR_CTX(getFullName(),
                         "@kelstr_CAudioProcessLinkDef_init_StateError Invalid state identifier '%1' specified.",
                         state);

  // Cleared first so that a repeated initialisation does not add the identifiers twice.
  bypassStateIds_.clear();
  CStringList pieces;
  getAttrString("bypass-state-id").split(pieces, ' ', true, true);
  for (const CString* piece : pieces) {
    bool ok = false;
    const i32 id = piece->parseInt(-1, &ok);
    // "3 x -1 5" keeps 3 and 5.
    if (ok && id >= 0)
      bypassStateIds_.add(id);
  }
  return nullptr;
}

} // namespace kel
