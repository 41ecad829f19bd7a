#pragma once
// CWriteSeqBuffer: the growable output buffer in which strings' UTF-8, named
// messages, data sets, presets and state chunks are built before their size is
// known.
//
// Bytes are never moved once written: the buffer appends to a chain of blocks,
// the first of them inside the object, so contents of up to 1024 bytes cost no
// allocation.
//
//   block 1       1024 bytes, inline
//   blocks 2...6  2048 bytes (pool size class)
//   blocks 7...   32768 bytes (pool large blocks)
//   write() makes a block at least as large as the rest of its data, so one
//   write never spans more than two blocks. A block's used size can be below
//   its allocated size (writeChars8/32 begin a new block when a character might
//   not fit); every reader of the contents uses the used sizes.
//
// Call sequence: write..., then take the contents out with getBytes (empties
// the buffer), copyTo or writeTo (both leave it unchanged); clear to start over.
//
// Ownership: the buffer owns its blocks; objects live in pool blocks. Not
// copyable. Threads: one thread at a time.

#include "Core/CMemPool.h"
#include "Core/IO/COutputStream.h"
#include "Core/CSmallArray.h"

namespace kel {

class CByteBuffer;

class CWriteSeqBuffer : public CKelMemAllocator, public COutputStream {
public:
  static constexpr u32 kFirstBlockBytes = 1024;
  static constexpr u32 kSmallBlockBytes = 2048;
  static constexpr u32 kLargeBlockBytes = 32768;
  // A new block is small while the buffer has fewer blocks than this.
  static constexpr i32 kSmallBlockLimit = 6;

  CWriteSeqBuffer();
  ~CWriteSeqBuffer() override;
  CWriteSeqBuffer(const CWriteSeqBuffer&) = delete;
  CWriteSeqBuffer& operator=(const CWriteSeqBuffer&) = delete;

  //==== contents
  // Total bytes written.
  i32 getSize() const noexcept;
  // Frees every block but the first and starts over.
  void clear() noexcept;
  // Moves the contents into bytes (sized to getSize()) and empties the buffer.
  void getBytes(CByteBuffer& bytes);
  // Copies the contents to destination, which has room for getSize() bytes.
  void copyTo(u8* destination) const noexcept;
  // One target write per non-empty block, in order; stops at the first error.
  [[nodiscard]] CError* writeTo(COutputStream& target) const;
  // The contents to standard output, block by block (a debugging aid).
  void dump() const;

  //==== block layout (for tests and diagnostics)
  i32 blockCount() const noexcept { return blocks_.count(); }
  // Used bytes of block i (the last block's are blockSize - free).
  u32 blockUsed(i32 i) const noexcept;
  // Allocated size of the current (last) block.
  u32 currentBlockSize() const noexcept { return blockSize_; }
  u32 freeBytes() const noexcept { return free_; }

  //==== overrides (never fail)
  [[nodiscard]] CError* write(const void* bytes, u32 count) override;
  [[nodiscard]] CError* writeChars8(const u8* chars, bool terminator) override;
  [[nodiscard]] CError* writeChars32(const u32* chars, bool terminator) override;

private:
  struct Block {
    u8* data = nullptr;
    u32 used = 0; // set when the next block is begun
  };

  u32 nextBlockSize() const noexcept;
  // Closes the current block at its used size and begins one of size bytes.
  void beginBlock(u32 size);
  void freeBlocks() noexcept;
  template <class Char, u32 LongestChar, class Encode>
  void writeChars(const Char* chars, bool terminator, Encode encode);

  u32 blockSize_ = kFirstBlockBytes;
  u32 free_ = kFirstBlockBytes;
  u8* cursor_ = first_;
  // Room for four records inside the object; the first is always the inline block.
  CSmallArray<Block, static_cast<int>(4 * sizeof(Block))> blocks_;
  u8 first_[kFirstBlockBytes] = {};
};

} // namespace kel
