/*
 * Runs zlib between a caller and another byte stream: one class inflates what it reads from a
 * source, the other deflates what it is given into a target. Each has one fixed buffer on the
 * compressed side, while the caller's memory serves directly as the uncompressed side. A non-null
 * source_ or target_ marks a stream as open and tells close whether there is zlib state to
 * release. Compressed output is complete only after close, which writes the stream's tail.
 */
#include "Core/IO/CZipStream.h"

#include "Core/CString.h"

#include <algorithm>
#include <cstddef>

namespace kel {

namespace {

// zlib compares only the major digit of the version it is handed (and the size
// of the stream record), so the version the stored records were first written
// with serves every 1.x library.
constexpr const char* kZlibVersion = "1.2.11";

// With a 32-bit uInt and a 64-bit size_t, the largest product, (2^32 - 1) squared, is below 2^64,
// so the multiplication in zlibAlloc cannot wrap to a small block.
static_assert(sizeof(std::size_t) >= 2 * sizeof(uInt),
              "items * size of an allocation request must not overflow");

} // namespace

//==== CZipStream

CZipStream::CZipStream() noexcept {
  setPoolCallbacks();
}

voidpf CZipStream::zlibAlloc(voidpf /*opaque*/, uInt items, uInt size) {
  return memPoolAlloc(static_cast<std::size_t>(items) * static_cast<std::size_t>(size));
}

void CZipStream::zlibFree(voidpf /*opaque*/, voidpf block) {
  if (block != nullptr)
    memPoolFree(block);
}

// Has to run before inflateInit_ or deflateInit_, because zlib allocates its state through these
// pointers during initialisation.
void CZipStream::setPoolCallbacks() noexcept {
  stream_.zalloc = &CZipStream::zlibAlloc;
  stream_.zfree = &CZipStream::zlibFree;
  stream_.opaque = nullptr;
}

CString CZipStream::zlibMessage() const {
  return stream_.msg != nullptr ? CString(stream_.msg) : emptyString;
}

//==== CInputZipStream

CInputZipStream::CInputZipStream() {
  buffer_.allocate(kBufferBytes);
}

CInputZipStream::~CInputZipStream() {
  if (CError* error = close()) {
    logAndDestroyError(error);
  }
}

// Call only when avail_in is 0, since the buffer is overwritten from its start. A count of 0 is no
// error here; inflateInto turns it into one if more data is needed.
CError* CInputZipStream::refill(u32& count) {
  z_stream& zs = zlibStream();
  count = kBufferBytes;
  KEL_TRY(source_->readAvailable(buffer_.data(), count));
  count = std::min(count, kBufferBytes);
  zs.next_in = buffer_.data();
  zs.avail_in = count;
  return nullptr;
}

CError* CInputZipStream::open(CInputStream& source) {
  KEL_TRY(close());
  z_stream& zs = zlibStream();
  setPoolCallbacks();
  zs.next_in = nullptr;
  zs.avail_in = 0;
  zs.next_out = nullptr;
  zs.avail_out = 0;
  ended_ = false;
  source_ = &source;

  u32 count = 0;
  if (CError* error = refill(count)) {
    // No zlib state exists yet, so source_ is cleared to keep close from calling inflateEnd on it.
    source_ = nullptr;
    return KEL_TRACE(error);
  }
  const int result = inflateInit_(&zs, kZlibVersion, static_cast<int>(sizeof(z_stream)));
  if (result != Z_OK) {
    source_ = nullptr;
    return KEL_ERROR("@kelstr_CInputZipStream_open_inflateInit zlib inflateInit error %1 (%2).",
                     CString::fromInt(result), zlibMessage());
  }
  return nullptr;
}

// Clearing source_ first makes a second close do nothing, even after a failure. Bytes read ahead
// into buffer_ are not given back, so the source may stand beyond the end of the compressed data.
CError* CInputZipStream::close() {
  if (source_ == nullptr)
    return nullptr;
  source_ = nullptr;
  z_stream& zs = zlibStream();
  zs.next_in = nullptr;
  zs.avail_in = 0;
  const int result = inflateEnd(&zs);
  if (result != Z_OK)
    return KEL_ERROR("@kelstr_CInputZipStream_close_inflateEnd zlib inflateEnd error %1 (%2).",
                     CString::fromInt(result), zlibMessage());
  return nullptr;
}

CError* CInputZipStream::inflateInto(void* buffer, u32 count, u32& produced) {
  z_stream& zs = zlibStream();
  produced = 0;
  zs.next_out = static_cast<Bytef*>(buffer);
  zs.avail_out = count;
  // Each inflate call has both input and output room, so a result other than Z_OK or Z_STREAM_END
  // is a real error. The loop ends short of count only at the stream's end: with 60 bytes left and
  // count 100, avail_out stops at 40 and produced is 60.
  while (zs.avail_out > 0 && !ended_) {
    if (zs.avail_in == 0) {
      u32 got = 0;
      KEL_TRY(refill(got));
      if (got == 0)
        return KEL_ERROR("@kelstr_CInputZipStream_read_EOF Premature end of file.");
    }
    const int result = inflate(&zs, Z_SYNC_FLUSH);
    if (result == Z_STREAM_END)
      ended_ = true;
    else if (result != Z_OK)
      return KEL_ERROR("@kelstr_CInputZipStream_read_inflate zlib inflate error %1 (%2).",
                       CString::fromInt(result), zlibMessage());
  }
  produced = count - zs.avail_out;
  // The caller's buffer is not zlib's to keep.
  zs.next_out = nullptr;
  zs.avail_out = 0;
  return nullptr;
}

CError* CInputZipStream::read(void* buffer, u32 count) {
  if (source_ == nullptr)
    return KEL_ERROR("@kelstr_CInputZipStream_read_NoStream Input stream not specified.");
  u32 produced = 0;
  KEL_TRY(inflateInto(buffer, count, produced));
  if (produced < count)
    return KEL_ERROR("@kelstr_CInputZipStream_read_EOF Premature end of file.");
  return nullptr;
}

// Tries to inflate one more byte. This also drives zlib through the trailer and its checksum,
// which a read of the exact length may not reach. If a byte does come, it is consumed and lost to
// later reads.
CError* CInputZipStream::checkEnd(bool& ended) {
  ended = false;
  if (source_ == nullptr)
    return KEL_ERROR("@kelstr_CInputZipStream_read_NoStream Input stream not specified.");
  u8 extra = 0;
  u32 produced = 0;
  KEL_TRY(inflateInto(&extra, 1, produced));
  ended = produced == 0;
  return nullptr;
}

//==== COutputZipStream

COutputZipStream::COutputZipStream() {
  buffer_.allocate(kBufferBytes);
}

// Closing still writes compressed data, so the target must outlive this object unless close was
// called before.
COutputZipStream::~COutputZipStream() {
  if (CError* error = close()) {
    logAndDestroyError(error);
  }
}

CError* COutputZipStream::open(COutputStream& target, i32 level) {
  KEL_TRY(close());
  z_stream& zs = zlibStream();
  setPoolCallbacks();
  zs.next_in = nullptr;
  zs.avail_in = 0;
  const int result = deflateInit_(&zs, level, kZlibVersion, static_cast<int>(sizeof(z_stream)));
  if (result != Z_OK)
    return KEL_ERROR("@kelstr_COutputZipStream_open_deflateInit zlib deflateInit error %1 (%2).",
                     CString::fromInt(result), zlibMessage());
  // Set only after deflateInit_ succeeded, so close never finishes a stream that was not set up.
  target_ = &target;
  zs.next_out = buffer_.data();
  zs.avail_out = kBufferBytes;
  return nullptr;
}

// Takes the target as a parameter because close has already cleared target_. The buffer is marked
// empty before the write, so its bytes are not offered again if the target fails.
CError* COutputZipStream::flushBuffer(COutputStream& target) {
  z_stream& zs = zlibStream();
  const u32 filled = kBufferBytes - zs.avail_out;
  zs.next_out = buffer_.data();
  zs.avail_out = kBufferBytes;
  if (filled > 0)
    KEL_TRY(target.write(buffer_.data(), filled));
  return nullptr;
}

CError* COutputZipStream::write(const void* bytes, u32 count) {
  if (target_ == nullptr)
    return KEL_ERROR("@kelstr_COutputZipStream_write_NoStream Output stream not specified.");
  z_stream& zs = zlibStream();
  // zlib only reads through next_in; its declaration lacks the const.
  zs.next_in = const_cast<Bytef*>(static_cast<const Bytef*>(bytes));
  zs.avail_in = count;
  CError* error = nullptr;
  // A full buffer is emptied at once, so deflate starts each round with output room. Output that
  // does not fill the buffer waits for a later write or close.
  while (zs.avail_in > 0) {
    const int result = deflate(&zs, Z_NO_FLUSH);
    if (result != Z_OK) {
      error = KEL_ERROR("@kelstr_COutputZipStream_write_deflate zlib deflate error %1 (%2).",
                        CString::fromInt(result), zlibMessage());
      break;
    }
    if (zs.avail_out == 0) {
      if (CError* targetError = flushBuffer(*target_)) {
        error = KEL_TRACE(targetError);
        break;
      }
    }
  }
  // Whatever happened, zlib must not keep the caller's bytes: a later close
  // would otherwise read them after they are gone.
  zs.next_in = nullptr;
  zs.avail_in = 0;
  return error;
}

CError* COutputZipStream::close() {
  if (target_ == nullptr)
    return nullptr;
  COutputStream& target = *target_;
  target_ = nullptr;
  z_stream& zs = zlibStream();
  zs.next_in = nullptr;
  zs.avail_in = 0;
  // Z_OK here means that the buffer filled up before the stream was finished, so it is emptied and
  // deflate called again. After Z_STREAM_END the last, usually partial, buffer is written below.
  for (;;) {
    const int result = deflate(&zs, Z_FINISH);
    if (result == Z_STREAM_END)
      break;
    if (result != Z_OK) {
      CError* error = KEL_ERROR("@kelstr_COutputZipStream_close_deflate zlib deflate error %1 (%2).",
                                CString::fromInt(result), zlibMessage());
      // The working memory is released on every path, or a failed close would leak it.
      (void)deflateEnd(&zs);
      return error;
    }
    if (zs.avail_out == 0) {
      if (CError* error = flushBuffer(target)) {
        (void)deflateEnd(&zs);
        return KEL_TRACE(error);
      }
    }
  }
  if (CError* error = flushBuffer(target)) {
    (void)deflateEnd(&zs);
    return KEL_TRACE(error);
  }
  const int result = deflateEnd(&zs);
  if (result != Z_OK)
    return KEL_ERROR("@kelstr_COutputZipStream_close_deflateEnd zlib deflateEnd error %1 (%2).",
                     CString::fromInt(result), zlibMessage());
  return nullptr;
}

} // namespace kel
