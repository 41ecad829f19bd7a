#include "Platform/CProcessSpawn.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace kel::posix {

namespace {

// Children started by spawnProgram and not yet reaped.
std::mutex& childMutex() {
  static std::mutex mutex;
  return mutex;
}
std::vector<pid_t>& children() {
  static std::vector<pid_t> list;
  return list;
}

int exitCodeOf(int status) noexcept {
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Spawns argv with attributes that give the child a clean signal state and
// with the file actions given; 0 or the errno value.
int spawnWith(const char* const* argv, const posix_spawn_file_actions_t* actions, pid_t& pid) noexcept {
  posix_spawnattr_t attributes;
  if (int error = posix_spawnattr_init(&attributes))
    return error;
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // posix_spawnp takes char* const[] for historical reasons and writes nothing.
  const int error = posix_spawnp(&pid, argv[0], actions, &attributes, const_cast<char* const*>(argv), environ);
  posix_spawnattr_destroy(&attributes);
  return error;
}

int waitRetrying(pid_t pid, int& status) noexcept {
  for (;;) {
    if (waitpid(pid, &status, 0) == pid)
      return 0;
    if (errno != EINTR)
      return errno;
  }
}

// Starts argv with standard input from /dev/null and standard output into a
// pipe; outputFd is the pipe's read end (close-on-exec). errorNumber, 0 when
// started; nothing is left open when not.
int spawnReading(const char* const* argv, pid_t& pid, int& outputFd) noexcept {
  pid = -1;
  outputFd = -1;
  if (argv == nullptr || argv[0] == nullptr)
    return EINVAL;
  int pipeEnds[2];
  if (pipe2(pipeEnds, O_CLOEXEC) != 0)
    return errno;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
  const int errorNumber = spawnWith(argv, &actions, pid);
  posix_spawn_file_actions_destroy(&actions);
  close(pipeEnds[1]);
  if (errorNumber != 0) {
    close(pipeEnds[0]);
    pid = -1;
    return errorNumber;
  }
  outputFd = pipeEnds[0];
  return 0;
}

} // namespace

bool spawnProgram(const char* const* argv, pid_t& pid, int& errorNumber) noexcept {
  reapEndedChildren();
  pid = -1;
  if (argv == nullptr || argv[0] == nullptr) {
    errorNumber = EINVAL;
    return false;
  }
  try {
    // Room first, so a started child is always recorded.
    const std::lock_guard<std::mutex> lock(childMutex());
    children().reserve(children().size() + 1);
    errorNumber = spawnWith(argv, nullptr, pid);
    if (errorNumber != 0)
      return false;
    children().push_back(pid);
    return true;
  } catch (...) {
    errorNumber = ENOMEM;
    return false;
  }
}

bool runProgram(const char* const* argv, std::string& output, int& exitStatus, int& errorNumber) {
  output.clear();
  exitStatus = -1;
  pid_t pid = -1;
  int outputFd = -1;
  errorNumber = spawnReading(argv, pid, outputFd);
  if (errorNumber != 0)
    return false;
  char block[4096];
  for (;;) {
    const ssize_t count = read(outputFd, block, sizeof(block));
    if (count > 0)
      output.append(block, static_cast<std::size_t>(count));
    else if (count == 0 || errno != EINTR)
      break;
  }
  close(outputFd);
  int status = 0;
  errorNumber = waitRetrying(pid, status);
  if (errorNumber != 0)
    return false;
  exitStatus = exitCodeOf(status);
  return true;
}

bool startProgramReading(const char* const* argv, pid_t& pid, int& outputFd, int& errorNumber) noexcept {
  errorNumber = spawnReading(argv, pid, outputFd);
  if (errorNumber == 0 && fcntl(outputFd, F_SETFL, O_NONBLOCK) != 0) {
    // A reader that could block the main thread is worse than no dialog.
    errorNumber = errno;
    stopProgramReading(pid, outputFd);
    pid = -1;
  }
  return errorNumber == 0;
}

bool tryReapChild(pid_t pid, int& exitStatus) noexcept {
  int status = 0;
  pid_t result = 0;
  do {
    result = waitpid(pid, &status, WNOHANG);
  } while (result < 0 && errno == EINTR);
  if (result == 0)
    return false;
  exitStatus = result == pid ? exitCodeOf(status) : -1;
  return true;
}

bool readAvailable(int& outputFd, std::string& output) {
  char block[4096];
  while (outputFd >= 0) {
    const ssize_t count = read(outputFd, block, sizeof(block));
    if (count > 0)
      output.append(block, static_cast<std::size_t>(count));
    else if (count < 0 && errno == EINTR)
      continue;
    else if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      return true;
    else
      closeProgramOutput(outputFd); // the end of the output, or a pipe that failed
  }
  return false;
}

void stopProgramReading(pid_t pid, int& outputFd) noexcept {
  closeProgramOutput(outputFd);
  if (pid <= 0)
    return;
  kill(pid, SIGKILL);
  int status = 0;
  waitRetrying(pid, status);
}

void closeProgramOutput(int& outputFd) noexcept {
  if (outputFd >= 0)
    close(outputFd);
  outputFd = -1;
}

void reapEndedChildren() noexcept {
  const std::lock_guard<std::mutex> lock(childMutex());
  std::vector<pid_t>& list = children();
  list.erase(std::remove_if(list.begin(), list.end(),
                            [](pid_t pid) {
                              int status = 0;
                              const pid_t result = waitpid(pid, &status, WNOHANG);
                              // Ended, or no longer ours to wait for (reaped elsewhere).
                              return result == pid || (result < 0 && errno == ECHILD);
                            }),
             list.end());
}

int waitForChild(pid_t pid) noexcept {
  {
    const std::lock_guard<std::mutex> lock(childMutex());
    std::vector<pid_t>& list = children();
    const auto found = std::find(list.begin(), list.end(), pid);
    if (found == list.end())
      return -1;
    list.erase(found);
  }
  int status = 0;
  if (waitRetrying(pid, status) != 0)
    return -1;
  return exitCodeOf(status);
}

} // namespace kel::posix
