#pragma once
// CError: the error object every fallible operation returns (null = success).
//
// An error is a list of text lines: line 0 is the message with its arguments
// filled in (possibly empty), then one trace line per level of code that made
// or passed on the error ("Sources/Core/IO/CMemoryReader( 57 )" or
// "...( 57 ) // object.full.name"). Callers never inspect an error to decide
// what to do: they add their own trace line and return it at once.
//
// Call sequence:
//   failure detected    return KEL_ERROR("@kelstr_CClass_method_Id Text %1.", arg);
//   error from callee   KEL_TRY(callee());   // or: return KEL_TRACE(error);
//   top of the chain    CSystem::reportError(&error), logError + destroyError,
//                       or takeErrorText.
//
// Ownership: an error lives in a pool block and belongs to whoever holds the
// pointer; handing it on hands it over. It is destroyed exactly once, by
// destroyError, takeErrorText or CSystem::reportError.
//
// Threads: an error belongs to one thread at a time; any thread (the audio
// thread included) may make one. The pool is the only shared state touched,
// plus the log's lock when logging.
//
// Message keys: "@kelstr_<class>_<method>_<id> English text with %1...%9".
// The key only identifies the message in the sources; it is dropped when the
// message is formatted and never looked up.

#include "Core/CMemPool.h"
#include "Core/CSmallArray.h"
#include "Core/CString.h"
#include "Core/CStringList.h"
#include "Core/KelTypes.h"
#include "Core/SourcePath.h"

namespace kel {

class CError : public CKelMemAllocator {
public:
  CError() = default;
  CError(const CError&) = delete;
  CError& operator=(const CError&) = delete;

  CStringList& lines() noexcept { return lines_; }
  const CStringList& lines() const noexcept { return lines_; }

private:
  CStringList lines_;
};

// Makes a new error when error is null, appends the formatted message (unless
// message is empty) and then the trace line "path( line )" or
// "path( line ) // context". Pass emptyString for what you do not have.
// Never returns null.
[[nodiscard]] CError* traceError(CError* error, const CString& path, i32 line, const CString& context,
                                 const CString& message, const CString& a1 = emptyString,
                                 const CString& a2 = emptyString, const CString& a3 = emptyString,
                                 const CString& a4 = emptyString, const CString& a5 = emptyString);

// Fills placeholders: "%%" gives "%", "%1"..."%9" the argument when it exists;
// "%" with anything else gives nothing for both characters; a trailing "%" is
// dropped. A 32-bit character or argument makes the result 32-bit.
CString formatMessage(const CString& format, const CPtrArray<const CString>& args);

// Each line to the log, 32-bit lines narrowed to their low bytes, cut to 1023
// bytes. The error stays with the caller.
void logError(const CError* error);
// A newline, then every line as UTF-8 and a newline, to standard output. The
// error stays with the caller.
void printError(const CError* error);
// All lines, each followed by "\n". The error stays with the caller.
CString getErrorText(const CError* error);
// Empties text; with a null error returns false. Otherwise appends line 0 (or
// with all set, every line), each followed by "\n", destroys the error and
// returns true.
bool takeErrorText(CError* error, CString& text, bool all);
// Destroys the error and frees its block; null is allowed.
void destroyError(CError* error);
// For an error that does not stop the operation: logError, then
// destroyError; null is allowed and does nothing.
void logAndDestroyError(CError* error);

} // namespace kel

// A new error raised here: this file, this line, no context.
#define KEL_ERROR(message, ...)                                                                            \
  ::kel::traceError(nullptr, KEL_SOURCE_PATH, __LINE__, ::kel::emptyString, (message)__VA_OPT__(, ) __VA_ARGS__)
// A new error raised here, naming the object concerned (its full name).
#define KEL_ERROR_CTX(context, message, ...)                                                               \
  ::kel::traceError(nullptr, KEL_SOURCE_PATH, __LINE__, (context), (message)__VA_OPT__(, ) __VA_ARGS__)
// Appends this file and line to an error passed on and returns the same error.
#define KEL_TRACE(error) ::kel::traceError((error), KEL_SOURCE_PATH, __LINE__, ::kel::emptyString, ::kel::emptyString)
#define KEL_TRACE_CTX(error, context)                                                                      \
  ::kel::traceError((error), KEL_SOURCE_PATH, __LINE__, (context), ::kel::emptyString)
// Returns at once, with a trace line, when the expression gives an error.
// Variadic only so that template arguments with commas need no extra parentheses.
#define KEL_TRY(...)                                                                                       \
  do {                                                                                                     \
    if (::kel::CError* kelTryError_ = (__VA_ARGS__))                                                       \
      return KEL_TRACE(kelTryError_);                                                                      \
  } while (false)
