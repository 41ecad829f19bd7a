#pragma once
// Compile-time source path for trace lines.
//
// Trace lines name the calling file by its path inside the source tree without
// the extension ("Sources/Core/IO/CMemoryReader"). The build maps the checkout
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
// "Sources/Other/../Core/CInputStream". Leading "./" and "../" elements are
// dropped too: a compiler cache that shares objects between checkouts hands
// the compiler paths relative to the build folder ("../../Sources/..."), and
// does not count the prefix mapping among what makes two compiles differ.
template <std::size_t N>
consteval CSourcePath<N> sourcePathWithoutExtension(const char (&file)[N]) {
  CSourcePath<N> result;
  std::size_t begin = 0;
  for (;;) {
    if (begin + 2 < N && file[begin] == '.' && file[begin + 1] == '/')
      begin += 2;
    else if (begin + 3 < N && file[begin] == '.' && file[begin + 1] == '.' && file[begin + 2] == '/')
      begin += 3;
    else
      break;
  }
  std::size_t end = N - 1;
  for (std::size_t i = N - 1; i > begin; --i) {
    const char c = file[i - 1];
    if (c == '/')
      break;
    if (c == '.') {
      end = i - 1;
      break;
    }
  }
  for (std::size_t i = begin; i < end; ++i)
    result.text[i - begin] = file[i];
  return result;
}

} // namespace kel

#define KEL_SOURCE_PATH                                                                                    \
  ([]() -> const char* {                                                                                   \
    static constexpr auto kelSourcePath_ = ::kel::sourcePathWithoutExtension(__FILE__);                   \
    return kelSourcePath_.text;                                                                            \
  }())
