#include "UI/Windows/CZenityFileDialogPanel.h"

#include "Core/CLog.h"
#include "Platform/CProcessSpawn.h"

#include <algorithm>

namespace kel {

std::vector<std::string> CZenityFileDialogPanel::makeArguments(const CFileDialogOptions& options) {
  std::vector<std::string> arguments{"zenity", "--file-selection"};
  if (options.mode == CFileDialogOptions::kChooseFolder) {
    arguments.emplace_back("--directory");
    return arguments;
  }
  if (options.mode == CFileDialogOptions::kSaveFile) {
    arguments.emplace_back("--save");
    arguments.emplace_back("--confirm-overwrite");
  } else if (options.isMultipleSelection) {
    arguments.emplace_back("--multiple");
    arguments.emplace_back("--separator=\n");
  }
  if (!options.fileName.isEmpty())
    arguments.push_back("--filename=" + options.fileName.toStdString());
  if (options.fileTypes.first() != nullptr) {
    std::string filter = "--file-filter=";
    for (auto* n = options.fileTypes.first(); n != nullptr; n = CTreeMap<CString, CString>::next(n)) {
      if (filter.back() != '=')
        filter += ' ';
      filter += "*." + n->key.toStdString();
    }
    arguments.push_back(filter);
  }
  return arguments;
}

bool CZenityFileDialogPanel::choose(const CFileDialogOptions& options, CStringList& chosen) {
  const std::vector<std::string> arguments = makeArguments(options);
  std::vector<const char*> argv;
  for (const std::string& argument : arguments)
    argv.push_back(argument.c_str());
  argv.push_back(nullptr);

  std::string output;
  int exitStatus = -1;
  int errorNumber = 0;
  if (!posix::runProgram(argv.data(), output, exitStatus, errorNumber)) {
    logMessage(("File dialog: zenity could not be started (error " + std::to_string(errorNumber) +
                "); the dialog is cancelled.")
                   .c_str(),
               true);
    return false;
  }
  if (exitStatus != 0)
    return false;
  readChosen(output, chosen);
  return chosen.count() > 0;
}

void CZenityFileDialogPanel::readChosen(std::string_view output, CStringList& chosen) {
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string_view::npos)
      end = output.size();
    const std::string_view line = output.substr(start, std::min<std::size_t>(end - start, 0x7FFFFFFE));
    start = end + 1;
    if (line.empty())
      continue;
    CString path;
    if (CError* error = path.assignUTF8BytesStrict(reinterpret_cast<const u8*>(line.data()),
                                                   static_cast<i32>(line.size()))) {
      // The trace names the path by its bytes, each one 8-bit character.
      logAndDestroyError(KEL_TRACE_CTX(error, CString(line.data(), static_cast<i32>(line.size()))));
      continue;
    }
    chosen.add(path);
  }
}

} // namespace kel
