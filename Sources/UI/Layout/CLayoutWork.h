#pragma once
// The process's note of layout work: a layout solver that gets work in a
// queue that was empty (a view invalidated, measured or moved) calls the
// hook, so a frame timer that rests while nothing changes wakes at the first
// change, whoever made it (the host, a posted call or input).
//
// Threads: user-interface thread only, like the solvers.

namespace kel {

using LayoutWorkHook = void (*)() noexcept;

// Installs the hook; null removes it.
void setLayoutWorkHook(LayoutWorkHook hook) noexcept;
// Calls the hook when one is installed (the solvers).
void noteLayoutWork() noexcept;

} // namespace kel
