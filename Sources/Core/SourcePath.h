#pragma once
// Compile-time source path for trace lines.
//
// Trace lines name the calling file by its path inside the source tree without
// the extension ("Sources/Core/CMemoryReader"). The build maps the checkout
// folder out of __FILE__ (-fmacro-prefix-map), so only the extension is left to
// remove; that happens here at compile time, so a trace costs no string work
// beyond building the CString.
//
// Use KEL_SOURCE_PATH where a `const char*` path is wanted; it yields a pointer
// to a static array of the file that expands the macro.

#include <cstddef>

namespace kel {

template <std::size_t N>
struct CSourcePath {
  char text[N] = {};
};

// The file's path with the extension of its last element removed. Only a dot
// after the last '/' counts, so "Sources/Other/../Core/CInputStream.h" becomes
// "Sources/Other/../Core/CInputStream".
template <std::size_t N>
consteval CSourcePath<N> sourcePathWithoutExtension(const char (&file)[N]) {
  CSourcePath<N> result;
  std::size_t end = N - 1;
  for (std::size_t i = N - 1; i > 0; --i) {
    const char c = file[i - 1];
    if (c == '/')
      break;
    if (c == '.') {
      end = i - 1;
      break;
    }
  }
  for (std::size_t i = 0; i < end; ++i)
    result.text[i] = file[i];
  return result;
}

} // namespace kel

#define KEL_SOURCE_PATH                                                                                    \
  ([]() -> const char* {                                                                                   \
    static constexpr auto kelSourcePath_ = ::kel::sourcePathWithoutExtension(__FILE__);                   \
    return kelSourcePath_.text;                                                                            \
  }())
