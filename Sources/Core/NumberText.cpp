#include "Core/NumberText.h"
#include "Core/AsciiChars.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <type_traits>

namespace kel {

namespace {

// Exact match of a framework string of either width against an ASCII word.
bool isWord(const CString& text, const char* word) {
  i32 i = 0;
  for (; word[i] != 0; ++i) {
    if (i >= text.length() || text.charAt(i) != static_cast<u8>(word[i]))
      return false;
  }
  return i == text.length();
}

// Mantissa of the out-of-range path: 19 significant digits are as many as a
// u64 holds and more than a double keeps.
constexpr u64 kMantissaLimit = 1000000000000000000ull;

// mantissa * 10^exponent through steps that stay within the range of normal
// doubles, so extreme texts give the nearby value, infinity or zero.
f64 scaleDecimal(u64 mantissa, i64 exponent) noexcept {
  if (mantissa == 0)
    return 0.0;
  // mantissa < 10^19: beyond these bounds the result is infinite or zero anyway.
  if (exponent > 700)
    exponent = 700;
  if (exponent < -700)
    exponent = -700;
  f64 result = static_cast<f64>(mantissa);
  while (exponent > 300) {
    result *= 1e300;
    exponent -= 300;
  }
  while (exponent < -300) {
    result *= 1e-300;
    exponent += 300;
  }
  return result * std::pow(10.0, static_cast<f64>(exponent));
}

// Reads at most limit characters of text; a zero character ends it earlier.
// Each character is looked at once and nothing past the end is read.
template <class C> f64 parseDecimal(const C* text, std::size_t limit, bool* ok) noexcept {
  if (ok != nullptr)
    *ok = false;
  if (text == nullptr)
    return 0.0;
  // Whole codes are compared: a 32-bit character matches only its own code.
  auto at = [text, limit](std::size_t i) -> u32 {
    return i < limit ? static_cast<u32>(static_cast<std::make_unsigned_t<C>>(text[i])) : 0u;
  };

  std::size_t i = 0;
  const bool negative = at(0) == '-';
  if (negative || at(0) == '+')
    ++i;

  // The integer digits, and beside them the leading significant digits for
  // texts whose value leaves the plain arithmetic's range.
  f64 integerValue = 0.0;
  std::size_t integerDigits = 0;
  u64 mantissa = 0;
  i64 mantissaExponent = 0;
  for (; isAsciiDigit(at(i)); ++i, ++integerDigits) {
    const u32 d = at(i) - '0';
    integerValue = integerValue * 10.0 + d;
    if (mantissa < kMantissaLimit)
      mantissa = mantissa * 10 + d;
    else
      ++mantissaExponent;
  }

  bool hasSeparator = false;
  f64 fraction = 0.0;
  std::size_t fractionDigits = 0;
  u64 fractionMantissa = mantissa;
  i64 fractionMantissaExponent = mantissaExponent;
  if (at(i) == '.' || at(i) == ',') {
    hasSeparator = true;
    for (++i; isAsciiDigit(at(i)); ++i, ++fractionDigits) {
      const u32 d = at(i) - '0';
      fraction = fraction * 10.0 + d;
      if (fractionMantissa < kMantissaLimit) {
        fractionMantissa = fractionMantissa * 10 + d;
        --fractionMantissaExponent;
      }
    }
  }
  const u32 afterFraction = at(i);

  bool hasExponent = false;
  bool exponentNegative = false;
  std::size_t exponentDigits = 0;
  i32 exponent = 0;
  if (at(i) == 'e' || at(i) == 'E') {
    hasExponent = true;
    ++i;
    if (at(i) == '-' || at(i) == '+')
      exponentNegative = at(i++) == '-';
    for (; isAsciiDigit(at(i)); ++i, ++exponentDigits) {
      const i32 d = static_cast<i32>(at(i) - '0');
      // Saturates: no text overflows the exponent.
      exponent = exponent > (INT32_MAX - d) / 10 ? INT32_MAX : exponent * 10 + d;
    }
  }

  if (ok != nullptr) {
    *ok = at(i) == 0 && (integerDigits > 0 || fractionDigits > 0) && (!hasSeparator || fractionDigits > 0) &&
          (!hasExponent || exponentDigits > 0);
  }

  // On failure the fraction counts only when its digits ran to the end or to the 'e'.
  const bool fractionCounts =
      fractionDigits > 0 && (afterFraction == 0 || afterFraction == 'e' || afterFraction == 'E');
  bool inRange = std::isfinite(integerValue);
  f64 value = integerValue;
  if (fractionCounts) {
    const f64 scale = std::pow(10.0, -static_cast<f64>(fractionDigits));
    inRange = inRange && std::isfinite(fraction) && scale >= DBL_MIN;
    value += fraction * scale;
  }
  if (exponent != 0) {
    const f64 power =
        std::pow(10.0, exponentNegative ? -static_cast<f64>(exponent) : static_cast<f64>(exponent));
    inRange = inRange && std::isfinite(power) && power >= DBL_MIN;
    value *= power;
  }
  if (!inRange) {
    const i64 signedExponent = exponentNegative ? -static_cast<i64>(exponent) : static_cast<i64>(exponent);
    value = fractionCounts ? scaleDecimal(fractionMantissa, fractionMantissaExponent + signedExponent)
                           : scaleDecimal(mantissa, mantissaExponent + signedExponent);
  }
  return negative ? -value : value;
}

// A formatFixed text of 1...20 decimals: at most 19 digits, padding to 20,
// the point, one integer '0' and the sign.
constexpr int kFixedBufferSize = 24;

} // namespace

f64 parseDoubleChars8(const char* text, bool* ok) noexcept {
  return parseDecimal(text, SIZE_MAX, ok);
}

f64 parseDoubleChars32(const u32* text, bool* ok) noexcept {
  return parseDecimal(text, SIZE_MAX, ok);
}

f64 parseDoubleText(const CString& text, bool* ok, i32 start, i32 count) noexcept {
  const i32 length = text.length();
  if (start < 0)
    start = 0;
  if (start > length)
    start = length;
  const i32 end = (count < 0 || count > length - start) ? length : start + count;
  const std::size_t limit = static_cast<std::size_t>(end - start);
  if (text.isWide())
    return parseDecimal(text.chars32() + start, limit, ok);
  return parseDecimal(reinterpret_cast<const char*>(text.chars8()) + start, limit, ok);
}

CString formatFixed(i64 value, i32 decimals) {
  if (decimals < 1 || decimals > 20) {
    CString result;
    formatFixed(result, value, decimals < 0 ? 0u : static_cast<u32>(decimals));
    return result;
  }
  // Written backwards from the last digit, then reversed.
  char buffer[kFixedBufferSize];
  int n = 0;
  // Magnitude taken unsigned, so the most negative value keeps all its digits.
  u64 magnitude = value < 0 ? 0u - static_cast<u64>(value) : static_cast<u64>(value);
  int digits = 0;
  do {
    buffer[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
    if (++digits == decimals)
      buffer[n++] = '.';
  } while (magnitude != 0);
  if (digits < decimals) {
    for (; digits < decimals; ++digits)
      buffer[n++] = '0';
    buffer[n++] = '.';
    buffer[n++] = '0';
  } else if (buffer[n - 1] == '.') {
    buffer[n++] = '0';
  }
  if (value < 0)
    buffer[n++] = '-';
  for (int a = 0, b = n - 1; a < b; ++a, --b) {
    const char c = buffer[a];
    buffer[a] = buffer[b];
    buffer[b] = c;
  }
  return CString(buffer, n);
}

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
