#pragma once
// Number text: the framework's decimal-number reader, fixed-point writer,
// boolean reader and rounding rule, shared by every subsystem that turns text
// into values and back.
//
// Reader grammar (the whole text, nothing skipped): an optional '+' or '-';
// integer digits; optionally a separator ('.' or ',') followed by at least one
// fraction digit, in which case the integer digits may be missing ('.5');
// optionally, after at least one digit, 'e' or 'E', an optional sign and at
// least one exponent digit. So '12.', '1.e3', 'e3', '1e', ' 5', 'inf' and ''
// are no numbers. A 32-bit character matches only its own code.
//
// Reader arithmetic, so that every part of the program reads a text to the
// same double: the integer digits v = v * 10 + d from the left, the fraction
// digits likewise into an integer f over k digits, the exponent E into a
// 32-bit integer (saturating at 2147483647, so no text overflows it); the
// result is v + f * 10^-k, times 10^E (10^-E after '-'), negated after a
// leading '-'. That is not the correctly rounded reading ('0.3' gives
// 0.30000000000000004); every reader of the program agrees on it.
// Where that arithmetic would leave the range of normal doubles (hundreds of
// digits, exponents beyond 307) the value is taken from the leading 19
// significant digits and the total power of ten instead, so such texts give
// the nearby value, infinity or zero and never NaN.
//
// On failure the result is what was read before the stop: the signed integer
// part; the fraction only when its digits ran to the end or to the 'e'; times
// the power of ten of the exponent digits read so far ('1.5e2x' gives 150,
// '-' gives -0). Callers rely on the flag, not on that value.
//
// Neither the reader nor formatFixed allocates beyond the result string (a
// formatFixed text of up to 20 decimals fits a string's inline buffer), so
// both serve the audio thread.
// Threads: pure functions, any thread.

#include "Core/CString.h"
#include "Core/KelTypes.h"

#include <cmath>

namespace kel {

//==== reading decimal numbers
// Reads a NUL-terminated 8-bit text; *ok (ok may be null) tells whether the
// whole text was a number.
f64 parseDoubleChars8(const char* text, bool* ok) noexcept;
// The same for NUL-terminated 32-bit characters.
f64 parseDoubleChars32(const u32* text, bool* ok) noexcept;
inline f64 parseDoubleChars8(const char* text, bool& ok) noexcept {
  return parseDoubleChars8(text, &ok);
}
inline f64 parseDoubleChars32(const u32* text, bool& ok) noexcept {
  return parseDoubleChars32(text, &ok);
}

// The characters start ... start + count - 1 of a framework string (count -1:
// to the end; both clamped to the text), read by the routine of its width as
// if the text ended there. A zero character inside ends the text early, as it
// ends the NUL-terminated forms.
f64 parseDoubleText(const CString& text, bool* ok, i32 start = 0, i32 count = -1) noexcept;

//==== writing fixed-point numbers
// value / 10^decimals with exactly `decimals` digits after '.', a '-' when
// value < 0 and at least one digit before the point: (123, 2) -> "1.23",
// (5, 3) -> "0.005", (-12345, 2) -> "-123.45". The result is 8-bit text of at
// most 23 characters for decimals 1...20. decimals <= 0 writes the integer
// without a point; decimals above 1000 count as 1000.
CString formatFixed(i64 value, i32 decimals);
// The same into result (made 8-bit; its storage is reused).
void formatFixed(CString& result, i64 n, u32 decimals);

//==== booleans
// "0" and "false" give false, "1" and "true" give true (exactly, lower case);
// other text is read as a number (by the text's width) and gives true when
// its magnitude is at least 0.5. When that fails the result is def and ok is
// cleared; any success sets ok.
bool parseBoolText(const CString& text, bool def, bool& ok);

// The value of a hexadecimal digit ('0'-'9', 'a'-'f', 'A'-'F'), else -1.
inline i32 hexDigitValue(u32 c) noexcept {
  if (c >= '0' && c <= '9')
    return static_cast<i32>(c - '0');
  if (c >= 'a' && c <= 'f')
    return static_cast<i32>(c - 'a') + 10;
  if (c >= 'A' && c <= 'F')
    return static_cast<i32>(c - 'A') + 10;
  return -1;
}

//==== rounding
// Halves away from zero: floor(x + 0.5) for x >= 0, -floor(0.5 - x) below
// (2.5 -> 3, -2.5 -> -3). NaN stays NaN.
inline f64 roundAwayFromZero(f64 x) noexcept {
  return x >= 0.0 ? std::floor(x + 0.5) : -std::floor(0.5 - x);
}

} // namespace kel
