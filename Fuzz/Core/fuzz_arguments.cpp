// libFuzzer target for the command-line parser (CArguments::check) and the
// value conversion of every argument type (CArguments::parseArgValue).
//
// Byte 0 chooses the entry, the rest is its input:
//   even  a command line: the rest split at zero bytes into arguments (UTF-8),
//         checked against a tool with one required argument and an option of
//         every type
//   odd   byte 1 is a type (0 to 8, beyond the declared ones too), the rest a
//         value text
// Each must hold:
//   - an accepted command line leaves at most the one positional argument,
//     and every option reads back (given or default) without failing;
//   - a converted file or folder name has no '\' left, and a folder name that
//     is not empty ends in '/'.
// The usage text that -h prints goes to a null device.

#include "Core/System/CArguments.h"
#include "Core/CError.h"
#include "Core/CString.h"
#include "../FuzzCheck.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace kel;

using kel::fuzz::check;

void declareTool(CArguments& args) {
  args.setDescription(CString("Converts a sound file."));
  args.setDate(CString("Mar 14 2024"));
  args.addRequired(CString("input"), CArguments::kTypeFileName, CString("<input>: the file to read."));
  args.addOption('o', CString("output"), CArguments::kTypeFileNameOrEmpty, CString("-o <file>"), CString(""));
  args.addOption('v', CString("verbose"), CArguments::kTypeBool, CString("-v"), CString("false"));
  args.addOption('n', CString("count"), CArguments::kTypeInt, CString("-n <n>"), CString("4"));
  args.addOption('g', CString("gain"), CArguments::kTypeDouble, CString("-g <dB>"), CString("0"));
  args.addOption('d', CString("dir"), CArguments::kTypeFolderName, CString("-d <folder>"), CString(""));
  args.addOption('i', CString("ident"), CArguments::kTypeCIdentifier, CString("-i <name>"), CString("table"));
  args.addOption('x', CString("extra"), CArguments::kTypeInt, CString("-x <n>"), CString("0"));
  args.addSecondName(CString("extra"));
}

void checkCommandLine(const u8* data, std::size_t size) {
  std::vector<std::string> parts(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0)
      parts.emplace_back();
    else
      parts.back().push_back(static_cast<char>(data[i]));
  }
  std::vector<const char*> argv{"tool"};
  for (const std::string& part : parts)
    argv.push_back(part.c_str());
  CArguments args;
  declareTool(args);
  args.setCommandLine(static_cast<int>(argv.size()), argv.data());
  if (CError* error = args.check()) {
    destroyError(error);
    return;
  }
  // Options are taken out: what stays are the positional arguments, at most
  // the one declared.
  check(args.arguments().count() <= 1);
  for (const char* name : {"o", "output", "v", "n", "g", "d", "i", "x", "extra", "h"}) {
    const CString key(name);
    check(args.hasOption(key));
    check(args.optionText(key) != nullptr);
    (void)args.optionBool(key);
    (void)args.optionInt(key);
    (void)args.optionDouble(key);
  }
}

void checkValue(const u8* data, std::size_t size) {
  if (size == 0)
    return;
  const i32 type = data[0] % 9;
  CString text = CString::fromUTF8(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  CArgValue value{};
  if (CError* error = CArguments::parseArgValue(value, text, type, CString("value"), 1)) {
    destroyError(error);
    return;
  }
  if (type >= CArguments::kTypeFileName && type <= CArguments::kTypeFolderName) {
    for (i32 i = 0; i < text.length(); ++i)
      check(text.charAt(i) != '\\');
  }
  if (type == CArguments::kTypeFolderName)
    check(text.isEmpty() || text.charAt(text.length() - 1) == '/');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr;
  (void)quiet;
  if (size == 0 || size > (1u << 16))
    return 0;
  if (data[0] % 2 == 0)
    checkCommandLine(data + 1, size - 1);
  else
    checkValue(data + 1, size - 1);
  return 0;
}
