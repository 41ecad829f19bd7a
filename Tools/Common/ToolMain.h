#pragma once
// The command line every file-to-file build-time tool shares:
//
//   <tool> <source> <output>
//
// run reads the source and writes the output (replacing it in one step, so a
// failed run leaves the previous output or none). On failure only the error's
// message line goes to standard error: it says what and where
// ("file:line:column: text"); the trace lines below it only help when the
// tool itself is being debugged. The exit status is 0 on success, 1 on any
// failure.

#include "Core/CError.h"
#include "Core/CString.h"

#include <cstdio>
#include <string>

namespace kel {

using ToolRun = CError* (*)(const CString& source, const CString& output);

inline int runToolMain(int argc, char** argv, const char* usage, ToolRun run) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s\n", usage);
    return 1;
  }
  CError* error = run(CString::fromUTF8(argv[1]), CString::fromUTF8(argv[2]));
  if (error == nullptr)
    return 0;
  const std::string message = error->lines().count() > 0 ? error->lines()[0].toStdString() : std::string();
  std::fprintf(stderr, "%s\n", message.c_str());
  destroyError(error);
  return 1;
}

} // namespace kel
