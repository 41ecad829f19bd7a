/*
 * Turns the text attributes of a link declaration into the end names, port numbers and state ids
 * that its container reads later. Both ends go through the same parser, which differs between them
 * only in its error messages. A missing or malformed end or an invalid state id fails init with an
 * error, while unusable pieces of the bypass list are dropped without one.
 */
#include "Audio/Graph/CAudioProcessLinkDef.h"

#include "Core/CStringList.h"

namespace kel {

namespace {

// The two messages of one end ("src" or "dst").
struct CEndMessages {
  const char* port;
  const char* name;
};

constexpr CEndMessages kSrcMessages{
    "@kelstr_CAudioProcessLinkDef_init_SrcPortError Invalid port in the 'src' attribute value '%1' specified.",
    "@kelstr_CAudioProcessLinkDef_init_SrcNameError Invalid process in the 'src' attribute value '%1' specified."};
constexpr CEndMessages kDstMessages{
    "@kelstr_CAudioProcessLinkDef_init_DstPortError Invalid port in the 'dst' attribute value '%1' specified.",
    "@kelstr_CAudioProcessLinkDef_init_DstNameError Invalid process in the 'dst' attribute value '%1' specified."};

// "name" or "name/port", split at the first "/"; a port that does not parse
// reads as -1 and fails like a negative one.
CError* parseEnd(const CString& text, CString& name, i32& port, const CEndMessages& messages, const CString& context) {
  const i32 n = text.length();
  i32 slash = 0;
  while (slash < n && text.charAt(slash) != '/')
    ++slash;
  // Without a slash the port is 0, so "eq" reads as name "eq" and port 0, and "eq/2" as name "eq"
  // and port 2; "/2" gets past the port check but fails on its empty name.
  port = slash < n ? text.mid(slash + 1).parseInt(-1) : 0;
  if (port < 0)
    return KEL_ERROR_CTX(context, messages.port, text);
  name = text.mid(0, slash);
  if (name.isEmpty())
    return KEL_ERROR_CTX(context, messages.name, text);
  return nullptr;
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
  if (CError* error = parseEnd(src, srcName_, srcPort_, kSrcMessages, getFullName()))
    return error;
  if (CError* error = parseEnd(dst, dstName_, dstPort_, kDstMessages, getFullName()))
    return error;

  const CString& state = getAttrString("state-id");
  // The present value is the fallback, so on a first init text that does not parse leaves the link
  // always active instead of failing; a parsed -2 is below kAlwaysActive and is rejected.
  stateId_ = state.parseInt(stateId_);
  if (stateId_ < kAlwaysActive)
    return KEL_ERROR_CTX(getFullName(),
                         "@kelstr_CAudioProcessLinkDef_init_StateError Invalid state identifier '%1' specified.",
                         state);

  bypassStateIds_.clear();
  CStringList pieces;
  getAttrString("bypass-state-id").split(pieces, ' ', true, true);
  for (const CString* piece : pieces) {
    bool ok = false;
    const i32 id = piece->parseInt(-1, &ok);
    // Pieces that do not parse or are negative are skipped, so "3 x -1 7" leaves the ids 3 and 7.
    if (ok && id >= 0)
      bypassStateIds_.add(id);
  }
  return nullptr;
}

} // namespace kel
