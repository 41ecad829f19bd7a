#pragma once
// The raw monotonic clock: nanoseconds from an arbitrary fixed origin, not
// slewed by time adjustments, so differences of two readings are true elapsed
// hardware time. Callable from any thread, including the audio thread (the
// clock is read through the vDSO without a system call on x86-64 Linux).

#include "Core/KelTypes.h"

namespace kel {

u64 monotonicRawNanoseconds() noexcept;

} // namespace kel
