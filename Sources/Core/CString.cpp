/*
 * Holds text as an array of 8-bit or 32-bit units, one width for the whole string, either in a
 * buffer inside the object or in a memory-pool block. New strings get storage from initStorage;
 * existing ones change through setLength, which sizes by the current width, and makeWide, which
 * turns bytes into 32-bit units. Both storage routines write a zero unit after the text, and the
 * searches, comparisons and UTF-8 output rely on it to stop. An 8-bit string is widened only when
 * it must take a code above 0xFF or 32-bit text. Routines taking raw bytes first check whether
 * these lie in the string's own storage, since resizing could free or overwrite them.
 */
#include "Core/CString.h"

#include "Core/CByteBuffer.h"
#include "Core/CError.h"
#include "Core/CMemPool.h"
#include "Core/CStringList.h"

#include <cctype>
#include <cstdint>
#include <cstring>

namespace kel {

// Constant-initialised, so static initialisers of any translation unit may use it.
constinit const CString emptyString;

namespace {

// Only space, tab, line feed and carriage return count; other blanks such as form feed or the
// no-break space (160) stay in the text.
bool isTrimmed(u32 c) { return c == 32 || c == 9 || c == 10 || c == 13; }

// Walks the characters up to the first zero character and hands each UTF-8
// byte to put. Surrogates and codes above 0x10FFFF have no UTF-8 form and are dropped.
template <class Put>
void forEachUTF8Byte(const CString& s, Put&& put) {
  // No length check is needed: the terminator after the last character ends the walk, and an
  // embedded zero ends it earlier.
  for (i32 i = 0;; ++i) {
    const u32 c = s.charAt(i);
    if (c == 0)
      return;
    if (c < 0x80) {
      put(static_cast<u8>(c));
    } else if (c < 0x800) {
      // For example 0xE9 becomes C3 A9: the top bits (3) go into the lead byte, the low six (0x29)
      // into the second.
      put(static_cast<u8>(0xC0 | c >> 6));
      put(static_cast<u8>(0x80 | (c & 0x3F)));
    } else if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
      continue;
    } else if (c < 0x10000) {
      // For example 0x20AC becomes E2 82 AC.
      put(static_cast<u8>(0xE0 | c >> 12));
      put(static_cast<u8>(0x80 | (c >> 6 & 0x3F)));
      put(static_cast<u8>(0x80 | (c & 0x3F)));
    } else {
      put(static_cast<u8>(0xF0 | c >> 18));
      put(static_cast<u8>(0x80 | (c >> 12 & 0x3F)));
      put(static_cast<u8>(0x80 | (c >> 6 & 0x3F)));
      put(static_cast<u8>(0x80 | (c & 0x3F)));
    }
  }
}

// Fills the buffer from its end towards the front, because division yields the lowest digit first.
// minDigits counts the minus sign as well: -5 with minDigits 3 gives "-05".
CString integerText(u64 magnitude, bool negative, i32 minDigits, i32 radix) {
  // A radix outside 2...36 has no digits of its own; it would divide by zero
  // or never end, so it falls back to decimal.
  const u32 base = radix >= 2 && radix <= 36 ? static_cast<u32>(radix) : 10u;
  // The longest unpadded text is 64 binary digits and a sign; with padding capped at 129, both
  // cases fit the 132-byte buffer.
  const i32 width = minDigits < 0 ? 0 : (minDigits > 129 ? 129 : minDigits);
  char text[132];
  i32 pos = static_cast<i32>(sizeof text);
  // The body runs at least once, so zero yields "0" and not an empty text.
  do {
    const u32 d = static_cast<u32>(magnitude % base);
    text[--pos] = static_cast<char>(d < 10 ? '0' + d : 'A' + d - 10);
    magnitude /= base;
  } while (magnitude != 0);
  const i32 digitWidth = negative ? width - 1 : width;
  while (static_cast<i32>(sizeof text) - pos < digitWidth)
    text[--pos] = '0';
  if (negative)
    text[--pos] = '-';
  return CString(text + pos, static_cast<i32>(sizeof text) - pos);
}

} // namespace

//==== storage

void CString::releaseStorage() noexcept {
  // Gives back only the block. Length, width and the inline bytes stay as they were, so the caller
  // must set them before the string is read again.
  if (data_ != inline_ && data_ != nullptr)
    memPoolFree(data_);
  data_ = inline_;
}

// Needs room for length_ + 1 units of the current width, so width, storage and length must be set
// first.
void CString::writeTerminator() noexcept {
  if (wide_)
    reinterpret_cast<u32*>(data_)[length_] = 0;
  else
    data_[length_] = 0;
}

// Tests the whole storage, not just the text in use. The addresses are compared as integers
// because ordering pointers into unrelated objects has no defined result.
bool CString::ownsAddress(const void* p) const noexcept {
  const auto a = reinterpret_cast<std::uintptr_t>(p);
  const auto lo = reinterpret_cast<std::uintptr_t>(data_);
  // capacity_ means something only while a block is held; for inline text it may be left over from
  // earlier.
  const std::uintptr_t size = isInline() ? kInlineBytes : capacity_;
  return a >= lo && a < lo + size;
}

// Sets width, storage and length of a string that holds no block yet; a block already held would
// not be released here. The characters are left for the caller to write, but the terminator is
// already in place.
u8* CString::initStorage(i32 n, bool wide) {
  if (n < 0)
    n = 0;
  wide_ = wide ? 1 : 0;
  // The extra unit is the terminator: 10 characters take 11 bytes, or 44 when wide.
  const std::size_t bytes = (static_cast<std::size_t>(n) + 1) * (wide ? 4 : 1);
  if (bytes <= kInlineBytes) {
    data_ = inline_;
  } else {
    data_ = static_cast<u8*>(memPoolAlloc(bytes));
    capacity_ = static_cast<u32>(bytes);
  }
  length_ = n;
  writeTerminator();
  return data_;
}

void CString::initChars8(const u8* bytes, i32 n) {
  u8* d = initStorage(n, false);
  if (n > 0)
    std::memcpy(d, bytes, static_cast<std::size_t>(n));
}

bool CString::isInline() const noexcept { return data_ == inline_; }

u32 CString::capacity() const noexcept { return isInline() ? 0 : capacity_; }

// Changes the length in characters at the current width and returns the storage. With keep the old
// text survives a move; without it the content is undefined until written. Added characters are
// not initialised. Storage never shrinks and never returns from a block to the inline buffer.
void* CString::setLength(i32 n, bool keep) {
  if (n < 0)
    n = 0;
  const u32 shift = wide_ ? 2 : 0;
  const i64 bytes = (static_cast<i64>(n) + 1) << shift;
  if (isInline()) {
    // The first block is sized exactly; spare room is added only when a block has to grow.
    if (bytes >= static_cast<i64>(kInlineBytes) + 1) {
      u8* block = static_cast<u8*>(memPoolAlloc(static_cast<std::size_t>(bytes)));
      // Copies by the old length, which is why length_ is updated only at the end.
      if (keep)
        std::memcpy(block, inline_, (static_cast<std::size_t>(length_) + 1) << shift);
      data_ = block;
      capacity_ = static_cast<u32>(bytes);
    }
  } else if (bytes > static_cast<i64>(static_cast<i32>(capacity_))) {
    // A quarter more plus a little keeps character-by-character building amortised.
    const i64 grown = wide_ ? bytes + static_cast<i64>((capacity_ / 4) & ~3u) + 32
                            : bytes + static_cast<i64>(capacity_ / 4) + 8;
    if (keep) {
      data_ = static_cast<u8*>(memPoolRealloc(data_, static_cast<std::size_t>(grown)));
    } else {
      // Freeing first spares the copy a resize would make. The old text is gone after this, so a
      // caller must not pass on characters that lie in it.
      memPoolFree(data_);
      data_ = static_cast<u8*>(memPoolAlloc(static_cast<std::size_t>(grown)));
    }
    // With 100 bytes held and 101 needed, an 8-bit string gets 101 + 25 + 8 = 134. A wide one
    // needing 104 gets 104 + 24 + 32 = 160; rounding the quarter down to a multiple of 4 keeps the
    // block a whole number of units.
    capacity_ = static_cast<u32>(grown);
  }
  length_ = n;
  writeTerminator();
  return data_;
}

// Turns 8-bit text into 32-bit units, keeping the first n characters. length_ does not change and
// storage is made for all of it, so a caller that has filled only part of the string can go on
// writing up to length_. Characters between n and length_ are undefined afterwards. A string
// already wide is left untouched, whatever n is.
void CString::makeWide(i32 n) {
  if (wide_)
    return;
  n = n < 0 ? 0 : (n > length_ ? length_ : n);
  const std::size_t bytes = (static_cast<std::size_t>(length_) + 1) * 4;
  if (isInline()) {
    if (bytes > kInlineBytes) {
      u32* block = static_cast<u32*>(memPoolAlloc(bytes));
      for (i32 i = 0; i < n; ++i)
        block[i] = inline_[i];
      data_ = reinterpret_cast<u8*>(block);
      capacity_ = static_cast<u32>(bytes);
      wide_ = 1;
      // One zero ends the kept characters, the other is the terminator that belongs to the
      // unchanged length_.
      block[n] = 0;
      block[length_] = 0;
      return;
    }
  } else if (bytes > capacity_) {
    // The resize carries the old bytes over, so the text can then be widened within the same
    // block.
    data_ = static_cast<u8*>(memPoolRealloc(data_, bytes));
    capacity_ = static_cast<u32>(bytes);
  }
  // In place from the back: unit i occupies bytes 4i...4i+3, never below byte i.
  u32* units = reinterpret_cast<u32*>(data_);
  for (i32 i = n; i-- > 0;)
    units[i] = data_[i];
  units[n] = 0;
  units[length_] = 0;
  wide_ = 1;
}

//==== construction and assignment

CString::CString(const char* bytes, i32 count) {
  // A null pointer or a count of zero or less gives an empty string. Zero bytes within count are
  // copied like others.
  initChars8(reinterpret_cast<const u8*>(bytes), bytes != nullptr && count > 0 ? count : 0);
}

// Copies at the source's width. The terminator is not part of the copy, as initStorage has written
// it.
void CString::copyGeneral(const CString& other) {
  u8* d = initStorage(other.length_, other.wide_ != 0);
  std::memcpy(d, other.data_, static_cast<std::size_t>(other.length_) << (other.wide_ ? 2 : 0));
}

CString::CString(CString&& other) noexcept
    : capacity_(other.capacity_), length_(other.length_), wide_(other.wide_) {
  if (other.isInline()) {
    // The whole buffer is copied, which covers either width and the terminator without working out
    // a size.
    std::memcpy(inline_, other.inline_, kInlineBytes);
  } else {
    data_ = other.data_;
    // Pointing the source back at its own buffer leaves one owner for the block; otherwise both
    // strings would free it.
    other.data_ = other.inline_;
  }
  // The source ends as an empty 8-bit string that can be used again.
  other.length_ = 0;
  other.wide_ = 0;
  other.inline_[0] = 0;
}

CString& CString::operator=(const CString& other) {
  assign(other);
  return *this;
}

CString& CString::operator=(CString&& other) noexcept {
  if (this == &other)
    return *this;
  if (other.isInline()) {
    // There is no block to take over here. A block this string already holds is kept and reused if
    // large enough.
    assign(other); // inline text is copied into whatever storage this string has
  } else {
    // The old block has to go back to the pool before data_ is overwritten, or nothing would refer
    // to it any more.
    releaseStorage();
    data_ = other.data_;
    capacity_ = other.capacity_;
    length_ = other.length_;
    wide_ = other.wide_;
    other.data_ = other.inline_;
  }
  other.length_ = 0;
  other.wide_ = 0;
  other.inline_[0] = 0;
  return *this;
}

CString& CString::operator=(const char* text) {
  assignBytes(reinterpret_cast<const u8*>(text), text != nullptr ? static_cast<i32>(std::strlen(text)) : 0);
  return *this;
}

void CString::assignBytes(const u8* bytes, i32 n) {
  // This happens when a string is set to a part of its own text. The copy has its own storage, so
  // assigning from it cannot touch the source.
  if (n > 0 && ownsAddress(bytes)) {
    const CString copy(reinterpret_cast<const char*>(bytes), n); // setLength may free the source
    assign(copy);
    return;
  }
  wide_ = 0; // in place: the text is replaced anyway
  u8* d = static_cast<u8*>(setLength(n, false));
  if (n > 0)
    std::memcpy(d, bytes, static_cast<std::size_t>(n));
}

void CString::assign(const CString& source) {
  // Beyond saving work, this guards the source: setLength without keep could free the very text
  // about to be copied.
  if (this == &source)
    return;
  // The width must be settled before setLength, which computes its byte size from it.
  if (source.wide_)
    makeWide(0); // the old text is not kept, so nothing needs widening
  else
    wide_ = 0;
  void* d = setLength(source.length_, false);
  std::memcpy(d, source.data_, static_cast<std::size_t>(source.length_) << (wide_ ? 2 : 0));
}

// Builds s followed by tail in one allocation, at the width of s. A null tail adds nothing.
CString CString::concat(const CString& s, const char* tail) {
  const i32 tailLength = tail != nullptr ? static_cast<i32>(std::strlen(tail)) : 0;
  CString result;
  u8* d = result.initStorage(s.length_ + tailLength, s.wide_ != 0);
  if (!s.wide_) {
    std::memcpy(d, s.data_, static_cast<std::size_t>(s.length_));
    if (tailLength > 0)
      std::memcpy(d + s.length_, tail, static_cast<std::size_t>(tailLength));
  } else {
    u32* units = reinterpret_cast<u32*>(d);
    std::memcpy(units, s.data_, static_cast<std::size_t>(s.length_) * 4);
    // The cast to u8 keeps bytes from 0x80 up as codes 128 to 255; where char is signed, they
    // would otherwise widen to huge codes.
    for (i32 i = 0; i < tailLength; ++i)
      units[s.length_ + i] = static_cast<u8>(tail[i]);
  }
  return result;
}

// Keeps the low 8 bits of each character and the same length: 0x20AC becomes 0xAC, and 0x100
// becomes a zero character inside the text.
CString CString::narrowCopy(const CString& s) {
  CString result;
  u8* d = result.initStorage(s.length_, false);
  if (!s.wide_) {
    std::memcpy(d, s.data_, static_cast<std::size_t>(s.length_));
  } else {
    const u32* units = s.chars32();
    for (i32 i = 0; i < s.length_; ++i)
      d[i] = static_cast<u8>(units[i]);
  }
  return result;
}

// Negative values are written as a sign and magnitude in every radix: -1 in radix 16 gives "-1",
// not "FFFFFFFF".
CString CString::fromInt(i32 value, i32 minDigits, i32 radix) {
  // The magnitude is taken unsigned, so the most negative value keeps all its digits.
  const u32 magnitude = value < 0 ? 0u - static_cast<u32>(value) : static_cast<u32>(value);
  return integerText(magnitude, value < 0, minDigits, radix);
}

CString CString::fromInt64(i64 value, i32 minDigits, i32 radix) {
  const u64 magnitude = value < 0 ? 0u - static_cast<u64>(value) : static_cast<u64>(value);
  return integerText(magnitude, value < 0, minDigits, radix);
}

CString CString::fromUTF8(std::string_view utf8) {
  CString result;
  // The cap makes the size fit the signed 32-bit count; longer input is cut there.
  const std::size_t n = utf8.size() > 0x7FFFFFFE ? 0x7FFFFFFE : utf8.size();
  result.assignUTF8Bytes(reinterpret_cast<const u8*>(utf8.data()), static_cast<i32>(n));
  return result;
}

//==== character access and editing

u32 CString::charAt(i32 i) const noexcept { return wide_ ? chars32()[i] : data_[i]; }

void CString::appendGeneral(const CString& other) {
  // Taken before growing: appending a string to itself doubles it.
  const i32 count = other.length_;
  const i32 old = length_;
  if (!wide_ && !other.wide_) {
    if (count == 0)
      return;
    u8* d = static_cast<u8*>(setLength(old + count, true));
    // other.data_ is read after setLength, so when a string is appended to itself this is the
    // storage it has moved to. The source ends where the destination begins, so the two never
    // overlap.
    std::memcpy(d + old, other.data_, static_cast<std::size_t>(count));
    return;
  }
  // Widening comes before growing, because setLength computes bytes from the width in force.
  if (!wide_)
    makeWide(old);
  u32* d = static_cast<u32*>(setLength(old + count, true));
  if (other.wide_) {
    std::memcpy(d + old, other.data_, static_cast<std::size_t>(count) * 4);
  } else {
    for (i32 i = 0; i < count; ++i)
      d[old + i] = other.data_[i];
  }
}

void CString::append(const char* text) {
  if (text != nullptr)
    appendBytes(reinterpret_cast<const u8*>(text), static_cast<i32>(std::strlen(text)));
}

void CString::appendBytes(const u8* bytes, i32 n) {
  if (n <= 0)
    return;
  // The recursion goes one level deep, since the copy's bytes lie outside this string.
  if (ownsAddress(bytes)) {
    const CString copy(reinterpret_cast<const char*>(bytes), n); // growing may move the source
    appendBytes(copy.data_, n);
    return;
  }
  const i32 old = length_;
  if (!wide_) {
    u8* d = static_cast<u8*>(setLength(old + n, true));
    std::memcpy(d + old, bytes, static_cast<std::size_t>(n));
  } else {
    u32* d = static_cast<u32*>(setLength(old + n, true));
    for (i32 i = 0; i < n; ++i)
      d[old + i] = bytes[i];
  }
}

// Appends one byte as a code from 0 to 255, through the general path that can enlarge the storage.
void CString::appendCharGrowing(char c) {
  const i32 old = length_;
  void* d = setLength(old + 1, true);
  if (wide_)
    static_cast<u32*>(d)[old] = static_cast<u8>(c);
  else
    static_cast<u8*>(d)[old] = static_cast<u8>(c);
}

void CString::appendCode(u32 code) {
  // The first code above 0xFF widens the whole string, and it stays wide for later appends.
  if (code > 0xFF && !wide_)
    makeWide(length_);
  const i32 old = length_;
  void* d = setLength(old + 1, true);
  if (wide_)
    static_cast<u32*>(d)[old] = code;
  else
    static_cast<u8*>(d)[old] = static_cast<u8>(code);
}

// Keeps storage and width, so refilling the string needs no new block until it outgrows the old
// one.
void CString::clear() noexcept {
  length_ = 0;
  writeTerminator();
}

// Start is clamped to the text, and a negative or too large count means up to the end: mid(4, 10)
// of "abcdef" gives "ef". A non-empty result keeps the source's width even if its characters would
// fit 8 bits.
CString CString::mid(i32 start, i32 count) const {
  start = start < 0 ? 0 : (start > length_ ? length_ : start);
  const i32 available = length_ - start;
  if (count < 0 || count > available)
    count = available;
  CString result;
  if (count == 0)
    return result;
  const u32 shift = wide_ ? 2 : 0;
  u8* d = result.initStorage(count, wide_ != 0);
  std::memcpy(d, data_ + (static_cast<std::size_t>(start) << shift), static_cast<std::size_t>(count) << shift);
  return result;
}

void CString::split(CStringList& list, i32 separator, bool skipEmpty, bool clearFirst) const {
  if (clearFirst)
    list.clear();
  // An empty text adds no part at all, even when empty parts are wanted.
  if (length_ == 0)
    return;
  // A negative separator, or one above 255 in 8-bit text, matches nothing, so the whole text
  // becomes a single part.
  const bool canMatch = separator >= 0 && (wide_ || separator < 256);
  const u32 sep = static_cast<u32>(separator);
  i32 partStart = 0;
  // The extra turn at i == length_ emits the part after the last separator. "a,,b" split at a
  // comma gives "a", "" and "b", or "a" and "b" with skipEmpty; "a," gives "a" and "".
  for (i32 i = 0; i <= length_; ++i) {
    if (i < length_ && !(canMatch && charAt(i) == sep))
      continue;
    if (i > partStart || !skipEmpty)
      *list.addNew() = mid(partStart, i - partStart);
    partStart = i + 1;
  }
}

CString CString::trim() const {
  i32 first = 0;
  i32 end = length_;
  while (first < end && isTrimmed(charAt(first)))
    ++first;
  // Stopping at first keeps the two ends from crossing when the text is all blanks.
  while (end > first && isTrimmed(charAt(end - 1)))
    --end;
  if (first == end)
    return CString();
  // For "  ab " first is 2 and end is 4, so two characters are taken from index 2.
  return mid(first, end - first);
}

CString CString::toLower() const {
  CString result;
  u8* d = result.initStorage(length_, wide_ != 0);
  if (!wide_) {
    // Bytes 0x80...0xFF would reach tolower as negative (signed) values, which
    // come back unchanged; they are kept as they are without the call.
    for (i32 i = 0; i < length_; ++i) {
      const u8 c = data_[i];
      d[i] = c < 0x80 ? static_cast<u8>(std::tolower(c)) : c;
    }
  } else {
    const u32* src = chars32();
    u32* units = reinterpret_cast<u32*>(d);
    for (i32 i = 0; i < length_; ++i) {
      const u32 c = src[i];
      // tolower is defined only for unsigned char values and EOF, so larger codes must bypass it.
      // What happens to 0x80 to 0xFF depends on the C locale.
      units[i] = c <= 0xFF ? static_cast<u32>(std::tolower(static_cast<int>(c))) : c;
    }
  }
  return result;
}

//==== searching and comparing

bool CString::startsWith(const CString& prefix) const noexcept {
  // This check also keeps charAt within this text in the loop. An empty prefix matches any string.
  if (prefix.length_ > length_)
    return false;
  for (i32 i = 0; i < prefix.length_; ++i) {
    if (charAt(i) != prefix.charAt(i))
      return false;
  }
  return true;
}

// Returns the index of the first match at or after from, or -1. An empty needle is never found,
// and a negative from means the start.
i32 CString::find(const CString& needle, i32 from) const {
  if (needle.length_ == 0 || from >= length_)
    return -1;
  if (from < 0)
    from = 0;
  // strstr needs both texts zero-terminated and stops at the first zero byte, so neither text is
  // searched beyond one.
  if (!wide_ && !needle.wide_) {
    const char* hay = reinterpret_cast<const char*>(data_);
    const char* hit = std::strstr(hay + from, reinterpret_cast<const char*>(needle.data_));
    return hit != nullptr ? static_cast<i32>(hit - hay) : -1;
  }
  // Zero characters end either text, as in the 8-bit search.
  i32 needleLength = 0;
  while (needleLength < needle.length_ && needle.charAt(needleLength) != 0)
    ++needleLength;
  for (i32 i = from; i < length_ && charAt(i) != 0; ++i) {
    i32 k = 0;
    while (k < needleLength && i + k < length_ && charAt(i + k) == needle.charAt(k))
      ++k;
    if (k == needleLength)
      return i;
  }
  // Reached with needleLength 0 only when the character at from is zero. An empty search text then
  // matches at from, just as strstr reports it.
  return needleLength == 0 ? from : -1;
}

int CString::compareGeneral(const CString& a, const CString& b) noexcept {
  if (!a.wide_ && !b.wide_) {
    // Equal lengths are compared in full, embedded zeros included. Only the sign of the result has
    // meaning, since memcmp and strcmp need not return -1 or 1.
    if (a.length_ == b.length_)
      return std::memcmp(a.data_, b.data_, static_cast<std::size_t>(a.length_));
    return std::strcmp(reinterpret_cast<const char*>(a.data_), reinterpret_cast<const char*>(b.data_));
  }
  // 32-bit on either side: by character code up to the first zero character.
  for (i32 i = 0;; ++i) {
    // The walk cannot pass either terminator: where one text ends first its zero differs from the
    // other's character, and the shorter text sorts first.
    const u32 ca = a.charAt(i);
    const u32 cb = b.charAt(i);
    if (ca != cb)
      return ca < cb ? -1 : 1;
    if (ca == 0)
      return 0;
  }
}

//==== number text

i32 CString::parseInt(i32 def, bool* ok) const {
  i32 i = 0;
  const bool negative = length_ > 0 && charAt(0) == '-';
  if (negative)
    ++i;
  u32 radix = 10;
  // The prefix is looked for after the sign, so "-0x10" gives -16. "0x", "0X", "#" and "$" all
  // select radix 16.
  if (i + 1 < length_ && charAt(i) == '0' && (charAt(i + 1) == 'x' || charAt(i + 1) == 'X')) {
    radix = 16;
    i += 2;
  } else if (i < length_ && (charAt(i) == '#' || charAt(i) == '$')) {
    radix = 16;
    ++i;
  }
  // A text that is empty, or holds only a sign or prefix, has no digits and yields def.
  bool valid = i < length_;
  u32 value = 0;
  for (; valid && i < length_; ++i) {
    const u32 c = charAt(i);
    // 99 is above either radix, so a character that is no digit fails the test below. Blanks and a
    // plus sign are rejected this way too.
    u32 digit = 99;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    valid = digit < radix;
    value = value * radix + digit; // wraps to 32 bits by design
  }
  if (ok != nullptr)
    *ok = valid;
  if (!valid)
    return def;
  // Negating as unsigned avoids signed overflow: "-2147483648" gives the smallest i32, and
  // "0xFFFFFFFF" gives -1.
  return static_cast<i32>(negative ? 0u - value : value);
}

//==== conversions

void CString::toUTF8(CByteBuffer& buffer) const {
  // One byte per character is the first guess, exact for ASCII apart from the closing zero; put
  // enlarges the buffer when more is needed.
  buffer.allocate(static_cast<u32>(length_));
  u32 size = buffer.size();
  u8* out = buffer.data();
  u32 pos = 0;
  auto put = [&](u8 byte) {
    if (pos >= size) {
      // Size 4 grows to 4 + 2 + 1 = 7, and the + 1 lets even size 0 grow.
      do
        size = size + size * 10 / 16 + 1;
      while (pos >= size);
      buffer.resize(size);
      // A resize may move the bytes, so the pointer is fetched again.
      out = buffer.data();
    }
    out[pos++] = byte;
  };
  forEachUTF8Byte(*this, put);
  // The closing zero counts in the buffer's final size, so an empty string gives a buffer of one
  // byte.
  put(0);
  buffer.resize(pos);
}

std::string CString::toStdString() const {
  std::string text;
  // A lower estimate only: codes from 0x80 up take two to four bytes and the string then grows by
  // itself.
  text.reserve(static_cast<std::size_t>(length_));
  forEachUTF8Byte(*this, [&](u8 byte) { text.push_back(static_cast<char>(byte)); });
  return text;
}

// Decodes one character and returns how many bytes it used, at least 1, so a caller's loop always
// advances. At least one byte must be available. A malformed sequence yields kReplacementCode;
// cut, if given, tells input that merely ended too early from input that is wrong.
i32 CString::decodeUTF8(const u8* bytes, i32 available, u32& code, bool* cut) noexcept {
  if (cut != nullptr)
    *cut = false;
  const u32 lead = bytes[0];
  if (lead < 0x80) {
    code = lead;
    return 1;
  }
  // The second byte's range is narrower after E0, ED, F0 and F4: that is what
  // keeps out overlong forms, surrogates and codes above 10FFFF.
  i32 more = 0;
  u32 value = 0;
  u32 low = 0x80;
  u32 high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    more = 1;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    more = 2;
    value = lead & 0x0F;
    if (lead == 0xE0)
      low = 0xA0;
    else if (lead == 0xED)
      high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    more = 3;
    value = lead & 0x07;
    if (lead == 0xF0)
      low = 0x90;
    else if (lead == 0xF4)
      high = 0x8F;
  } else {
    code = kReplacementCode; // 80-BF alone, C0, C1, F5-FF
    return 1;
  }
  for (i32 i = 1; i <= more; ++i) {
    // The bytes so far were valid but the input ends here, so a caller reading in pieces can try
    // again with more.
    if (i >= available) {
      if (cut != nullptr)
        *cut = true;
      code = kReplacementCode;
      return i;
    }
    const u32 b = bytes[i];
    if (b < low || b > high) {
      code = kReplacementCode;
      // The offending byte is not consumed: E2 41 uses one byte for the replacement, and 41 is
      // then decoded as "A".
      return i;
    }
    // Each further byte adds six bits: E2 82 AC runs 2, 0x82, 0x20AC.
    value = value << 6 | (b & 0x3F);
    // Only the second byte has a narrowed range; later ones accept 80 to BF.
    low = 0x80;
    high = 0xBF;
  }
  code = value;
  return more + 1;
}

// Decodes into 8-bit storage and switches to 32-bit at the first code above 0xFF, so text up to
// 0xFF stays narrow: C3 A9 is stored as the single byte 0xE9. Malformed input becomes replacement
// codes, and a zero byte ends the text.
void CString::assignUTF8Bytes(const u8* bytes, i32 count) {
  if (bytes == nullptr || count < 0)
    count = 0;
  if (count > 0 && ownsAddress(bytes)) {
    const CString copy(reinterpret_cast<const char*>(bytes), count); // emptying would lose the source
    assignUTF8Bytes(copy.data_, count);
    return;
  }
  wide_ = 0;
  // Every code takes at least one byte, so count characters always suffice.
  u8* d8 = static_cast<u8*>(setLength(count, false));
  u32* d32 = nullptr;
  i32 stored = 0;
  i32 i = 0;
  while (i < count) {
    u32 code = bytes[i];
    if (code < 0x80)
      ++i;
    else
      i += decodeUTF8(bytes + i, count - i, code);
    if (code == 0)
      break;
    if (d32 != nullptr) {
      d32[stored++] = code;
    } else if (code <= 0xFF) {
      d8[stored++] = static_cast<u8>(code);
    } else {
      // Keeps the characters stored so far. The storage may move, so d8 must not be used from here
      // on; a non-null d32 makes sure of that.
      makeWide(stored); // storage for count units: length is still count here
      d32 = chars32();
      d32[stored++] = code;
    }
  }
  // Multi-byte sequences or an early zero leave fewer characters than count, so the length is cut
  // to what was stored.
  length_ = stored;
  writeTerminator();
}

// Checks the whole input before changing anything, so on an error the string keeps its old text.
// Returns null on success; the byte position in an error counts from 0.
CError* CString::assignUTF8BytesStrict(const u8* bytes, i32 count) {
  if (bytes == nullptr || count < 0)
    count = 0;
  for (i32 i = 0; i < count;) {
    u32 code = bytes[i];
    const i32 length = code < 0x80 ? 1 : decodeUTF8(bytes + i, count - i, code);
    if (code == 0)
      return KEL_ERROR("@kelstr_CString_assignUTF8BytesStrict_Zero Text holds a zero byte (byte %1).",
                       CString::fromInt(i));
    // U+FFFD written out (EF BF BD) is text like any other; a malformed
    // sequence that starts with EF ends after at most two bytes.
    if (code == kReplacementCode && !(length == 3 && bytes[i] == 0xEF))
      return KEL_ERROR("@kelstr_CString_assignUTF8BytesStrict_Malformed Text is not valid UTF-8 (byte %1).",
                       CString::fromInt(i));
    i += length;
  }
  assignUTF8Bytes(bytes, count);
  return nullptr;
}

} // namespace kel
