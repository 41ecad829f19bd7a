#pragma once
// Run-length form of image layers: the form in which layers are drawn.
//
// Block layout (little-endian; offsets from the block's first byte):
//   0            u16             row count (the layer height, low 16 bits)
//   2            rows x u32      offset of each row's first run; 0 = the row is
//                                entirely transparent and has no runs
//   2 + 4 rows   runs            the rows' runs, row after row
//
// Each row is a sequence of runs covering exactly the layer width; no run
// crosses a row end. A run is a header and a payload:
//   header   count 1..31: one byte, count * 8 + kind;
//            else two bytes, u16 count * 8 + 4 + kind (counts up to 8191)
//   kind 0   transparent (alpha < 4)              no payload
//   kind 1   partial (alpha 4..253)               count x [alpha] / [shade][alpha] / [r][g][b][alpha]
//   kind 2   opaque, differing                    count x P
//   kind 3   opaque, every pixel identical        1 x P
// with P, the opaque pixel, empty / [shade] / [r][g][b][255] for 1, 2 and 4
// bytes per pixel.
//
// Source pixels by bits per source pixel: 8 = [alpha] (also the shade),
// 16 = [shade][alpha], 32 = [blue][green][red][alpha]; any other value is
// bits / 8 bytes (at least 1) of colour with no alpha, every pixel opaque
// (24 = [blue][green][red]). Grey sources give their shade as all three
// colour bytes when stored with 4 bytes per pixel.
//
// Plain functions over buffers; no state, any thread.

#include "Core/CByteBuffer.h"
#include "Core/KelTypes.h"

namespace kel {

inline constexpr i32 kRunLengthMaxCount = 8191;

// Encodes width x height packed source pixels into block (replacing its
// contents) for a layer of bytesPerPixel 1, 2 or 4. width and height >= 0.
void encodeRunLength(CByteBuffer& block, const u8* pixels, i32 width, i32 height, i32 bitsPerSourcePixel,
                     i32 bytesPerPixel);

// Whether block (size bytes) is a well-formed run-length block of a layer of
// width x height and bytesPerPixel: the row count matches the height's low
// 16 bits, every row offset
// lies inside the block, every row's runs cover exactly the width and every
// header and payload lies inside the block.
bool checkRunLength(const u8* block, u32 size, i32 width, i32 height, i32 bytesPerPixel) noexcept;

// Expands a block into width x height packed pixels of bytesPerPixel bytes in
// the stored order ([alpha], [shade][alpha] or [red][green][blue][alpha]);
// transparent pixels become zeros and opaque ones take alpha 255. Returns
// false, with destination partly written, when the block is not well formed.
bool decodeRunLength(u8* destination, const u8* block, u32 size, i32 width, i32 height, i32 bytesPerPixel) noexcept;

} // namespace kel
