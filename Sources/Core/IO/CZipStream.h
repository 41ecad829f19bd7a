#pragma once
// Zip streams: zlib behind the stream interfaces.
//
//   CZipStream        the zlib stream record, its working memory on the memory pool
//   CInputZipStream   an input stream that inflates what it reads from a source
//   COutputZipStream  an output stream that deflates what is written into a target
//
// Call sequence (input):  open(source), read..., close()
//               (output): open(target, level), write..., close()
// close() ends the zlib stream (and, for output, writes its last bytes); it does
// nothing on a stream that is not open. A stream that failed anywhere must still
// be closed or destroyed; the destructor closes, logging and dropping an error.
//
// Compressed bytes move through a 32768-byte buffer made at construction: the
// source is read with readAvailable, and the target written, in pieces of up to
// that size. The inflater may therefore consume bytes of the source that lie
// after the end of the zlib stream.
//
// Ownership: source and target are not owned and must outlive the open stream.
// Objects may live in pool blocks. Threads: a zip stream belongs to one thread;
// zlib is called only through the stream's own record and the pool callbacks
// are safe from any thread.

#include "Core/CByteBuffer.h"
#include "Core/CError.h"
#include "Core/IO/CInputStream.h"
#include "Core/CMemPool.h"
#include "Core/IO/COutputStream.h"
#include "Core/KelTypes.h"

#include <zlib.h>

namespace kel {

class CZipStream : public CKelMemAllocator {
public:
  static constexpr u32 kBufferBytes = 32768;

  CZipStream() noexcept;
  CZipStream(const CZipStream&) = delete;
  CZipStream& operator=(const CZipStream&) = delete;

  // zlib's allocation callbacks: items * size bytes from the pool (a size class
  // up to 4080 bytes, a large block above); a null block is ignored on free.
  static voidpf zlibAlloc(voidpf opaque, uInt items, uInt size);
  static void zlibFree(voidpf opaque, voidpf block);

protected:
  z_stream& zlibStream() noexcept { return stream_; }
  const z_stream& zlibStream() const noexcept { return stream_; }
  // Points the record's allocation callbacks at the pool (opaque null).
  void setPoolCallbacks() noexcept;
  // zlib's message for the last failure, or "" when it gives none.
  CString zlibMessage() const;

private:
  z_stream stream_ = {};
};

class CInputZipStream : public virtual CInputStream, public virtual CZipStream {
public:
  CInputZipStream();
  ~CInputZipStream() override;

  // Closes an earlier source, then inflates from source. On failure the stream
  // is left closed.
  [[nodiscard]] CError* open(CInputStream& source);
  // Ends the inflation; succeeds at once when no source is set. The stream is
  // closed afterwards even when this fails.
  [[nodiscard]] CError* close();
  // After the last wanted byte: sets ended when the zlib stream ends here (its
  // check trailer read and verified), clears it when the stream holds at least
  // one more byte, which is then consumed. A source that runs out first fails
  // with EOF.
  [[nodiscard]] CError* checkEnd(bool& ended);
  // Bytes inflated since open.
  u64 totalOut() const noexcept { return zlibStream().total_out; }

  //==== overrides
  // Exactly count inflated bytes or an error; 0 bytes succeed without reading.
  [[nodiscard]] CError* read(void* buffer, u32 count) override;

private:
  // Hands zlib the next piece of the source; count 0 at the source's end.
  [[nodiscard]] CError* refill(u32& count);
  // Inflates until count bytes are produced or the zlib stream ends; fails
  // with EOF when the source runs out first.
  [[nodiscard]] CError* inflateInto(void* buffer, u32 count, u32& produced);

  CByteBuffer buffer_;
  CInputStream* source_ = nullptr;
  // The zlib stream has ended: no further byte will come, whatever the source holds.
  bool ended_ = false;
};

class COutputZipStream : public virtual COutputStream, public virtual CZipStream {
public:
  COutputZipStream();
  ~COutputZipStream() override;

  // Closes an earlier target, then deflates into target at zlib level (0...9,
  // or -1 for zlib's default). On failure the stream is left closed.
  [[nodiscard]] CError* open(COutputStream& target, i32 level);
  // Finishes the zlib stream, writes its last bytes to the target and ends the
  // deflation; succeeds at once when no target is set. The stream is closed
  // afterwards even when this fails.
  [[nodiscard]] CError* close();

  //==== overrides
  [[nodiscard]] CError* write(const void* bytes, u32 count) override;

private:
  // Writes the bytes zlib has put in the buffer and hands it the empty buffer.
  [[nodiscard]] CError* flushBuffer(COutputStream& target);

  CByteBuffer buffer_;
  COutputStream* target_ = nullptr;
};

} // namespace kel
