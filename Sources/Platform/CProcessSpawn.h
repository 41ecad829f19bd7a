#pragma once
// Starting other programs: posix_spawnp with an argument vector, never a
// command interpreter, so no argument text is ever read as a command (blanks,
// quotes, ";", "$()" and the like reach the program unchanged). The program is
// looked up on PATH.
//
// Call sequence:
//   spawnProgram(argv, pid, errorNumber)      starts and returns at once; the
//                                             child is reaped later by
//                                             reapEndedChildren (each
//                                             spawnProgram calls it) or
//                                             waitForChild
//   runProgram(argv, output, status, errno)   starts, collects the standard
//                                             output and waits for the end
//   startProgramReading(argv, pid, fd, errno) starts with the standard output
//                                             into a pipe and returns at once;
//                                             the caller reads fd (it never
//                                             blocks), closes it and polls
//                                             tryReapChild until the end
//
// The child gets the process's environment, an empty signal mask and default
// signal handling; descriptors opened close-on-exec stay behind.
//
// Threads: any thread; the list of children not yet reaped has its own mutex.

#include <string>
#include <sys/types.h>

namespace kel::posix {

// argv: the program name first (looked up on PATH), then its arguments, then
// null. True with the child's process id, or false with errorNumber (also
// when the program cannot be found or run).
bool spawnProgram(const char* const* argv, pid_t& pid, int& errorNumber) noexcept;

// Runs argv as spawnProgram does, with standard input from /dev/null and
// standard output into output, and waits for it. exitStatus is the program's
// exit code, or -1 when a signal ended it. False with errorNumber when the
// program could not be started or waited for.
bool runProgram(const char* const* argv, std::string& output, int& exitStatus, int& errorNumber);

// Runs argv as spawnProgram does, with standard input from /dev/null and
// standard output into a pipe, and returns without waiting. outputFd is the
// pipe's read end (non-blocking, close-on-exec), the caller's to read and
// close; the child is the caller's to reap (tryReapChild). False with
// errorNumber, and nothing left open, when the program could not be started.
bool startProgramReading(const char* const* argv, pid_t& pid, int& outputFd, int& errorNumber) noexcept;

// Whether child pid of startProgramReading has ended, without waiting: true
// with its exit code (-1 when a signal ended it or it cannot be waited for),
// false while it runs.
bool tryReapChild(pid_t pid, int& exitStatus) noexcept;

// Appends what the pipe of startProgramReading holds now to output, without
// waiting. True while the pipe stays open; false once the program has closed
// it (or reading failed), after which outputFd is closed and -1.
bool readAvailable(int& outputFd, std::string& output);

// Ends a child of startProgramReading that nothing will read: its pipe is
// closed (when open) and the child killed and reaped.
void stopProgramReading(pid_t pid, int& outputFd) noexcept;

// Closes the read end of a pipe of startProgramReading, leaving its program
// to run (it is reaped with the process's other ended children).
void closeProgramOutput(int& outputFd) noexcept;

// Reaps the children of spawnProgram that have ended, without waiting.
void reapEndedChildren() noexcept;

// Waits for a child of spawnProgram to end; its exit code, or -1 when a
// signal ended it or it is not such a child.
int waitForChild(pid_t pid) noexcept;

} // namespace kel::posix
