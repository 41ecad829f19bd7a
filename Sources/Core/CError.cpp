#include "Core/CError.h"

#include "Core/CLog.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace kel {

namespace {

// Index of the blank that ends a message key, or -1. An 8-bit message is
// searched only up to its terminator, as C text would be.
i32 findKeyEnd(const CString& message) {
  const i32 n = message.length();
  for (i32 i = 1; i < n; ++i) {
    const u32 c = message.charAt(i);
    if (c == ' ')
      return i;
    if (c == 0 && !message.isWide())
      return -1;
  }
  return -1;
}

} // namespace

// A null error starts a new one, so the result must replace the caller's pointer.
CError* traceError(CError* error, const CString& path, i32 line, const CString& context, const CString& message,
                   const CString& a1, const CString& a2, const CString& a3, const CString& a4,
                   const CString& a5) {
  if (error == nullptr)
    error = new CError();
  CStringList& lines = error->lines();

  if (!message.isEmpty()) {
    // The array holds addresses of the parameters, which stay valid for this call only.
    CPtrArray<const CString> args;
    args.add(&a1);
    args.add(&a2);
    args.add(&a3);
    args.add(&a4);
    args.add(&a5);
    if (message.charAt(0) == '@') {
      // For "@k Text %1" the blank is at index 2, so the text starts at index 3. A key with no
      // blank after it is formatted whole, "@" included.
      const i32 blank = findKeyEnd(message);
      if (blank >= 0) {
        const CString text = message.mid(blank + 1);
        lines.add(formatMessage(text, args));
      } else {
        lines.add(formatMessage(message, args));
      }
    } else {
      lines.add(formatMessage(message, args));
    }
  } else if (lines.count() == 0) {
    // Line 0 is always the message line, even when there is no message.
    lines.addNew();
  }

  CString* trace = lines.addNew();
  trace->assign(path);
  trace->append("( ");
  trace->append(CString::fromInt(line));
  if (context.isEmpty()) {
    trace->append(" )");
  } else {
    trace->append(" ) // ");
    trace->append(context);
  }
  return error;
}

// Arguments are inserted as they are and not scanned again, so a "%" inside one survives. Only one
// digit is read: "%12" gives argument 1 followed by "2".
CString formatMessage(const CString& format, const CPtrArray<const CString>& args) {
  CString result;
  const i32 n = format.length();
  for (i32 i = 0; i < n; ++i) {
    const u32 c = format.charAt(i);
    if (c != '%') {
      result.appendCode(c);
      continue;
    }
    if (i + 1 >= n)
      break; // a trailing '%' ends the text
    const u32 next = format.charAt(++i);
    if (next == '%') {
      result.appendChar('%');
    } else if (next >= '1' && next <= '9') {
      const i32 index = static_cast<i32>(next - '1');
      // A placeholder without an argument vanishes; traceError passes five, so "%6" to "%9" give
      // nothing there.
      if (index < args.count() && args[index] != nullptr)
        result.append(*args[index]);
    }
    // Any other character after '%' is dropped with it.
  }
  return result;
}

void logError(const CError* error) {
  if (error == nullptr)
    return;
  const CStringList& lines = error->lines();
  for (i32 i = 0; i < lines.count(); ++i) {
    const CString& line = lines[i];
    // The log takes raw 8-bit text: 32-bit lines keep the low byte of each code.
    const CString narrow = line.isWide() ? CString::narrowCopy(line) : CString();
    // Both choices are named objects that outlive this reference, so the text is not copied again.
    const CString& text = line.isWide() ? narrow : line;
    char buffer[1024];
    // One byte is kept back for the terminator, which logMessage needs to find the end.
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(text.length()), sizeof(buffer) - 1);
    if (n > 0)
      std::memcpy(buffer, text.chars8(), n);
    buffer[n] = 0;
    logMessage(buffer, true);
  }
}

void printError(const CError* error) {
  if (error == nullptr)
    return;
  std::fputc('\n', stdout);
  const CStringList& lines = error->lines();
  for (i32 i = 0; i < lines.count(); ++i) {
    const std::string utf8 = lines[i].toStdString();
    std::fwrite(utf8.data(), 1, utf8.size(), stdout);
    std::fputc('\n', stdout);
  }
  std::fflush(stdout);
}

CString getErrorText(const CError* error) {
  CString text;
  if (error == nullptr)
    return text;
  const CStringList& lines = error->lines();
  for (i32 i = 0; i < lines.count(); ++i) {
    text.append(lines[i]);
    text.appendChar('\n');
  }
  return text;
}

bool takeErrorText(CError* error, CString& text, bool all) {
  // Cleared before the null check, so a false return also leaves no old text behind.
  text = emptyString;
  if (error == nullptr)
    return false;
  const CStringList& lines = error->lines();
  const i32 count = all ? lines.count() : std::min<i32>(lines.count(), 1);
  for (i32 i = 0; i < count; ++i) {
    text.append(lines[i]);
    text.appendChar('\n');
  }
  if (count == 0)
    text.appendChar('\n'); // an error always has a message line, even if empty
  destroyError(error);
  return true;
}

void destroyError(CError* error) {
  delete error;
}

void logAndDestroyError(CError* error) {
  if (error == nullptr)
    return;
  logError(error);
  destroyError(error);
}

} // namespace kel
