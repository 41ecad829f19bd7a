#include "UI/Windows/CZenityFileDialogPanel.h"

#include "Core/CLog.h"
#include "Platform/CProcessSpawn.h"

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
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string::npos)
      end = output.size();
    if (end > start)
      chosen.add(CString::fromUTF8(std::string_view(output).substr(start, end - start)));
    start = end + 1;
  }
  return chosen.count() > 0;
}

} // namespace kel
