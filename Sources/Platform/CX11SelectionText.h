#pragma once
// CX11SelectionText: the text of one selection transfer, put together from
// the replies XGetWindowProperty gives for the transfer's property: one reply
// that holds the whole text, or an INCR announcement followed by chunks until
// an empty one. It holds no Xlib type, so the rules below can be tested and
// fuzzed without a display; CX11Clipboard feeds it the replies.
//
// Rules: text comes in 8-bit items (format 8); a reply of another format
// that carries items fails the transfer, one without items counts as empty.
// The text is capped at kMaxBytes, past which the transfer fails rather than
// fill memory. The encoding is the type of the one reply, or of the last
// INCR chunk that brought text (Latin-1 when none did: no text either way).
//
// Threads: one transfer, one thread.

#include <cstddef>
#include <string>

namespace kel {

class CX11SelectionText {
public:
  enum class Step {
    more,  // an INCR transfer goes on: wait for the next chunk
    done,  // bytes() holds the whole text
    failed // the transfer broke a rule; bytes() is empty
  };

  // An owner that keeps sending is cut off here.
  static constexpr std::size_t kMaxBytes = 64u * 1024u * 1024u;

  // One reply: whether its type is INCR, whether its type names UTF-8 text,
  // its format (8, 16 or 32), its item count and its items (count items of
  // the format's size; null only when count is 0). A reply after the
  // transfer ended fails it.
  Step take(bool incr, bool utf8, int format, unsigned long count, const unsigned char* items);

  const std::string& bytes() const noexcept { return bytes_; }
  bool isUtf8() const noexcept { return utf8_; }

private:
  Step fail();

  std::string bytes_;
  bool utf8_ = false;
  bool started_ = false;
  bool incremental_ = false;
  bool ended_ = false;
};

} // namespace kel
