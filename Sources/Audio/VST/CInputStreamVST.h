#pragma once
// The framework's stream interfaces over a host's IBStream, for the state
// calls: they live on the stack of one call and hold the host's stream for it.
// A host stream that delivers fewer bytes than asked, or fails, makes the
// read an error, so a short state never reaches the parsers.

#include "Core/IO/CInputStream.h"

#include "pluginterfaces/base/ibstream.h"

namespace kel {

class CInputStreamVST final : public CInputStream {
public:
  explicit CInputStreamVST(Steinberg::IBStream* stream) noexcept : stream_(stream) {}

  [[nodiscard]] CError* read(void* buffer, u32 count) override;
  // Whatever the host has, up to count; count receives what was read.
  [[nodiscard]] CError* readAvailable(void* buffer, u32& count) override;

private:
  Steinberg::IBStream* stream_;
};

} // namespace kel
