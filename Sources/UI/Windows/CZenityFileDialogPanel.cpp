/*
 * Shows file dialogs by running the program zenity, one process for each request, and reading the
 * chosen paths from its output. show starts the process and lists it under the request's number; a
 * timer on the main loop then calls poll, which gathers output and passes the paths of each ended
 * process to CFileDialog::answer. One timer serves all listed processes: show adds it when there
 * is none, and poll removes it once the list is empty.
 */
#include "UI/Windows/CZenityFileDialogPanel.h"

#include "Core/CLog.h"
#include "Platform/CProcessSpawn.h"

#include <algorithm>
#include <cerrno>

namespace kel {

std::vector<std::string> CZenityFileDialogPanel::makeArguments(const CFileDialogOptions& options) {
  std::vector<std::string> arguments{"zenity", "--file-selection"};
  // Returns early, so a file name, file types or multiple selection have no effect when choosing a
  // folder.
  if (options.mode == CFileDialogOptions::kChooseFolder) {
    arguments.emplace_back("--directory");
    return arguments;
  }
  if (options.mode == CFileDialogOptions::kSaveFile) {
    arguments.emplace_back("--save");
    arguments.emplace_back("--confirm-overwrite");
  } else if (options.isMultipleSelection) {
    arguments.emplace_back("--multiple");
    // readChosen splits the output at newlines; with zenity's default separator "|" several paths
    // would arrive as one line.
    arguments.emplace_back("--separator=\n");
  }
  if (!options.fileName.isEmpty())
    arguments.push_back("--filename=" + options.fileName.toStdString());
  if (options.fileTypes.first() != nullptr) {
    std::string filter = "--file-filter=";
    // Only the keys are used, as extensions: png and wav give "--file-filter=*.png *.wav". The
    // test for '=' keeps the space away from the first pattern.
    for (auto* n = options.fileTypes.first(); n != nullptr; n = CTreeMap<CString, CString>::next(n)) {
      if (filter.back() != '=')
        filter += ' ';
      filter += "*." + n->key.toStdString();
    }
    arguments.push_back(filter);
  }
  return arguments;
}

CZenityFileDialogPanel::~CZenityFileDialogPanel() {
  for (CRunning& running : running_)
    posix::closeProgramOutput(running.outputFd);
}

CError* CZenityFileDialogPanel::show(i32 number, const CFileDialogOptions& options) {
  CMainLoop* loop = CMainLoop::getMain();
  if (loop == nullptr)
    return KEL_ERROR("@kelstr_CZenityFileDialogPanel_show_NoMainLoop No main loop to wait for the file dialog on.");
  const std::vector<std::string> arguments = makeArguments(options);
  std::vector<const char*> argv;
  // The pointers refer into arguments, which must stay unchanged until the program has been
  // started.
  for (const std::string& argument : arguments)
    argv.push_back(argument.c_str());
  argv.push_back(nullptr);

  CRunning running;
  running.number = number;
  int errorNumber = 0;
  if (!posix::startProgramReading(argv.data(), running.pid, running.outputFd, errorNumber)) {
    if (errorNumber == ENOENT)
      return KEL_ERROR("@kelstr_CZenityFileDialogPanel_show_NotInstalled The file dialog needs the program "
                       "zenity, which is not installed. Install it with the system's packages (on Debian and "
                       "Ubuntu: the package zenity).");
    return KEL_ERROR("@kelstr_CZenityFileDialogPanel_show_NotStarted The file dialog program zenity could not be "
                     "started (error %1).",
                     CString::fromInt(errorNumber));
  }
  // A timer of a loop that has gone went with it.
  if (timerLoop_ != loop)
    timerId_ = CMainLoop::kNoTimer;
  // Reached only once the program runs, so a failed start leaves no timer behind; a timer already
  // running for another dialog is shared.
  if (timerId_ == CMainLoop::kNoTimer) {
    if (CError* error = loop->addTimer(kPollSeconds, &pollCall, this, timerId_)) {
      // Nothing could ever read its answer.
      posix::stopProgramReading(running.pid, running.outputFd);
      return KEL_TRACE(error);
    }
    timerLoop_ = loop;
  }
  running_.push_back(std::move(running));
  return nullptr;
}

void CZenityFileDialogPanel::pollCall(void* context) {
  static_cast<CZenityFileDialogPanel*>(context)->poll();
}

void CZenityFileDialogPanel::poll() {
  struct CEnded {
    i32 number = 0;
    bool accepted = false;
    std::string output;
  };
  std::vector<CEnded> ended;
  // The index advances only when nothing was erased, since an erase moves the next entry to i.
  for (std::size_t i = 0; i < running_.size();) {
    CRunning& running = running_[i];
    int exitStatus = -1;
    // Its answer is whole only once it closed its output.
    if (!posix::readAvailable(running.outputFd, running.output) && posix::tryReapChild(running.pid, exitStatus)) {
      // Taken out before the erase, which ends the life of the entry running refers to. Any exit
      // status but 0 counts as not accepted.
      ended.push_back(CEnded{running.number, exitStatus == 0, std::move(running.output)});
      running_.erase(running_.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    ++i;
  }
  // Done before the answers go out: should an answer lead to another show, that call finds the
  // list and the timer settled and adds a new timer. For the same reason the answers have a loop
  // of their own, outside the walk over running_.
  if (running_.empty())
    stopTimer();
  for (const CEnded& end : ended) {
    // Stays empty for a dialog that was not accepted, which is answered all the same.
    CStringList chosen;
    if (end.accepted)
      readChosen(end.output, chosen);
    CFileDialog::answer(end.number, chosen);
  }
}

void CZenityFileDialogPanel::stopTimer() {
  // The timer is removed only from a loop that is still the main one; the id is forgotten in
  // either case.
  if (timerId_ != CMainLoop::kNoTimer && timerLoop_ == CMainLoop::getMain() && timerLoop_ != nullptr)
    timerLoop_->removeTimer(timerId_);
  timerId_ = CMainLoop::kNoTimer;
  timerLoop_ = nullptr;
}

void CZenityFileDialogPanel::readChosen(std::string_view output, CStringList& chosen) {
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string_view::npos)
      end = output.size();
    // The cap keeps the length within i32 for the casts below.
    const std::string_view line = output.substr(start, std::min<std::size_t>(end - start, 0x7FFFFFFE));
    // Passes the newline, or the end: for "/a\n/b" start goes 0, 3, 6, and 6 is beyond the size of
    // 5, which ends the loop.
    start = end + 1;
    if (line.empty())
      continue;
    CString path;
    // A path that is not valid UTF-8 is logged and left out; the other paths are still returned.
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
