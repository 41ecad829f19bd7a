#pragma once
// CZenityFileDialogPanel: the file dialog's panel on the Linux desktop, the
// program "zenity" (its file selection), started without a command
// interpreter (Platform/CProcessSpawn.h), so no name or title can be read as
// a command. The main thread never waits for it: show starts the program and
// returns; a main-loop timer, installed while a program runs, reads its
// output without blocking and, once it has ended, answers the request
// (CFileDialog::answer) on that later turn of the loop. A host's window
// keeps drawing and taking input while the dialog is open.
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
// line. Any other status is a cancel (an empty answer). When zenity cannot
// be started (not installed, most often) show fails and nothing is answered.
// A path that is not UTF-8 could not be opened through a framework path: it
// is logged and left out.
//
// Ownership: the panel owns the pipes of its running programs and reaps
// them. Threads: main thread.

#include "Core/System/CMainLoop.h"
#include "UI/Windows/CFileDialog.h"

#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace kel {

class CZenityFileDialogPanel : public CFileDialogPanel {
public:
  // How often the running programs are looked at.
  static constexpr f64 kPollSeconds = 0.05;

  CZenityFileDialogPanel() = default;
  // Closes the pipes of programs still running; they are left to run.
  ~CZenityFileDialogPanel() override;

  // The program's arguments for options, its name first.
  static std::vector<std::string> makeArguments(const CFileDialogOptions& options);
  // Appends the paths of zenity's output (one per line, empty lines skipped,
  // paths that are not UTF-8 logged and skipped) to chosen.
  static void readChosen(std::string_view output, CStringList& chosen);

  // Programs started and not yet answered.
  i32 getRunningCount() const noexcept { return static_cast<i32>(running_.size()); }

  //==== overrides
  [[nodiscard]] CError* show(i32 number, const CFileDialogOptions& options) override;

private:
  struct CRunning {
    i32 number = 0;
    pid_t pid = -1;
    int outputFd = -1; // -1 once the program closed its output
    std::string output;
  };

  static void pollCall(void* context);
  // Reads what the programs wrote and answers those that have ended.
  void poll();
  void stopTimer();

  std::vector<CRunning> running_;
  // The timer runs on the loop that was the main loop when it was made.
  CMainLoop* timerLoop_ = nullptr;
  u32 timerId_ = CMainLoop::kNoTimer;
};

} // namespace kel
