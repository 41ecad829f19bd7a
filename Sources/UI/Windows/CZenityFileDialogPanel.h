#pragma once
// CZenityFileDialogPanel: the file dialog's panel on the Linux desktop, the
// program "zenity" (its file selection), started without a command
// interpreter (Platform/CProcessSpawn.h) and waited for: the panel is modal on
// the main thread as the dialog expects.
//
// Arguments: "--file-selection", then "--save" and "--confirm-overwrite"
// (mode 1) or "--directory" (mode 2); "--multiple" with a line-feed
// separator (mode 0 with multiple selection); "--filename=" and the proposed
// name (modes 0 and 1, when not empty); "--file-filter=" and the allowed
// extensions as "*.ext" patterns joined by blanks, in key order (modes 0 and
// 1, when there are any). Text goes out and comes back as UTF-8, so every
// character, those above U+FFFF too, arrives whole.
//
// The user's choice: exit status 0 and the paths on standard output, one per
// line. Any other status is a cancel. When zenity cannot be started the
// dialog is cancelled and a log line says why. A path that is not UTF-8 could
// not be opened through a framework path: it is logged and left out.
//
// Threads: main thread.

#include "UI/Windows/CFileDialog.h"

#include <string>
#include <string_view>
#include <vector>

namespace kel {

class CZenityFileDialogPanel : public CFileDialogPanel {
public:
  // The program's arguments for options, its name first.
  static std::vector<std::string> makeArguments(const CFileDialogOptions& options);
  // Appends the paths of zenity's output (one per line, empty lines skipped,
  // paths that are not UTF-8 logged and skipped) to chosen.
  static void readChosen(std::string_view output, CStringList& chosen);

  //==== overrides
  bool choose(const CFileDialogOptions& options, CStringList& chosen) override;
};

} // namespace kel
