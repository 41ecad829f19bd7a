#include "Core/NumberText.h"

#include <charconv>
#include <cmath>
#include <string>
#include <type_traits>

namespace kel {

namespace {

bool isDigit(u32 c) { return c >= '0' && c <= '9'; }

// Exact match of a framework string of either width against an ASCII word.
bool isWord(const CString& text, const char* word) {
  i32 i = 0;
  for (; word[i] != 0; ++i) {
    if (i >= text.length() || text.charAt(i) != static_cast<u8>(word[i]))
      return false;
  }
  return i == text.length();
}

// Holds the number in the form std::from_chars reads ("123.45e-6"); on the
// stack for any realistic text, on the heap only for absurdly long digit runs.
class CNumberBuffer {
public:
  void put(char c) {
    if (length_ < sizeof small_)
      small_[length_] = c;
    else {
      if (large_.empty())
        large_.assign(small_, sizeof small_);
      large_.push_back(c);
    }
    ++length_;
  }
  const char* begin() const { return large_.empty() ? small_ : large_.data(); }
  const char* end() const { return begin() + length_; }

private:
  char small_[96] = {};
  std::size_t length_ = 0;
  std::string large_;
};

template <class C>
f64 parseDecimal(const C* text, bool& ok) {
  ok = false;
  if (text == nullptr)
    return 0.0;
  // Whole codes are compared: a 32-bit character matches only its own code.
  auto at = [text](std::size_t i) -> u32 { return static_cast<std::make_unsigned_t<C>>(text[i]); };

  std::size_t i = 0;
  const bool negative = at(0) == '-';
  if (at(0) == '-' || at(0) == '+')
    ++i;
  const std::size_t intStart = i;
  while (isDigit(at(i)))
    ++i;
  const std::size_t intEnd = i;
  bool hasSeparator = false;
  std::size_t fracStart = i;
  if (at(i) == '.' || at(i) == ',') {
    hasSeparator = true;
    fracStart = ++i;
    while (isDigit(at(i)))
      ++i;
  }
  const std::size_t fracEnd = i;
  bool hasExponent = false;
  bool exponentNegative = false;
  std::size_t exponentDigits = 0;
  i64 exponent = 0;
  if (at(i) == 'e' || at(i) == 'E') {
    hasExponent = true;
    ++i;
    if (at(i) == '-' || at(i) == '+')
      exponentNegative = at(i++) == '-';
    for (; isDigit(at(i)); ++i, ++exponentDigits) {
      if (exponent < 100000000) // far beyond any double; saturating avoids overflow
        exponent = exponent * 10 + (at(i) - '0');
    }
  }

  const std::size_t intDigits = intEnd - intStart;
  const std::size_t fracDigits = fracEnd - fracStart;
  ok = at(i) == 0 && (intDigits > 0 || fracDigits > 0) && (!hasSeparator || fracDigits > 0) &&
       (!hasExponent || exponentDigits > 0);

  // The value of what was read; on failure the fraction counts only when its
  // digits ran to the end or to the exponent.
  const u32 afterFraction = at(fracEnd);
  const bool fractionCounts =
      fracDigits > 0 && (afterFraction == 0 || afterFraction == 'e' || afterFraction == 'E');
  CNumberBuffer number;
  number.put('0');
  for (std::size_t k = intStart; k < intEnd; ++k)
    number.put(static_cast<char>(at(k)));
  if (fractionCounts) {
    number.put('.');
    for (std::size_t k = fracStart; k < fracEnd; ++k)
      number.put(static_cast<char>(at(k)));
  }
  if (exponent != 0) {
    number.put('e');
    if (exponentNegative)
      number.put('-');
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, exponent).ptr;
    for (const char* p = digits; p != end; ++p)
      number.put(*p);
  }

  f64 value = 0.0;
  const auto result = std::from_chars(number.begin(), number.end(), value);
  if (result.ec == std::errc::result_out_of_range) {
    // Beyond a double's range: infinite when the first significant digit lies
    // at or above the units place after scaling, else zero.
    i64 order = -1;
    for (std::size_t k = intStart; k < intEnd; ++k) {
      if (at(k) != '0') {
        order = static_cast<i64>(intEnd - k) - 1;
        break;
      }
    }
    if (order < 0 && fractionCounts) {
      for (std::size_t k = fracStart; k < fracEnd; ++k) {
        if (at(k) != '0') {
          order = -static_cast<i64>(k - fracStart) - 1;
          break;
        }
      }
    }
    order += exponentNegative ? -exponent : exponent;
    value = order >= 0 ? HUGE_VAL : 0.0;
  }
  return negative ? -value : value;
}

} // namespace

f64 parseDoubleChars8(const char* text, bool& ok) { return parseDecimal(text, ok); }

f64 parseDoubleChars32(const u32* text, bool& ok) { return parseDecimal(text, ok); }

void formatFixed(CString& result, i64 n, u32 decimals) {
  const u32 places = decimals > 1000 ? 1000 : decimals;
  // Magnitude taken unsigned, so the most negative value keeps all its digits.
  u64 magnitude = n < 0 ? 0u - static_cast<u64>(n) : static_cast<u64>(n);
  char digits[20];
  u32 digitCount = 0;
  do {
    digits[digitCount++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  // At least one digit before the point: pad with zeros to places + 1 digits.
  const u32 padded = digitCount > places ? digitCount : places + 1;
  const u32 length = (n < 0 ? 1 : 0) + padded + (places > 0 ? 1 : 0);
  result.assign(emptyString); // 8-bit from here on, storage kept
  u8* out = static_cast<u8*>(result.setLength(static_cast<i32>(length), false));
  u32 pos = 0;
  if (n < 0)
    out[pos++] = '-';
  for (u32 k = padded; k-- > 0;) {
    out[pos++] = k < digitCount ? static_cast<u8>(digits[k]) : static_cast<u8>('0');
    if (k == places && places > 0)
      out[pos++] = '.';
  }
}

bool parseBoolText(const CString& text, bool def, bool& ok) {
  if (isWord(text, "0") || isWord(text, "false")) {
    ok = true;
    return false;
  }
  if (isWord(text, "1") || isWord(text, "true")) {
    ok = true;
    return true;
  }
  bool parsed = false;
  const f64 v = text.isWide() ? parseDoubleChars32(text.chars32(), parsed)
                              : parseDoubleChars8(reinterpret_cast<const char*>(text.chars8()), parsed);
  ok = parsed;
  if (!parsed)
    return def;
  return std::fabs(v) >= 0.5;
}

} // namespace kel
