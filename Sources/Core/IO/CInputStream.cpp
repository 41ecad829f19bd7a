/*
 * Builds strings, blocks, skips and extended floats on the single pure virtual read, so a concrete
 * stream has to supply little more than that. Reading a block or fixed string first lets
 * checkRemaining refuse a count the stream knows to be too large, then reads everything at once if
 * the stream vouched for it, or grows the buffer as bytes arrive. The checkRemaining here answers
 * unknown, which selects the stepwise path; a stream that can tell overrides it.
 */
#include "Core/IO/CInputStream.h"

#include "Core/CByteBuffer.h"
#include "Core/CMemPool.h"
#include "Core/CString.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace kel {

namespace {

constexpr i32 kSkipChunk = 32768;
constexpr i32 kStackScratch = 64;
constexpr i32 kMaxStringBytes = 61440;
// Step for reading a block whose count the stream cannot vouch for: the buffer
// grows only as bytes actually arrive, so a lying count costs at most one step
// beyond the real data.
constexpr u32 kUncheckedStep = 65536;

// Scratch memory on the stack for small sizes, else a pool block.
class CScratch {
public:
  explicit CScratch(std::size_t size) : data_(size <= sizeof(local_) ? local_ : static_cast<u8*>(memPoolAlloc(size))) {}
  ~CScratch() {
    // data_ points either at local_ or at a pool block, and this comparison is the only record of
    // which. A copied object would break it, hence the deleted copy operations.
    if (data_ != local_)
      memPoolFree(data_);
  }
  CScratch(const CScratch&) = delete;
  CScratch& operator=(const CScratch&) = delete;

  u8* data() noexcept { return data_; }

private:
  u8 local_[kStackScratch] = {};
  u8* data_ = nullptr;
};

} // namespace

const u8* CInputStream::getMemoryPointer() {
  return nullptr;
}

CError* CInputStream::skip(i32 count) {
  if (count < 1)
    return nullptr;
  // One buffer serves all steps: skipping 70000 bytes reads 32768, 32768 and 4464 into the same
  // memory.
  const i32 chunk = std::min(count, kSkipChunk);
  CScratch scratch(static_cast<std::size_t>(chunk));
  i32 remaining = count;
  while (remaining > 0) {
    const i32 step = std::min(remaining, chunk);
    KEL_TRY(read(scratch.data(), static_cast<u32>(step)));
    remaining -= step;
  }
  return nullptr;
}

CError* CInputStream::readAvailable(void* buffer, u32& count) {
  // With fewer than count bytes left this fails instead of returning a short count, so a caller
  // that reads until count is 0 needs a stream that overrides it.
  KEL_TRY(read(buffer, count));
  return nullptr;
}

CError* CInputStream::checkRemaining(u64 /*count*/, bool& known) {
  known = false;
  return nullptr;
}

CError* CInputStream::readString(CString& text) {
  text = emptyString;
  u32 stored = 0;
  KEL_TRY(readLE(stored));
  // Both tests below use the signed value: 0xFFFFFFFF becomes -1, passes the upper limit and ends
  // as an empty string with only the four count bytes consumed.
  const i32 count = static_cast<i32>(stored);
  if (count > kMaxStringBytes)
    return KEL_ERROR("@kelstr_CInputStream_readString_StringDataTooLong String length %1 too long in readString().",
                     CString::fromInt(count));
  if (count < 1)
    return nullptr;
  bool known = false;
  // Called for its early error alone; known can be ignored because the limit above already bounds
  // the allocation.
  KEL_TRY(checkRemaining(static_cast<u64>(count), known));
  CScratch scratch(static_cast<std::size_t>(count));
  KEL_TRY(read(scratch.data(), static_cast<u32>(count)));
  text.assignUTF8Bytes(scratch.data(), count);
  return nullptr;
}

CError* CInputStream::readFixedString(u32 count, CString& text) {
  text = emptyString;
  if (count == 0)
    return nullptr;
  // A string's length is an i32; larger counts cannot be held, whatever the stream holds.
  if (count > static_cast<u32>(std::numeric_limits<i32>::max() - 16))
    return KEL_ERROR("@kelstr_CInputStream_readFixedString_StringDataTooLong String length %1 too long in "
                     "readFixedString().",
                     CString::fromInt64(count));
  bool known = false;
  KEL_TRY(checkRemaining(count, known));
  u32 done = 0;
  while (done < count) {
    // When known is set, one step covers the whole count and the loop runs once.
    const u32 step = known ? count : std::min(count - done, std::max(done, kUncheckedStep));
    u8* chars = static_cast<u8*>(text.setLength(static_cast<i32>(done + step), true));
    if (CError* error = read(chars + done, step)) {
      text = emptyString;
      return KEL_TRACE(error);
    }
    done += step;
  }
  const u8* chars = text.chars8();
  // All count bytes have been consumed whatever the text's length, so the stream stands after the
  // field. Without a NUL the whole field is kept.
  i32 length = 0;
  while (length < static_cast<i32>(count) && chars[length] != 0)
    ++length;
  text.setLength(length, true);
  return nullptr;
}

CError* CInputStream::readBlock(CByteBuffer& bytes) {
  u32 count = 0;
  KEL_TRY(readLE(count));
  bool known = false;
  KEL_TRY(checkRemaining(count, known));
  CByteBuffer block;
  if (known) {
    block.allocate(count);
    if (count > 0)
      KEL_TRY(read(block.data(), count));
  } else {
    u32 done = 0;
    while (done < count) {
      // Each step may be as large as what has already arrived, which keeps the number of resizes
      // low: 200000 bytes come in steps of 65536, 65536 and 68928. The sum done + step cannot
      // overflow, since it never exceeds count.
      const u32 step = std::min(count - done, std::max(done, kUncheckedStep));
      block.resize(done + step);
      KEL_TRY(read(block.data() + done, step));
      done += step;
    }
  }
  bytes = std::move(block);
  return nullptr;
}

CError* CInputStream::skipBlock() {
  u32 count = 0;
  KEL_TRY(readLE(count));
  // skip takes a signed count; a count with its top bit set is skipped in two
  // steps rather than read as negative and passed over.
  constexpr u32 kMaxStep = static_cast<u32>(std::numeric_limits<i32>::max());
  // A count of 0x80000000 is passed over in steps of 2147483647 and 1.
  while (count > 0) {
    const u32 step = std::min(count, kMaxStep);
    KEL_TRY(skip(static_cast<i32>(step)));
    count -= step;
  }
  return nullptr;
}

CError* CInputStream::readExtended80BE(f64& value) {
  u8 bytes[10];
  KEL_TRY(read(bytes, sizeof(bytes)));
  const bool negative = (bytes[0] & 0x80) != 0;
  const i32 exponent = ((bytes[0] & 0x7F) << 8) | bytes[1];
  u64 mantissa = 0;
  for (int i = 2; i < 10; ++i)
    mantissa = (mantissa << 8) | bytes[i];

  // The mantissa's integer bit is bit 63, so 63 comes off the exponent along with the bias. 44100
  // is stored with exponent 16398 and mantissa 0xAC44 shifted left by 48: 16398 - 16383 - 63 is
  // -48, which gives 44100 back. The largest exponent gives infinity whatever the mantissa holds.
  f64 result = 0.0;
  if (exponent == 0x7FFF)
    result = std::numeric_limits<f64>::infinity();
  else if (exponent != 0 || mantissa != 0)
    result = std::ldexp(static_cast<f64>(mantissa), exponent - 16383 - 63);
  value = negative ? -result : result;
  return nullptr;
}

} // namespace kel
