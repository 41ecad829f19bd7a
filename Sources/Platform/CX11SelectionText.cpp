/*
 * Collects one transfer across calls to take, with started_, incremental_ and ended_ as its state.
 * Both ways of ending set ended_, so a further reply goes to fail, which also drops the text.
 */
#include "Platform/CX11SelectionText.h"

namespace kel {

CX11SelectionText::Step CX11SelectionText::fail() {
  bytes_.clear();
  utf8_ = false;
  ended_ = true;
  return Step::failed;
}

CX11SelectionText::Step CX11SelectionText::take(bool incr, bool utf8, int format, unsigned long count,
                                                const unsigned char* items) {
  if (ended_)
    return fail();
  const bool first = !started_;
  started_ = true;
  if (first && incr) {
    // The announcement's items only estimate the size: the chunks decide.
    incremental_ = true;
    return Step::more;
  }
  if (count > 0 && (format != 8 || items == nullptr || incr))
    return fail();
  // bytes_ never exceeds the cap, so this subtraction cannot wrap, while adding count to the size
  // could.
  if (count > kMaxBytes - bytes_.size())
    return fail();
  if (count > 0)
    bytes_.append(reinterpret_cast<const char*>(items), count);
  if (count > 0 || !incremental_)
    utf8_ = utf8;
  if (incremental_ && count > 0)
    return Step::more;
  ended_ = true;
  return Step::done;
}

} // namespace kel
