#include "Core/IO/CQuaz.h"

#include "Core/CMemPool.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

namespace kel {

// Keys and match lengths are read as little-endian words straight from memory.
static_assert(std::endian::native == std::endian::little, "QUAZ expects a little-endian machine");

namespace {

// ---------------------------------------------------------------------------
// Shared constants

constexpr i32 kMinMatch = 5;           // mref written by the encoder
constexpr i32 kMaxEncodedLength = 529; // longest reference the encoder writes
constexpr u32 kMaxOffset = 0x7FFFFF;   // 23 bits: what a reference can carry
constexpr u32 kMinOffset = 8;          // closer sources are not worth a reference
constexpr u32 kFarOffset = 262144;     // from here on a match needs 6 bytes
constexpr i32 kSmallInput = 16;        // below this a stream is one literal block
constexpr i32 kTailBytes = 6;          // the last literal block holds at least this many
constexpr u32 kMinTableBytes = 8192;
constexpr u32 kMaxTableBytes = 8388608;
constexpr int kBucketEntries = 7;

u32 load32(const u8* p) noexcept {
  u32 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

u64 load64(const u8* p) noexcept {
  u64 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

bool rangesOverlap(const void* a, size_t aSize, const void* b, size_t bSize) noexcept {
  const auto a0 = reinterpret_cast<std::uintptr_t>(a);
  const auto b0 = reinterpret_cast<std::uintptr_t>(b);
  if (a0 == b0)
    return true;
  return a0 < b0 ? b0 - a0 < aSize : a0 - b0 < bSize;
}

// ---------------------------------------------------------------------------
// Encoder

// One 64-byte bucket of the hash table: the last seven positions whose hash
// fell here, newest first when walked from `newest` upwards (wrapping).
struct QuazEntry {
  u32 key = 0; // the four input bytes at pos
  u32 pos = 0;
};

struct QuazBucket {
  QuazEntry entries[kBucketEntries];
  u32 newest = 0;
  u32 unused = 0;
};
static_assert(sizeof(QuazBucket) == 64);

struct QuazMatch {
  i32 start = 0;
  i32 length = 0;
  i32 distance = 0;
};

// Everything the encoder carries from position to position.
struct QuazEncoder {
  const u8* src = nullptr;
  i32 size = 0;
  u8* dst = nullptr;
  i32 out = 0;          // bytes written to dst
  i32 literalStart = 0; // first input byte not yet written
  i32 carryIndex = 0;   // dst index of the last offset byte of a 3-byte reference
  u32 carryShift = 0;   // 3 while that byte has free top bits for the next offset, else 0
  QuazBucket* table = nullptr;
  u32 bucketMask = 0; // table bytes - 1, rounded down to a multiple of 64
};

// The table doubles from 8 KiB while it stays below 8 MiB and a quarter of it is
// below the input size.
u32 quazTableBytes(i32 n) noexcept {
  u32 bytes = kMinTableBytes;
  while (bytes < kMaxTableBytes && static_cast<i64>(bytes / 4) < n)
    bytes *= 2;
  return bytes;
}

QuazBucket& quazBucketFor(const QuazEncoder& e, u32 key, u8 fifth) noexcept {
  const u32 h = (key ^ 0x243F6A88u) * (static_cast<u32>(fifth) ^ 0x85A308D3u);
  return e.table[((h >> 8) & e.bucketMask) / sizeof(QuazBucket)];
}

// The new entry replaces the oldest, which sits just below the newest.
void quazInsert(QuazBucket& b, u32 key, u32 pos) noexcept {
  b.newest = b.newest == 0 ? kBucketEntries - 1 : b.newest - 1;
  b.entries[b.newest] = QuazEntry{key, pos};
}

void quazInsertAt(QuazEncoder& e, i32 pos) noexcept {
  const u32 key = load32(e.src + pos);
  quazInsert(quazBucketFor(e, key, e.src[pos + 4]), key, static_cast<u32>(pos));
}

// Equal bytes at a and b, given that the first four are equal, at most cap.
// Reads stay below a + cap and b + cap.
i32 quazMatchLength(const u8* a, const u8* b, i32 cap) noexcept {
  i32 len = 4;
  if (cap <= len)
    return cap;
  while (len + 8 <= cap) {
    const u64 diff = load64(a + len) ^ load64(b + len);
    if (diff != 0)
      return len + std::countr_zero(diff) / 8;
    len += 8;
  }
  while (len < cap && a[len] == b[len])
    ++len;
  return len;
}

// Estimated bytes a match costs with the literals pending before it; compared
// per byte of match to choose between two overlapping candidates.
i64 quazMatchCost(const QuazEncoder& e, const QuazMatch& m) noexcept {
  const i64 literals = m.start - e.literalStart;
  u32 o = static_cast<u32>(m.distance) >> e.carryShift;
  if (literals > 0)
    o >>= 2;
  return literals + (literals > 0 ? 1 : 0) + 2 + (literals >= 16 ? 1 : 0) + (o >= 1024 ? 1 : 0) +
         (o >= kFarOffset ? 1 : 0);
}

// A literal header: carry bits on top, count 1-15 below, or 0 and count - 16 as LEB128.
void quazPutLiteralHeader(QuazEncoder& e, u32 carryBits, i32 count) noexcept {
  if (count < 16) {
    e.dst[e.out++] = static_cast<u8>(carryBits << 6 | static_cast<u32>(count));
    return;
  }
  e.dst[e.out++] = static_cast<u8>(carryBits << 6);
  u32 rest = static_cast<u32>(count - 16);
  while (rest >= 0x80) {
    e.dst[e.out++] = static_cast<u8>(rest | 0x80);
    rest >>= 7;
  }
  e.dst[e.out++] = static_cast<u8>(rest);
}

// Writes the literals from literalStart to the match, then the reference.
void quazEmitMatch(QuazEncoder& e, const QuazMatch& m) noexcept {
  const u32 d = static_cast<u32>(m.distance);
  const u32 cs = e.carryShift;
  if (cs != 0)
    e.dst[e.carryIndex] |= static_cast<u8>((d << (8 - cs)) & 0xFF);
  u32 o = d >> cs;

  const i32 literals = m.start - e.literalStart;
  if (literals > 0) {
    quazPutLiteralHeader(e, o & 3, literals);
    std::memcpy(e.dst + e.out, e.src + e.literalStart, static_cast<size_t>(literals));
    e.out += literals;
    o >>= 2;
  }

  const u32 k = o < 1024 ? 1 : o < kFarOffset ? 2 : 3;
  const u32 len = static_cast<u32>(m.length);
  e.dst[e.out++] = static_cast<u8>((o & 3) << 6 | k << 4 | (len <= 19 ? len - 4 : 0));
  const u32 field = o >> 2;
  for (u32 i = 0; i < k; ++i)
    e.dst[e.out++] = static_cast<u8>(field >> (8 * i));
  if (len >= 275) {
    e.dst[e.out++] = 255;
    e.dst[e.out++] = static_cast<u8>(len - 275);
  } else if (len >= 20) {
    e.dst[e.out++] = static_cast<u8>(len - 20);
  }

  if (k == 3) {
    e.carryIndex = e.out - 1 - (len >= 275 ? 2 : len >= 20 ? 1 : 0);
    e.carryShift = 3;
  } else {
    e.carryShift = 0;
  }
  e.literalStart = m.start + m.length;
}

void quazEmitTail(QuazEncoder& e) noexcept {
  const i32 count = e.size - e.literalStart;
  quazPutLiteralHeader(e, 0, count);
  std::memcpy(e.dst + e.out, e.src + e.literalStart, static_cast<size_t>(count));
  e.out += count;
}

// Best match at p among the bucket's entries; the newest wins ties.
QuazMatch quazFindMatch(const QuazEncoder& e, const QuazBucket& b, u32 key, i32 p, i32 limit) noexcept {
  QuazMatch best{p, 1, 0};
  // Most positions find no equal key: test all seven at once, then walk only
  // the equal ones from the newest on.
  const QuazEntry* en = b.entries;
  static_assert(kBucketEntries == 7);
  u32 equal = static_cast<u32>(en[0].key == key) | static_cast<u32>(en[1].key == key) << 1 |
              static_cast<u32>(en[2].key == key) << 2 | static_cast<u32>(en[3].key == key) << 3 |
              static_cast<u32>(en[4].key == key) << 4 | static_cast<u32>(en[5].key == key) << 5 |
              static_cast<u32>(en[6].key == key) << 6;
  if (equal == 0)
    return best;
  equal = ((equal >> b.newest) | (equal << (kBucketEntries - b.newest))) & ((1u << kBucketEntries) - 1);
  while (equal != 0) {
    u32 idx = b.newest + static_cast<u32>(std::countr_zero(equal));
    equal &= equal - 1;
    if (idx >= kBucketEntries)
      idx -= kBucketEntries;
    const u32 pos = b.entries[idx].pos;
    const i32 d = p - static_cast<i32>(pos);
    const i32 len = quazMatchLength(e.src + p, e.src + pos, std::min(limit, d));
    if (len > best.length) {
      best.length = len;
      best.distance = d;
    }
  }
  return best;
}

i32 quazCompressSmall(const u8* src, i32 n, u8* dst) noexcept {
  dst[0] = kQuazFormatByte;
  dst[1] = static_cast<u8>(n);
  std::memcpy(dst + 2, src, static_cast<size_t>(n));
  if (n >= kTailBytes)
    return n + 2;
  std::memset(dst + 2 + n, 0, static_cast<size_t>(kTailBytes - n));
  return 2 + kTailBytes;
}

i32 quazCompressLarge(QuazEncoder& e) noexcept {
  const u8* src = e.src;
  const i32 n = e.size;
  e.dst[e.out++] = kQuazFormatByte;

  QuazMatch pending;
  bool hasPending = false;
  i32 p = 0;
  i32 nextPos = -1;
  QuazBucket* nextBucket = nullptr;
  // Matches end at or before n - 6 so that the last literal block is long
  // enough for the decoder's end test.
  while (p < n - 15) {
    const u32 key = load32(src + p);
    QuazBucket& bucket = p == nextPos ? *nextBucket : quazBucketFor(e, key, src[p + 4]);
    // The table is far larger than the caches; start loading the next
    // position's bucket while this one is searched.
    nextPos = p + 1;
    nextBucket = &quazBucketFor(e, load32(src + nextPos), src[nextPos + 4]);
    __builtin_prefetch(nextBucket);
    const i32 limit = std::min(n - kTailBytes - p, kMaxEncodedLength);
    QuazMatch m = quazFindMatch(e, bucket, key, p, limit);
    // A match as long as its distance is a run or a repeat: the position
    // adds nothing the older entries do not already find.
    if (m.distance != m.length)
      quazInsert(bucket, key, static_cast<u32>(p));

    const u32 d = static_cast<u32>(m.distance);
    const bool taken =
        d >= kMinOffset && d <= kMaxOffset && m.length >= (d < kFarOffset ? kMinMatch : kMinMatch + 1);
    if (!taken) {
      ++p;
      continue;
    }

    if (p > e.literalStart) {
      const i32 source = p - m.distance;
      const i32 room = std::min({std::min(limit, m.distance) - m.length, p - e.literalStart, source});
      i32 back = 0;
      while (back < room && src[p - 1 - back] == src[source - 1 - back])
        ++back;
      m.start -= back;
      m.length += back;
    }
    ++p;

    if (!hasPending) {
      pending = m;
      hasPending = true;
      continue;
    }

    if (quazMatchCost(e, m) * pending.length > quazMatchCost(e, pending) * m.length) {
      quazEmitMatch(e, pending);
      const i32 end = pending.start + pending.length;
      if (end <= m.start) {
        pending = m;
      } else {
        p = std::max(p, end);
        hasPending = false;
      }
    } else {
      hasPending = false;
      quazEmitMatch(e, m);
      quazInsertAt(e, m.start + 4);
      p = m.start + m.length;
    }
  }
  if (hasPending)
    quazEmitMatch(e, pending);
  quazEmitTail(e);
  return e.out;
}

// ---------------------------------------------------------------------------
// Decoder

// Pending low offset bits. Format 2 lets literal blocks add two bits each; a
// stream that chains literal blocks could push the shift past any word, so the
// shift stops growing at 32 and a bit that would land beyond sets bit 32
// instead: the offset is then out of reach either way, as it would have been.
struct QuazCarry {
  u64 value = 0;
  u32 shift = 0;
};

struct QuazDecoder {
  const u8* src = nullptr;
  size_t srcSize = 0;
  size_t in = 0; // next stream byte
  u8* dst = nullptr;
  size_t dstSize = 0;
  size_t out = 0; // bytes produced
  u32 minMatch = 0;
  QuazCarry carry;
};

bool quazReadByte(QuazDecoder& q, u32& value) noexcept {
  if (q.in >= q.srcSize)
    return false;
  value = q.src[q.in++];
  return true;
}

// Copies count stream bytes to the output; both bounds were checked.
void quazCopyLiterals(QuazDecoder& q, size_t count) noexcept {
  u8* d = q.dst + q.out;
  const u8* s = q.src + q.in;
  if (count <= 16 && q.srcSize - q.in >= 16 && q.dstSize - q.out >= 16)
    std::memcpy(d, s, 16); // one fixed move; the spare bytes are overwritten later
  else
    std::memcpy(d, s, count);
  q.in += count;
  q.out += count;
}

// Copies length bytes from offset bytes back; offset >= 1 and offset <= out
// and the output has room, all checked. When the source overlaps the bytes
// being written (length > offset), the copy repeats the last offset bytes
// exactly as a byte-by-byte copy would, so no unwritten byte is read.
void quazCopyReference(QuazDecoder& q, size_t offset, size_t length) noexcept {
  u8* d = q.dst + q.out;
  const u8* s = d - offset;
  q.out += length;
  if (length <= offset) {
    // 16-byte moves need a source at least 16 back (so each move reads only
    // finished bytes) and 15 spare bytes of output room.
    if (offset >= 16 && q.dstSize - q.out >= 15) {
      for (size_t i = 0; i < length; i += 16)
        std::memcpy(d + i, s + i, 16);
    } else {
      std::memcpy(d, s, length);
    }
    return;
  }
  // Overlapping: the output repeats its last `offset` bytes. Each step copies
  // from s, the start of the pattern, as many bytes as are finished behind the
  // write point (done + offset), so the moves never overlap and the pattern
  // doubles at every step.
  size_t done = 0;
  while (done < length) {
    const size_t n = std::min(done + offset, length - done);
    std::memcpy(d + done, s, n);
    done += n;
  }
}

// The decoders' shared reads. Each checks its bounds before it touches the
// stream or the output and returns 0 or the decoder's error code.

// A literal run of count stream bytes copied to the output.
i32 quazTakeLiterals(QuazDecoder& q, u64 count) noexcept {
  if (count > q.srcSize - q.in)
    return kQuazInputOverrun;
  if (count > q.dstSize - q.out)
    return kQuazOutputOverrun;
  quazCopyLiterals(q, static_cast<size_t>(count));
  return 0;
}

// The k offset bytes after a reference header (k <= 3), little-endian.
i32 quazReadOffsetField(QuazDecoder& q, u32 k, u32& field) noexcept {
  if (k > q.srcSize - q.in)
    return kQuazInputOverrun;
  field = 0;
  for (u32 i = 0; i < k; ++i)
    field |= static_cast<u32>(q.src[q.in++]) << (8 * i);
  return 0;
}

// A count of base plus one byte and, when extended and that byte is 255,
// plus a second byte.
i32 quazReadByteCount(QuazDecoder& q, u64 base, bool extended, u64& count) noexcept {
  u32 b1 = 0;
  if (!quazReadByte(q, b1))
    return kQuazInputOverrun;
  count = base + b1;
  if (extended && b1 == 255) {
    u32 b2 = 0;
    if (!quazReadByte(q, b2))
      return kQuazInputOverrun;
    count += b2;
  }
  return 0;
}

i32 quazFinish(const QuazDecoder& q) noexcept {
  return q.out == q.dstSize ? static_cast<i32>(q.out) : kQuazIncomplete;
}

i32 quazDecodeFormat2(QuazDecoder& q) noexcept {
  if (q.srcSize < 8)
    return kQuazInputOverrun;
  const size_t endMark = q.srcSize - 6;
  q.in = 1;
  for (;;) {
    const u32 h = q.src[q.in++];
    if ((h & 0x30) == 0) {
      if (q.carry.shift < 32) {
        q.carry.value |= static_cast<u64>(h >> 6) << q.carry.shift;
        q.carry.shift += 2;
      } else if ((h >> 6) != 0) {
        q.carry.value |= u64{1} << 32;
      }
      u64 count = h & 15;
      if (count == 0) {
        u64 extra = 0;
        for (int i = 0; i < 5; ++i) {
          u32 b = 0;
          if (!quazReadByte(q, b))
            return kQuazInputOverrun;
          extra |= static_cast<u64>(b & 0x7F) << (7 * i);
          if ((b & 0x80) == 0)
            break;
        }
        count = 16 + (extra & 0x7FFFFFFF);
      }
      if (const i32 error = quazTakeLiterals(q, count))
        return error;
    } else {
      const u32 k = (h >> 4) & 3;
      u32 field = 0;
      if (const i32 error = quazReadOffsetField(q, k, field))
        return error;
      const u64 offset =
          (static_cast<u64>(((h >> 6) | (field << 2)) & kMaxOffset) << q.carry.shift) | q.carry.value;
      if (offset > q.out)
        return kQuazBadReference;
      if (k == 3)
        q.carry = QuazCarry{field >> 21, 3};
      else
        q.carry = QuazCarry{};
      u64 length = 0;
      if ((h & 15) != 0) {
        length = (h & 15) + q.minMatch - 1;
      } else if (const i32 error = quazReadByteCount(q, q.minMatch + 15, true, length)) {
        return error;
      }
      if (length > offset)
        return kQuazBadReference;
      if (length > q.dstSize - q.out)
        return kQuazOutputOverrun;
      if (length > 0)
        quazCopyReference(q, static_cast<size_t>(offset), static_cast<size_t>(length));
    }
    if (q.in >= endMark)
      return quazFinish(q);
  }
}

// The older layout: byte-sized long counts, and carry bits that a literal
// block replaces instead of adding to. References longer than their offset
// are accepted here and repeat their source, as LZ77 allows.
i32 quazDecodeFormat1(QuazDecoder& q) noexcept {
  if (q.srcSize < 7)
    return kQuazInputOverrun;
  const size_t endMark = q.srcSize - 5;
  q.in = 1;
  for (;;) {
    const u32 h = q.src[q.in++];
    if ((h & 0x30) == 0) {
      q.carry = QuazCarry{h >> 6, 2};
      u64 count = h & 15;
      if (count == 0) {
        if (const i32 error = quazReadByteCount(q, 16, true, count))
          return error;
      }
      if (const i32 error = quazTakeLiterals(q, count))
        return error;
    } else {
      const u32 k = (h >> 4) & 3;
      u32 field = 0;
      if (const i32 error = quazReadOffsetField(q, k, field))
        return error;
      u64 offset = 0;
      if (k == 3) {
        offset = (static_cast<u64>(field) << q.carry.shift) | q.carry.value;
        q.carry = QuazCarry{h >> 6, 2};
      } else {
        offset = ((static_cast<u64>(field) << 2 | (h >> 6)) << q.carry.shift) | q.carry.value;
        q.carry = QuazCarry{};
      }
      if (offset > q.out)
        return kQuazBadReference;
      u64 length = 0;
      if ((h & 15) != 0) {
        length = (h & 15) + q.minMatch - 1;
      } else if (const i32 error = quazReadByteCount(q, q.minMatch + 15, false, length)) {
        return error;
      }
      // Offset 0 would copy bytes not yet written.
      if (offset == 0 && length > 0)
        return kQuazBadReference;
      if (length > q.dstSize - q.out)
        return kQuazOutputOverrun;
      if (length > 0)
        quazCopyReference(q, static_cast<size_t>(offset), static_cast<size_t>(length));
    }
    if (q.in >= endMark)
      return quazFinish(q);
  }
}

} // namespace

// ---------------------------------------------------------------------------

i64 compressBoundQUAZ(i64 n) noexcept {
  if (n <= 0)
    return 16;
  const i64 groups = n / 21;
  return n + 16 + 2 * ((n - 5 * groups + 15) / 16) - groups;
}

i32 compressQUAZ(const u8* src, i32 n, u8* dst, i32 capacity) noexcept {
  if (n <= 0 || src == nullptr || dst == nullptr)
    return 0;
  if (capacity < compressBoundQUAZ(n))
    return 0;
  if (rangesOverlap(src, static_cast<size_t>(n), dst, static_cast<size_t>(capacity)))
    return 0;
  if (n < kSmallInput)
    return quazCompressSmall(src, n, dst);

  const u32 tableBytes = quazTableBytes(n);
  auto* table = static_cast<QuazBucket*>(memPoolAllocLarge(tableBytes));
  if (table == nullptr)
    return 0;
  // Every entry starts out pointing at position 0, so no lookup ever sees a
  // position that is not in the input.
  const u32 firstKey = load32(src);
  for (u32 i = 0; i < tableBytes / sizeof(QuazBucket); ++i) {
    QuazBucket& b = table[i];
    for (QuazEntry& entry : b.entries)
      entry = QuazEntry{firstKey, 0};
    b.newest = 0;
    b.unused = 0;
  }

  QuazEncoder e;
  e.src = src;
  e.size = n;
  e.dst = dst;
  e.table = table;
  e.bucketMask = (tableBytes - 1) & ~u32{63};
  const i32 result = quazCompressLarge(e);
  memPoolFree(table);
  return result;
}

i32 decompressQUAZ(const u8* src, i32 srcSize, u8* dst, i32 dstSize) noexcept {
  if (srcSize < 0)
    return kQuazBadArguments;
  if (srcSize == 0)
    return dstSize == 0 ? 0 : kQuazBadArguments;
  if (src == nullptr || dst == nullptr || dstSize < 1)
    return kQuazBadArguments;
  if (rangesOverlap(src, static_cast<size_t>(srcSize), dst, static_cast<size_t>(dstSize)))
    return kQuazBadArguments;

  QuazDecoder q;
  q.src = src;
  q.srcSize = static_cast<size_t>(srcSize);
  q.dst = dst;
  q.dstSize = static_cast<size_t>(dstSize);
  q.minMatch = src[0] & 15;
  switch (src[0] >> 4) {
  case 1:
    return quazDecodeFormat1(q);
  case 2:
    return quazDecodeFormat2(q);
  default:
    return kQuazBadFormat;
  }
}

} // namespace kel
