#pragma once
// CString: the framework's text type.
//
// A string holds either 8-bit characters (Latin-1 code points 0-255) or 32-bit
// characters (one code point per unit). Up to 27 bytes (terminator included)
// live inside the object; longer text lives in a memory-pool block that the
// string owns and never gives back to the inline buffer. Strings are values:
// copies are deep. A string is used by one thread at a time; emptyString is
// read-only after load and may be read from any thread.
//
// Layout (kept as the stored formats and message code expect):
//   data     : first character, the inline buffer or a pool block
//   capacity : bytes of the pool block (unset while inline)
//   length   : characters, terminator not counted
//   inline   : 27 bytes
//   wide     : 0 = 8-bit, 1 = 32-bit characters

#include "Core/KelTypes.h"

#include <cstring>
#include <string>
#include <string_view>

namespace kel {

class CByteBuffer;
class CError;
class CStringList;

class CString {
public:
  static constexpr int kInlineBytes = 27;

  //==== construction and assignment
  // Constant-initialisable, so emptyString is usable from any static initialiser.
  constexpr CString() noexcept = default;
  CString(const char* text); // NOLINT: implicit on purpose, C strings are 8-bit text
  CString(const char* bytes, i32 count); // 8-bit text of exactly count bytes
  CString(const CString& other);
  // Moves steal a pool block; inline text is copied. A moved-from string is empty.
  CString(CString&& other) noexcept;
  ~CString();

  CString& operator=(const CString& other);
  CString& operator=(CString&& other) noexcept;
  CString& operator=(const char* text);

  // Copy of s followed by the bytes of tail (each byte one character).
  static CString concat(const CString& s, const char* tail);
  // 8-bit copy; 32-bit code points keep their low 8 bits.
  static CString narrowCopy(const CString& s);
  // Text of an integer; minDigits (at most 129) is the minimum width, a minus
  // sign included, padded with '0'. Radix 2...36 (letters from 'A' above 9);
  // any other radix writes decimal.
  static CString fromInt(i32 value, i32 minDigits = 0, i32 radix = 10);
  static CString fromInt64(i64 value, i32 minDigits = 0, i32 radix = 10);
  // Decodes UTF-8 text (as assignUTF8Bytes does).
  static CString fromUTF8(std::string_view utf8);

  //==== UTF-8 sequences
  // What a malformed UTF-8 sequence decodes to: U+FFFD REPLACEMENT CHARACTER.
  static constexpr u32 kReplacementCode = 0xFFFD;
  // Decodes the sequence at bytes (available > 0), sets code and returns the
  // bytes it takes (1 to 4). Only the forms of the Unicode standard decode:
  // leads C2-DF, E0-EF and F0-F4 followed by 10xxxxxx bytes, without overlong
  // forms, surrogates (D800-DFFF) or codes above 10FFFF. Anything else gives
  // kReplacementCode for its longest valid start (at least one byte), so the
  // byte that broke the sequence starts the next one. cut, when given, tells
  // whether the sequence was sound but ended by available: a reader that has
  // more bytes to come decodes again with them.
  static i32 decodeUTF8(const u8* bytes, i32 available, u32& code, bool* cut = nullptr) noexcept;

  // Makes this string equal to source, taking its width.
  void assign(const CString& source);

  //==== length and width
  i32 length() const noexcept { return length_; }
  bool isEmpty() const noexcept { return length_ == 0; }
  bool isWide() const noexcept { return wide_ != 0; }
  bool isInline() const noexcept;
  // Bytes of the pool block; 0 while the string is inline.
  u32 capacity() const noexcept;

  // Sets the length to n characters, growing storage as needed, writes the
  // terminator at n and returns the data pointer. With keep, the characters
  // survive a move of the storage.
  void* setLength(i32 n, bool keep);
  // Converts to 32-bit characters in place, widening the first n characters.
  void makeWide(i32 n);

  //==== character access
  const u8* chars8() const noexcept { return data_; }   // valid when !isWide()
  const u32* chars32() const noexcept { return reinterpret_cast<const u32*>(data_); } // when isWide()
  u8* chars8() noexcept { return data_; }
  u32* chars32() noexcept { return reinterpret_cast<u32*>(data_); }
  // Code of the character at index i (0 <= i <= length).
  u32 charAt(i32 i) const noexcept;

  //==== editing
  void append(const CString& other);
  void append(const char* text);
  // Appends one 8-bit character; on a 32-bit string its code is the byte's value.
  void appendChar(char c);
  // Appends one code point, widening the string when it is above 255.
  void appendCode(u32 code);
  void clear() noexcept; // length 0, width and storage kept

  // count -1 means to the end; start must lie within 0...length (it is
  // clamped). An empty result is an 8-bit string.
  CString mid(i32 start, i32 count = -1) const;
  // Appends the parts between separators (a character code; on 8-bit text a
  // code above 255 never matches) to list. Empty parts are kept unless
  // skipEmpty; an empty text adds nothing.
  void split(CStringList& list, i32 separator, bool skipEmpty, bool clearFirst) const;
  // Without leading and trailing blanks, tabs, line feeds and carriage returns.
  CString trim() const;
  // Characters through the C library's tolower, same width; 8-bit bytes count
  // as signed, so 0x80...0xFF stay as they are.
  CString toLower() const;

  //==== searching and comparing
  // First index of needle at or after from, or -1 (also for an empty needle).
  // A zero character ends either text.
  i32 find(const CString& needle, i32 from = 0) const;
  // True when the text begins with prefix, character by character whatever
  // the widths (an empty prefix begins every text).
  bool startsWith(const CString& prefix) const noexcept;
  // Order of every string-keyed map: by character code, a prefix before longer
  // text; 8-bit and 32-bit text with the same codes are equal. Texts of
  // different lengths compare as zero-terminated, so a zero character inside
  // ends the text.
  static int compare(const CString& a, const CString& b) noexcept;

  // Same result as compare(a, b) == 0, without ordering work.
  static bool equals(const CString& a, const CString& b) noexcept;

  bool operator==(const CString& other) const noexcept { return equals(*this, other); }
  bool operator<(const CString& other) const noexcept { return compare(*this, other) < 0; }

  //==== number text
  // Optional '-', then hex digits after "0x", "0X", '#' or '$', or decimal
  // digits, to the end; wraps to 32 bits. Failure (empty text, lone sign or
  // prefix, any other character) gives def and clears *ok; success sets *ok.
  i32 parseInt(i32 def, bool* ok = nullptr) const;

  //==== conversions
  // UTF-8 bytes followed by a zero byte; buffer size = bytes + 1. Text ends at
  // the first zero character; surrogates and codes above 0x10FFFF are dropped.
  void toUTF8(CByteBuffer& buffer) const;
  // Replaces the text with decoded UTF-8: 8-bit while every code is at most
  // 255. Only the standard forms decode (decodeUTF8); each malformed sequence
  // becomes one kReplacementCode, which makes the text 32-bit, and the byte
  // after it is read again. A zero code ends the text.
  void assignUTF8Bytes(const u8* bytes, i32 count);
  // As assignUTF8Bytes for callers that need the exact bytes back (names the
  // system hands over): a malformed sequence or a zero byte is an error
  // naming its byte offset, and the text is left as it was.
  [[nodiscard]] CError* assignUTF8BytesStrict(const u8* bytes, i32 count);
  // UTF-8 text without terminator (for tests, tools and system calls).
  std::string toStdString() const;

private:
  void releaseStorage() noexcept;
  void writeTerminator() noexcept;
  void appendCharGrowing(char c);
  void appendGeneral(const CString& other);
  void copyGeneral(const CString& other);
  // Bytes this string can hold without growing, terminator included.
  u32 room() const noexcept { return data_ == inline_ ? static_cast<u32>(kInlineBytes) : capacity_; }
  static int compareGeneral(const CString& a, const CString& b) noexcept;
  // Whether p points into the storage this string currently owns.
  bool ownsAddress(const void* p) const noexcept;
  // Sets up fresh storage for n characters of the given width on a string that
  // owns none (inline when it fits, else a block of exactly the bytes needed),
  // writes the terminator and returns the data pointer.
  u8* initStorage(i32 n, bool wide);
  void initChars8(const u8* bytes, i32 n);
  // Replaces the text with n bytes that may point into this string's own storage.
  void assignBytes(const u8* bytes, i32 n);
  void appendBytes(const u8* bytes, i32 n);

  u8* data_ = inline_;
  u32 capacity_ = 0;
  i32 length_ = 0;
  u8 inline_[kInlineBytes] = {};
  u8 wide_ = 0;
};

// The characters of an 8-bit string (a narrowCopy) for printf-style
// formatting of diagnostic lines.
inline const char* narrowChars(const CString& narrow) noexcept {
  return reinterpret_cast<const char*>(narrow.chars8());
}

// Text building and map lookups run through these, so their common cases
// (room left in 8-bit text, 8-bit keys of equal length) stay inline.
inline CString::CString(const char* text) {
  const std::size_t n = text != nullptr ? std::strlen(text) : 0;
  if (n >= static_cast<std::size_t>(kInlineBytes)) {
    initChars8(reinterpret_cast<const u8*>(text), static_cast<i32>(n));
    return;
  }
  std::memcpy(inline_, text, n);
  inline_[n] = 0;
  length_ = static_cast<i32>(n);
}

inline CString::CString(const CString& other) : length_(other.length_), wide_(other.wide_) {
  // Any text that fits inline can be copied as a whole 27-byte run: inline
  // buffers hold exactly that and pool blocks are never smaller than 28 bytes.
  if ((static_cast<u32>(other.length_) + 1) << (other.wide_ ? 2 : 0) > static_cast<u32>(kInlineBytes)) {
    copyGeneral(other);
    return;
  }
  std::memcpy(inline_, other.data_, kInlineBytes);
}

inline CString::~CString() {
  if (data_ != inline_ && data_ != nullptr)
    releaseStorage();
}

inline void CString::append(const CString& other) {
  const u32 n = static_cast<u32>(length_);
  const u32 count = static_cast<u32>(other.length_);
  if (wide_ || other.wide_ || n + count + 1 > room()) {
    appendGeneral(other);
    return;
  }
  std::memcpy(data_ + n, other.data_, count);
  length_ = static_cast<i32>(n + count);
  data_[n + count] = 0;
}

inline void CString::appendChar(char c) {
  // Unsigned on purpose: a sign-extending reload of the length just stored
  // costs about twice the time per character on x86-64.
  const u32 n = static_cast<u32>(length_);
  if (wide_ || n + 2 > room()) {
    appendCharGrowing(c);
    return;
  }
  u8* d = data_;
  length_ = static_cast<i32>(n + 1);
  d[n] = static_cast<u8>(c);
  d[n + 1] = 0;
}

inline int CString::compare(const CString& a, const CString& b) noexcept {
  if (!a.wide_ && !b.wide_ && a.length_ == b.length_)
    return std::memcmp(a.data_, b.data_, static_cast<std::size_t>(a.length_));
  return compareGeneral(a, b);
}

inline bool CString::equals(const CString& a, const CString& b) noexcept {
  if (!a.wide_ && !b.wide_ && a.length_ == b.length_)
    return std::memcmp(a.data_, b.data_, static_cast<std::size_t>(a.length_)) == 0;
  return compareGeneral(a, b) == 0;
}

// The process-wide empty 8-bit string: "no argument given". Never modified.
extern const CString emptyString;

} // namespace kel
