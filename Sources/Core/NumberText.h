#pragma once
// Number text: the framework's decimal-number reader, fixed-point writer and
// boolean reader, shared by every subsystem that turns text into values.
//
// Reader grammar (the whole text, nothing skipped): an optional '+' or '-';
// integer digits; optionally a separator ('.' or ',') followed by at least one
// fraction digit, in which case the integer digits may be missing ('.5');
// optionally, after at least one digit, 'e' or 'E', an optional sign and at
// least one exponent digit. So '12.', '1.e3', 'e3', '1e', ' 5', 'inf' and ''
// are no numbers. The value is correctly rounded (values beyond a double's
// range become infinite or zero). On failure the result is what was read
// before the stop (the fraction only when its digits ran to the end or to the
// 'e'); callers rely on the flag, not on that value.
// Threads: pure functions, any thread.

#include "Core/CString.h"
#include "Core/KelTypes.h"

namespace kel {

// Reads a NUL-terminated 8-bit text; ok tells whether the whole text was a number.
f64 parseDoubleChars8(const char* text, bool& ok);
// The same for NUL-terminated 32-bit characters.
f64 parseDoubleChars32(const u32* text, bool& ok);

// result = n / 10^decimals written with exactly `decimals` digits after '.',
// a '-' when n < 0 and at least one digit before the point:
// (-15, 2) -> "-0.15", (5, 3) -> "0.005". With 0 decimals the integer is
// written without a point. Decimals above 1000 count as 1000.
void formatFixed(CString& result, i64 n, u32 decimals);

// "0" and "false" give false, "1" and "true" give true (exactly, lower case);
// other text is read as a number (by the text's width) and gives true when
// its magnitude is at least 0.5. When that fails the result is def and ok is
// cleared; any success sets ok.
bool parseBoolText(const CString& text, bool def, bool& ok);

} // namespace kel
