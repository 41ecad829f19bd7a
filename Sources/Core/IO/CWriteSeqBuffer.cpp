/*
 * Collects output of unknown length in a chain of blocks and later copies it out in order. Writing
 * advances cursor_ and lowers free_ in the last block, and beginBlock adds another when room runs
 * out. The last block's record keeps used at 0 meanwhile, so its real size comes from blockSize_ -
 * free_, which blockUsed and getSize take into account.
 */
#include "Core/IO/CWriteSeqBuffer.h"

#include "Core/CByteBuffer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace kel {

CWriteSeqBuffer::CWriteSeqBuffer() {
  blocks_.add(Block{first_, 0});
}

CWriteSeqBuffer::~CWriteSeqBuffer() {
  freeBlocks();
}

// Starts at 1 because block 0 is the array inside the object. The records stay behind with
// dangling pointers, so a caller that goes on using the buffer must drop them, as clear does.
void CWriteSeqBuffer::freeBlocks() noexcept {
  for (i32 i = 1; i < blocks_.count(); ++i)
    memPoolFree(blocks_[i].data);
}

u32 CWriteSeqBuffer::nextBlockSize() const noexcept {
  return blocks_.count() < kSmallBlockLimit ? kSmallBlockBytes : kLargeBlockBytes;
}

void CWriteSeqBuffer::beginBlock(u32 size) {
  // Must come before blockSize_ and free_ are overwritten: until now only they hold the closing
  // block's used size.
  blocks_[blocks_.count() - 1].used = blockSize_ - free_;
  u8* data = static_cast<u8*>(memPoolAlloc(size));
  blocks_.add(Block{data, 0});
  blockSize_ = size;
  free_ = size;
  cursor_ = data;
}

u32 CWriteSeqBuffer::blockUsed(i32 i) const noexcept {
  return i == blocks_.count() - 1 ? blockSize_ - free_ : blocks_[i].used;
}

i32 CWriteSeqBuffer::getSize() const noexcept {
  u32 size = blockSize_ - free_;
  for (i32 i = 0; i < blocks_.count() - 1; ++i)
    size += blocks_[i].used;
  return static_cast<i32>(size);
}

void CWriteSeqBuffer::clear() noexcept {
  freeBlocks();
  blocks_.setCount(1);
  blocks_[0] = Block{first_, 0};
  blockSize_ = kFirstBlockBytes;
  free_ = kFirstBlockBytes;
  cursor_ = first_;
}

void CWriteSeqBuffer::getBytes(CByteBuffer& bytes) {
  bytes.allocate(static_cast<u32>(getSize()));
  copyTo(bytes.data());
  clear();
}

void CWriteSeqBuffer::copyTo(u8* destination) const noexcept {
  for (i32 i = 0; i < blocks_.count(); ++i) {
    const u32 used = blockUsed(i);
    if (used == 0)
      continue;
    std::memcpy(destination, blocks_[i].data, used);
    destination += used;
  }
}

CError* CWriteSeqBuffer::writeTo(COutputStream& target) const {
  for (i32 i = 0; i < blocks_.count(); ++i) {
    const u32 used = blockUsed(i);
    if (used > 0)
      KEL_TRY(target.write(blocks_[i].data, used));
  }
  return nullptr;
}

void CWriteSeqBuffer::dump() const {
  for (i32 i = 0; i < blocks_.count(); ++i) {
    const u32 used = blockUsed(i);
    if (used > 0)
      std::fwrite(blocks_[i].data, 1, used, stdout);
  }
  std::fflush(stdout);
}

CError* CWriteSeqBuffer::write(const void* bytes, u32 count) {
  if (count == 0)
    return nullptr;
  const u8* source = static_cast<const u8*>(bytes);
  if (free_ >= count) {
    std::memcpy(cursor_, source, count);
    cursor_ += count;
    free_ -= count;
    return nullptr;
  }
  const u32 head = free_;
  if (head > 0)
    std::memcpy(cursor_, source, head);
  // Makes beginBlock record the old block as full. In a buffer with 24 bytes free in its first
  // block, a count of 5000 gives head 24 and rest 4976, so the new block has 4976 bytes and is
  // full at once.
  free_ = 0;
  const u32 rest = count - head;
  beginBlock(std::max(nextBlockSize(), rest));
  std::memcpy(cursor_, source + head, rest);
  cursor_ += rest;
  free_ -= rest;
  return nullptr;
}

template <class Char, u32 LongestChar, class Encode>
void CWriteSeqBuffer::writeChars(const Char* chars, bool terminator, Encode encode) {
  for (const Char* c = chars;; ++c) {
    // Room for the longest encoding is required before the character is looked at. With 3 bytes
    // free, a 32-bit string begins a new block even for a one-byte letter, and the 3 bytes stay
    // unused.
    if (free_ < LongestChar)
      beginBlock(nextBlockSize());
    // The NUL is read only after the room check, so the terminator always fits.
    if (c == nullptr || *c == 0) {
      if (terminator) {
        *cursor_++ = 0;
        --free_;
      }
      return;
    }
    const u32 n = encode(*c, cursor_);
    cursor_ += n;
    free_ -= n;
  }
}

CError* CWriteSeqBuffer::writeChars8(const u8* chars, bool terminator) {
  writeChars<u8, 2>(chars, terminator, encodeUTF8Latin1);
  return nullptr;
}

CError* CWriteSeqBuffer::writeChars32(const u32* chars, bool terminator) {
  writeChars<u32, 4>(chars, terminator, encodeUTF8);
  return nullptr;
}

} // namespace kel
