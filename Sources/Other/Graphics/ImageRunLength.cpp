/*
 * Turns packed source pixels into the run-length block that layers are drawn from, and checks or
 * expands such a block. The encoder picks a row encoder by source depth, which splits each row
 * into runs and records where the row starts. It builds the block in a scratch buffer and replaces
 * the caller's only at the end. Checking and expanding share one walker, so a block passes the
 * check under the same rules that the expansion applies. Writer and walker must agree on header
 * form, payload sizes and the meaning of offset 0.
 */
#include "Other/Graphics/ImageRunLength.h"

#include <algorithm>
#include <cstring>

namespace kel {

namespace {

// The values are stored in the low two bits of a run header, so they are part of the block format.
// classOf yields the first three; kOpaqueSame is chosen only after a whole opaque run has been
// scanned.
enum RunKind : u8 { kTransparent = 0, kPartial = 1, kOpaque = 2, kOpaqueSame = 3 };

// One source pixel: colour bytes 0..2 as the source holds them (blue first for
// 32-bit pixels) and the alpha.
struct CSourcePixel {
  u8 c0;
  u8 c1;
  u8 c2;
  u8 alpha;
};

enum class SourceKind { kAlpha8, kShadeAlpha16, kBGRA32, kNoAlpha };

template <SourceKind Kind>
inline CSourcePixel sourcePixel(const u8* p, i32 bytes) noexcept {
  if constexpr (Kind == SourceKind::kAlpha8) {
    return {p[0], p[0], p[0], p[0]};
  } else if constexpr (Kind == SourceKind::kShadeAlpha16) {
    return {p[0], p[0], p[0], p[1]};
  } else if constexpr (Kind == SourceKind::kBGRA32) {
    return {p[0], p[1], p[2], p[3]};
  } else {
    // The clamped indices keep reads inside short pixels: one byte serves as all three colours,
    // two bytes give p[0], p[1], p[1], and three or more give the first three.
    return {p[0], p[std::min(1, bytes - 1)], p[std::min(2, bytes - 1)], 255};
  }
}

// The thresholds absorb near-extreme alphas: 3 counts as transparent and is lost, 4 and 253 keep
// their value, and 254 is expanded as 255.
inline RunKind classOf(u8 alpha) noexcept {
  return alpha < 4 ? kTransparent : (alpha < 254 ? kPartial : kOpaque);
}

inline u8* putHeader(u8* out, i32 count, RunKind kind) noexcept {
  // The kind takes two bits, so bit 2 stays clear and marks the one-byte form. The largest value
  // is 31 * 8 + 3 = 251; a partial run of 5 gives 41.
  if (count < 32) {
    *out++ = static_cast<u8>(count * 8 + kind);
  } else {
    // The added 4 sets bit 2, which tells the walker to fetch a second byte. An opaque run of 100
    // gives 806, stored as 0x26, 0x03; 806 >> 3 is 100 again and 806 & 3 is 2. A count of 8191
    // still fits 16 bits.
    const u32 header = static_cast<u32>(count) * 8 + 4 + kind;
    *out++ = static_cast<u8>(header);
    *out++ = static_cast<u8>(header >> 8);
  }
  return out;
}

inline u8* putOpaque(u8* out, const CSourcePixel& px, i32 bytesPerPixel) noexcept {
  // With 1 byte per pixel nothing is written, because the run kind alone implies alpha 255. The
  // sizes 0, 1 and 4 must match opaqueBytes in walkRuns.
  if (bytesPerPixel == 2) {
    *out++ = px.c0;
  } else if (bytesPerPixel == 4) {
    out[0] = px.c2;
    out[1] = px.c1;
    out[2] = px.c0;
    out[3] = 255;
    out += 4;
  }
  return out;
}

inline u8* putPartial(u8* out, const CSourcePixel& px, i32 bytesPerPixel) noexcept {
  if (bytesPerPixel == 1) {
    *out++ = px.alpha;
  } else if (bytesPerPixel == 2) {
    out[0] = px.c0;
    out[1] = px.alpha;
    out += 2;
  } else {
    out[0] = px.c2;
    out[1] = px.c1;
    out[2] = px.c0;
    out[3] = px.alpha;
    out += 4;
  }
  return out;
}

// Whether two opaque pixels store the same bytes.
inline bool sameOpaque(const CSourcePixel& a, const CSourcePixel& b, i32 bytesPerPixel) noexcept {
  // Only bytes that putOpaque would store are compared. With 1 byte per pixel there are none, so
  // each opaque run becomes kOpaqueSame. Alpha is left out because 254 and 255 are both expanded
  // as 255.
  if (bytesPerPixel == 1)
    return true;
  if (bytesPerPixel == 2)
    return a.c0 == b.c0;
  return a.c0 == b.c0 && a.c1 == b.c1 && a.c2 == b.c2;
}

// Encodes into out (room for the worst case) and returns the block length.
template <SourceKind Kind>
u32 encodeRows(u8* block, const u8* pixels, i32 width, i32 height, i32 sourceBytes, i32 bytesPerPixel) {
  u8* const tableStart = block + 2;
  // Runs begin right after the row table, so with 3 rows the first run lies at offset 2 + 12 = 14.
  u8* out = tableStart + 4 * static_cast<std::size_t>(height);
  block[0] = static_cast<u8>(height);
  block[1] = static_cast<u8>(height >> 8);
  const std::size_t rowBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(sourceBytes);
  for (i32 y = 0; y < height; ++y) {
    const u8* row = pixels + static_cast<std::size_t>(y) * rowBytes;
    u8* const rowStart = out;
    i32 x = 0;
    bool wholeRowTransparent = false;
    while (x < width) {
      const CSourcePixel first = sourcePixel<Kind>(row + static_cast<std::size_t>(x) * sourceBytes, sourceBytes);
      const RunKind kind = classOf(first.alpha);
      // Caps a run at what a two-byte header can count: 10000 opaque pixels become runs of 8191
      // and 1809.
      const i32 limit = std::min(width, x + kRunLengthMaxCount);
      i32 end = x + 1;
      bool same = true;
      while (end < limit) {
        const CSourcePixel px = sourcePixel<Kind>(row + static_cast<std::size_t>(end) * sourceBytes, sourceBytes);
        if (classOf(px.alpha) != kind)
          break;
        // Comparing with the first pixel is enough to prove a run uniform. Once one differs, the
        // flag stays false and later pixels skip the comparison.
        if (kind == kOpaque && same && !sameOpaque(px, first, bytesPerPixel))
          same = false;
        ++end;
      }
      const i32 count = end - x;
      if (kind == kTransparent) {
        // Only a single run spanning the row takes this shortcut. A transparent row wider than
        // 8191 pixels is cut by the limit and gets explicit transparent runs instead.
        if (x == 0 && end == width) {
          wholeRowTransparent = true;
          break;
        }
        out = putHeader(out, count, kTransparent);
      } else if (kind == kPartial) {
        out = putHeader(out, count, kPartial);
        for (i32 i = x; i < end; ++i)
          out = putPartial(out, sourcePixel<Kind>(row + static_cast<std::size_t>(i) * sourceBytes, sourceBytes),
                           bytesPerPixel);
      } else if (same) {
        out = putHeader(out, count, kOpaqueSame);
        out = putOpaque(out, first, bytesPerPixel);
      } else {
        out = putHeader(out, count, kOpaque);
        for (i32 i = x; i < end; ++i)
          out = putOpaque(out, sourcePixel<Kind>(row + static_cast<std::size_t>(i) * sourceBytes, sourceBytes),
                          bytesPerPixel);
      }
      x = end;
    }
    // Offset 0 is free to mean "no runs" because real offsets start after the table, at 2 + 4 *
    // height or later. The test on out covers width 0, where the loop writes nothing.
    const u32 offset = (wholeRowTransparent || out == rowStart) ? 0u : static_cast<u32>(rowStart - block);
    u8* entry = tableStart + 4 * static_cast<std::size_t>(y);
    entry[0] = static_cast<u8>(offset);
    entry[1] = static_cast<u8>(offset >> 8);
    entry[2] = static_cast<u8>(offset >> 16);
    entry[3] = static_cast<u8>(offset >> 24);
  }
  return static_cast<u32>(out - block);
}

inline u32 readU32(const u8* p) noexcept {
  return static_cast<u32>(p[0]) | static_cast<u32>(p[1]) << 8 | static_cast<u32>(p[2]) << 16 |
         static_cast<u32>(p[3]) << 24;
}

// Walks every run of the block; with destination set, expands them. Every
// read is checked against the block's end first.
bool walkRuns(u8* destination, const u8* block, u32 size, i32 width, i32 height, i32 bytesPerPixel) noexcept {
  if (block == nullptr || width < 0 || height < 0 ||
      (bytesPerPixel != 1 && bytesPerPixel != 2 && bytesPerPixel != 4))
    return false;
  // Computed in 64 bits so that four times a large height cannot wrap and let a short block
  // through.
  const u64 tableEnd = 2 + 4 * static_cast<u64>(height);
  if (size < tableEnd)
    return false;
  // The row count keeps the height's low 16 bits; the table has one entry per row.
  if ((static_cast<u32>(block[0]) | static_cast<u32>(block[1]) << 8) != (static_cast<u32>(height) & 0xFFFF))
    return false;
  const u32 opaqueBytes = bytesPerPixel == 1 ? 0u : static_cast<u32>(bytesPerPixel == 2 ? 1 : 4);
  const std::size_t rowBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(bytesPerPixel);
  for (i32 y = 0; y < height; ++y) {
    u8* row = destination != nullptr ? destination + static_cast<std::size_t>(y) * rowBytes : nullptr;
    const u32 offset = readU32(block + 2 + 4 * static_cast<std::size_t>(y));
    if (offset == 0) {
      if (row != nullptr)
        std::memset(row, 0, rowBytes);
      continue;
    }
    // An offset must point past the row table and leave at least one byte for a header.
    if (offset < tableEnd || offset >= size)
      return false;
    u32 pos = offset;
    i32 x = 0;
    while (x < width) {
      if (pos >= size)
        return false;
      u32 header = block[pos++];
      if ((header & 4) != 0) {
        if (pos >= size)
          return false;
        header |= static_cast<u32>(block[pos++]) << 8;
      }
      const i32 count = static_cast<i32>(header >> 3);
      const u32 kind = header & 3;
      // A zero count would never advance x, and a count beyond the remaining width would write
      // past the row.
      if (count == 0 || count > width - x)
        return false;
      const u64 payload = kind == kTransparent ? 0
                          : kind == kPartial   ? static_cast<u64>(count) * static_cast<u32>(bytesPerPixel)
                          : kind == kOpaque    ? static_cast<u64>(count) * opaqueBytes
                                               : opaqueBytes;
      // pos is at most size here, so the subtraction cannot wrap.
      if (payload > size - pos)
        return false;
      if (row != nullptr) {
        u8* px = row + static_cast<std::size_t>(x) * static_cast<std::size_t>(bytesPerPixel);
        const u8* in = block + pos;
        for (i32 i = 0; i < count; ++i, px += bytesPerPixel) {
          if (kind == kTransparent) {
            std::memset(px, 0, static_cast<std::size_t>(bytesPerPixel));
          } else if (kind == kPartial) {
            std::memcpy(px, in + static_cast<std::size_t>(i) * static_cast<std::size_t>(bytesPerPixel),
                        static_cast<std::size_t>(bytesPerPixel));
          } else {
            // A kOpaqueSame run holds one pixel, so src stays at the start of the payload for the
            // whole count. With 1 byte per pixel the payload is empty and src is not read, since
            // it may point at the block's end.
            const u8* src = kind == kOpaque ? in + static_cast<std::size_t>(i) * opaqueBytes : in;
            if (bytesPerPixel == 1) {
              px[0] = 255;
            } else if (bytesPerPixel == 2) {
              px[0] = src[0];
              px[1] = 255;
            } else {
              std::memcpy(px, src, 4);
            }
          }
        }
      }
      pos += static_cast<u32>(payload);
      x += count;
    }
  }
  return true;
}

} // namespace

void encodeRunLength(CByteBuffer& block, const u8* pixels, i32 width, i32 height, i32 bitsPerSourcePixel,
                     i32 bytesPerPixel) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  // Worst case: every pixel a run of one, with a one-byte header.
  const u64 worst = 2 + 4 * static_cast<u64>(height) +
                    static_cast<u64>(width) * static_cast<u64>(height) * (1 + static_cast<u64>(bytesPerPixel));
  // The caller's buffer stays untouched until encoding has finished, so pixels may even lie in its
  // old contents.
  CByteBuffer scratch;
  scratch.allocate(static_cast<u32>(worst));
  u32 length = 0;
  switch (bitsPerSourcePixel) {
  case 8:
    length = encodeRows<SourceKind::kAlpha8>(scratch.data(), pixels, width, height, 1, bytesPerPixel);
    break;
  case 16:
    length = encodeRows<SourceKind::kShadeAlpha16>(scratch.data(), pixels, width, height, 2, bytesPerPixel);
    break;
  case 32:
    length = encodeRows<SourceKind::kBGRA32>(scratch.data(), pixels, width, height, 4, bytesPerPixel);
    break;
  default:
    // A depth of 24 gives 3 bytes per pixel; a depth below 8 would divide to 0 and is raised to 1.
    length = encodeRows<SourceKind::kNoAlpha>(scratch.data(), pixels, width, height,
                                              std::max(1, bitsPerSourcePixel / 8), bytesPerPixel);
    break;
  }
  scratch.resize(length);
  block = std::move(scratch);
}

bool checkRunLength(const u8* block, u32 size, i32 width, i32 height, i32 bytesPerPixel) noexcept {
  return walkRuns(nullptr, block, size, width, height, bytesPerPixel);
}

bool decodeRunLength(u8* destination, const u8* block, u32 size, i32 width, i32 height, i32 bytesPerPixel) noexcept {
  // The null test is needed because walkRuns takes a null destination as a request to check only,
  // and would report success without writing pixels.
  return destination != nullptr && walkRuns(destination, block, size, width, height, bytesPerPixel);
}

} // namespace kel
