#pragma once
// The framework's output stream over a host's IBStream (see CInputStreamVST):
// a host stream that takes fewer bytes than given, or fails, makes the write
// an error, so a truncated state is never reported as saved.

#include "Core/IO/COutputStream.h"

#include "pluginterfaces/base/ibstream.h"

namespace kel {

class COutputStreamVST final : public COutputStream {
public:
  explicit COutputStreamVST(Steinberg::IBStream* stream) noexcept : stream_(stream) {}

  [[nodiscard]] CError* write(const void* bytes, u32 count) override;

private:
  Steinberg::IBStream* stream_;
};

} // namespace kel
