#pragma once
// CPosStream: a stream with a position and a size (64-bit), and the two
// combined bases CPosInputStream and CPosOutputStream.
//
// CPosStream is a virtual base so that a class with both a stream base and a
// file base deriving from CPosStream holds one position. The owner destroys
// the stream; streams are used by the thread that built them.

#include "Core/CError.h"
#include "Core/IO/CInputStream.h"
#include "Core/IO/COutputStream.h"
#include "Core/KelTypes.h"

namespace kel {

class CPosStream {
public:
  virtual ~CPosStream() = default;

  [[nodiscard]] virtual CError* getPosition(u64& position) = 0;
  [[nodiscard]] virtual CError* setPosition(i64 position) = 0;
  [[nodiscard]] virtual CError* getSize(u64& size) = 0;

  // The 64-bit position or size as u32; fails at 0x80000000 (2 GB) or more
  // and then leaves the result untouched.
  [[nodiscard]] CError* getPositionInt(u32& position);
  [[nodiscard]] CError* getSizeInt(u32& size);
};

class CPosInputStream : public CInputStream, public virtual CPosStream {
public:
  // Uses the position and size: known when at least count bytes remain. When
  // fewer remain, or position or size cannot be had, the caller reads in
  // bounded steps and meets the stream's own end-of-data error.
  [[nodiscard]] CError* checkRemaining(u64 count, bool& known) override;
};

class CPosOutputStream : public COutputStream, public virtual CPosStream {};

} // namespace kel
