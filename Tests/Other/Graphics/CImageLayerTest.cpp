/*
 * Checks the stored form of image layers: the run-length encoder and decoder, the records of
 * layers and images, and the fields that setup and reset leave behind. The encoder is compared
 * byte by byte with a slow second encoder written here, and the decoder with the pixels that the
 * form is able to keep. Record tests load bytes from memory, where pixels are borrowed, and from
 * an input that forces a copy, then save them again. Damaged or shortened records must fail and
 * leave a layer without size or pixels.
 */
#include "Core/IO/CMemoryReader.h"
#include "Core/IO/CWriteSeqBuffer.h"
#include "Other/Graphics/CImage.h"
#include "Other/Graphics/CImageLayer.h"
#include "Other/Graphics/ImageRunLength.h"

#include "Support/CStreamTestSupport.h"
#include "Support/CImageTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace kel {
namespace {

using testing_errors::takeMessage;
using testing_images::decodedPixels;
using testing_images::LayerFields;
using testing_images::layerRecord;
using testing_images::randomPixels;
using testing_streams::CHiddenSizeInput;

std::vector<u8> bytesOf(const CImageLayerData& layer) {
  return std::vector<u8>(layer.pixels(), layer.pixels() + layer.pixelBytes());
}

// An encoded layer of bytesPerPixel made from source pixels.
std::vector<u8> encode(const std::vector<u8>& source, i32 width, i32 height, i32 bits, i32 bytesPerPixel) {
  CImageLayer layer;
  layer.setup(0, width, height, 0, 0, 0, 0, 0, bytesPerPixel, 255, source.data(), bits, 2.0, 0.0);
  // setup only fills in the fields and leaves the layer raw; setBitmap does the encoding, so it
  // has to come second and with the same source and bits.
  layer.setBitmap(source.data(), bits);
  EXPECT_TRUE(layer.isEncoded());
  return bytesOf(layer);
}

//==== the encoder against a plain per-pixel form

// The run-length form built pixel by pixel from its description.
std::vector<u8> referenceEncode(const std::vector<u8>& source, i32 width, i32 height, i32 bits, i32 bpp) {
  const i32 sourceBytes = bits == 8 ? 1 : bits == 16 ? 2 : bits == 32 ? 4 : bits / 8;
  // The block starts with the row count in two bytes and one four-byte offset per row. An offset
  // left at 0 means a fully transparent row without runs.
  std::vector<u8> out(2 + 4 * static_cast<std::size_t>(height), 0);
  out[0] = static_cast<u8>(height);
  out[1] = static_cast<u8>(height >> 8);
  for (i32 y = 0; y < height; ++y) {
    struct Px {
      // 0 is transparent, 1 partly transparent, 2 opaque. A run, but not a single pixel, can also
      // be 3: opaque in one colour.
      i32 kind;
      u8 c0, c1, c2, alpha;
    };
    std::vector<Px> row;
    for (i32 x = 0; x < width; ++x) {
      const u8* p = &source[(static_cast<std::size_t>(y) * width + x) * sourceBytes];
      Px px{};
      if (bits == 8)
        px = {0, p[0], p[0], p[0], p[0]};
      else if (bits == 16)
        px = {0, p[0], p[0], p[0], p[1]};
      else if (bits == 32)
        px = {0, p[0], p[1], p[2], p[3]};
      else
        px = {0, p[0], p[1], p[2], 255};
      // Alpha 0 to 3 counts as transparent and 254 as opaque, so these values do not survive
      // encoding.
      px.kind = px.alpha < 4 ? 0 : px.alpha < 254 ? 1 : 2;
      row.push_back(px);
    }
    std::vector<u8> runs;
    bool onlyTransparent = false;
    for (i32 x = 0; x < width;) {
      i32 end = x;
      // A run ends where the kind changes or at 8191 pixels, the most that a two-byte header can
      // hold: 8191 * 8 + 4 + 3 = 65535.
      while (end < width && end - x < 8191 && row[end].kind == row[x].kind)
        ++end;
      i32 kind = row[x].kind;
      // Only a single run over the whole row qualifies. A transparent row of more than 8191 pixels
      // is cut by the limit and so does get runs.
      if (kind == 0 && x == 0 && end == width) {
        onlyTransparent = true;
        break;
      }
      // Only bytes that get stored count: no colour at one byte per pixel, c0 at two, all three at
      // four. Alpha is left out because 254 and 255 are both stored as 255.
      bool same = true;
      for (i32 i = x; i < end; ++i)
        same = same && (bpp == 1 || (row[i].c0 == row[x].c0 && (bpp == 2 || (row[i].c1 == row[x].c1 &&
                                                                              row[i].c2 == row[x].c2))));
      if (kind == 2 && same)
        kind = 3;
      const i32 count = end - x;
      // Below 32 pixels the header is one byte, count * 8 + kind, at most 31 * 8 + 3 = 251. Longer
      // runs add 4 as the mark of the two-byte form, low byte first.
      if (count < 32) {
        runs.push_back(static_cast<u8>(count * 8 + kind));
      } else {
        runs.push_back(static_cast<u8>((count * 8 + 4 + kind) & 0xFF));
        runs.push_back(static_cast<u8>((count * 8 + 4 + kind) >> 8));
      }
      // A run of kind 3 stores one pixel for all, kind 0 stores none, and the others store each
      // pixel.
      for (i32 i = x; i < (kind == 3 ? x + 1 : (kind == 0 ? x : end)); ++i) {
        const Px& px = row[i];
        if (kind == 1) {
          if (bpp == 2)
            runs.push_back(px.c0);
          // The colour bytes are stored in the reverse of the source order.
          if (bpp == 4)
            runs.insert(runs.end(), {px.c2, px.c1, px.c0});
          runs.push_back(px.alpha);
        } else if (bpp == 2) {
          runs.push_back(px.c0);
        } else if (bpp == 4) {
          runs.insert(runs.end(), {px.c2, px.c1, px.c0, 255});
        }
      }
      x = end;
    }
    // A row of width 0 has no runs either and keeps offset 0, like a transparent one.
    if (onlyTransparent || runs.empty())
      continue;
    // Offsets count from the start of the block, so the first stored row of a one-row image lies
    // at 2 + 4 = 6.
    const u32 offset = static_cast<u32>(out.size());
    std::memcpy(&out[2 + 4 * static_cast<std::size_t>(y)], &offset, 4);
    out.insert(out.end(), runs.begin(), runs.end());
  }
  return out;
}

// The pixels the run-length form keeps of a source, in the stored order.
std::vector<u8> expectedDecode(const std::vector<u8>& source, i32 count, i32 bits, i32 bpp) {
  const i32 sourceBytes = bits == 8 ? 1 : bits == 16 ? 2 : bits == 32 ? 4 : bits / 8;
  std::vector<u8> out;
  for (i32 i = 0; i < count; ++i) {
    const u8* p = &source[static_cast<std::size_t>(i) * sourceBytes];
    // 8-bit sources use their one byte as both shade and alpha, 16-bit ones are shade then alpha,
    // and 24-bit ones have no alpha and count as opaque.
    const u8 alpha = bits == 8 ? p[0] : bits == 16 ? p[1] : bits == 32 ? p[3] : 255;
    const u8 c0 = p[0];
    const u8 c1 = bits == 32 || bits == 24 ? p[1] : c0;
    const u8 c2 = bits == 32 || bits == 24 ? p[2] : c0;
    // The losses of the form: alpha below 4 becomes 0 and takes the colour with it, and 254
    // becomes 255.
    const u8 stored = alpha < 4 ? 0 : alpha >= 254 ? 255 : alpha;
    const bool visible = alpha >= 4;
    if (bpp == 1)
      out.push_back(stored);
    if (bpp == 2)
      out.insert(out.end(), {visible ? c0 : u8{0}, stored});
    if (bpp == 4)
      out.insert(out.end(), {visible ? c2 : u8{0}, visible ? c1 : u8{0}, visible ? c0 : u8{0}, stored});
  }
  return out;
}

TEST(CImageLayerTest, EncodingMatchesThePlainFormAndDecodesBack) {
  // 31, 32 and 33 lie around the change from the one-byte to the two-byte header; width or height
  // 0 gives a block without runs.
  const i32 widths[] = {0, 1, 2, 3, 7, 31, 32, 33, 100};
  const i32 bitsList[] = {8, 16, 32, 24};
  u32 seed = 1;
  for (const i32 bits : bitsList) {
    for (const i32 bpp : {1, 2, 4}) {
      for (const i32 width : widths) {
        for (const i32 height : {0, 1, 3}) {
          SCOPED_TRACE(std::to_string(bits) + " bits into " + std::to_string(bpp) + " bytes, " +
                       std::to_string(width) + " x " + std::to_string(height));
          // A new seed for each combination, so that no two share their random pixels.
          const std::vector<u8> source = randomPixels(width, height, bits / 8, ++seed);
          const std::vector<u8> encoded = encode(source, width, height, bits, bpp);
          ASSERT_EQ(encoded, referenceEncode(source, width, height, bits, bpp));
          // The extra byte at the end is a guard: if it is no longer 0xEE, the decoder wrote
          // beyond the last pixel.
          std::vector<u8> decoded(static_cast<std::size_t>(width) * height * bpp + 1, 0xEE);
          ASSERT_TRUE(decodeRunLength(decoded.data(), encoded.data(), static_cast<u32>(encoded.size()), width,
                                      height, bpp));
          EXPECT_EQ(decoded.back(), 0xEE); // nothing past the pixels
          decoded.pop_back();
          EXPECT_EQ(decoded, expectedDecode(source, width * height, bits, bpp));
        }
      }
    }
  }
}

TEST(CImageLayerTest, RunLengthFormHoldsTheDocumentedBytes) {
  // (shade 10, alpha 255) twice, then one transparent pixel.
  EXPECT_EQ(encode({10, 255, 10, 255, 0, 0}, 3, 1, 16, 2),
            (std::vector<u8>{0x01, 0x00, 0x06, 0x00, 0x00, 0x00, 0x13, 0x0A, 0x08}));

  // 40 opaque pixels of differing shades: a two-byte header 40 * 8 + 4 + 2.
  std::vector<u8> shades;
  for (i32 i = 0; i < 40; ++i)
    shades.insert(shades.end(), {static_cast<u8>(i), 255});
  const std::vector<u8> differing = encode(shades, 40, 1, 16, 2);
  ASSERT_EQ(differing.size(), 6u + 2 + 40);
  // The header is 326 = 0x0146, stored low byte first. After it comes one shade per pixel without
  // alpha, since the kind already says opaque.
  EXPECT_EQ(differing[6], 0x46);
  EXPECT_EQ(differing[7], 0x01);
  for (i32 i = 0; i < 40; ++i)
    EXPECT_EQ(differing[8 + i], i);

  // 10,000 transparent pixels: two runs, because no one run covers the row.
  const std::vector<u8> wide = encode(std::vector<u8>(2 * 10000, 0), 10000, 1, 16, 2);
  // 8191 + 1809 = 10000. The kind is 0, so only the mark 4 is added to the count.
  const u32 first = 8191 * 8 + 4, second = 1809 * 8 + 4;
  EXPECT_EQ(wide, (std::vector<u8>{1, 0, 6, 0, 0, 0, static_cast<u8>(first), static_cast<u8>(first >> 8),
                                   static_cast<u8>(second), static_cast<u8>(second >> 8)}));
  // The row count keeps the height's low 16 bits; the table has every row.
  const std::vector<u8> tall = encode({}, 0, 65537, 16, 2);
  // 65537 is 0x10001, so the two count bytes read 1, 0 although the table has 65537 entries.
  ASSERT_EQ(tall.size(), 2u + 4 * 65537);
  EXPECT_EQ(tall[0], 1);
  EXPECT_EQ(tall[1], 0);
  EXPECT_TRUE(checkRunLength(tall.data(), static_cast<u32>(tall.size()), 0, 65537, 2));
  // The low 16 bits of 65536 are 0 and do not match the stored count of 1.
  EXPECT_FALSE(checkRunLength(tall.data(), static_cast<u32>(tall.size()), 0, 65536, 2));
  // 500 transparent pixels: offset 0 and no runs.
  EXPECT_EQ(encode(std::vector<u8>(2 * 500, 0), 500, 1, 16, 2), (std::vector<u8>{1, 0, 0, 0, 0, 0}));

  // Alpha 1..3 is lost; 254 is opaque and stored with 255, colour bytes red first.
  EXPECT_EQ(encode({1, 2, 3, 3, 10, 20, 30, 254}, 2, 1, 32, 4),
            (std::vector<u8>{1, 0, 6, 0, 0, 0, 0x08, 0x0B, 30, 20, 10, 255}));

  // One byte per pixel: every opaque run is kind 3 with no payload.
  std::vector<u8> opaque(8191 + 5);
  for (std::size_t i = 0; i < opaque.size(); ++i)
    opaque[i] = static_cast<u8>(254 + i % 2);
  const u32 full = 8191 * 8 + 4 + 3;
  EXPECT_EQ(encode(opaque, static_cast<i32>(opaque.size()), 1, 8, 1),
            (std::vector<u8>{1, 0, 6, 0, 0, 0, static_cast<u8>(full), static_cast<u8>(full >> 8), 5 * 8 + 3}));
}

//==== records

TEST(CImageLayerTest, RecordsReadBackSignedFieldsAndBorrowFromMemory) {
  LayerFields f;
  f.colourIndex = 2;
  f.width = 3;
  f.height = 2;
  f.xOffset = -4;
  f.yOffset = -26;
  f.widthExtension = 5;
  f.heightExtension = 1;
  f.alignment = 10;
  f.fillShade = -1;
  f.advance = 7.5;
  const std::vector<u8> pixels = randomPixels(3, 2, 2, 7);
  const std::vector<u8> record = layerRecord(f, pixels);

  CImageLayer borrowed;
  // The layer will point into record, which therefore has to live as long as borrowed.
  CMemoryReaderStatic memory(record.data(), static_cast<i32>(record.size()));
  ASSERT_EQ(borrowed.load(memory), nullptr);
  EXPECT_EQ(memory.position(), static_cast<i32>(record.size()));
  EXPECT_TRUE(borrowed.borrowsPixels());
  EXPECT_EQ(borrowed.ownPixels().size(), 0u);
  // The pixels follow a head of 41 bytes.
  EXPECT_EQ(borrowed.pixels(), record.data() + 41);

  CImageLayer owned;
  // The same record through an input the layer cannot point into, so it must hold its own pixels.
  CHiddenSizeInput hidden(record);
  ASSERT_EQ(owned.load(hidden), nullptr);
  EXPECT_FALSE(owned.borrowsPixels());

  for (const CImageLayer* layer : {&borrowed, &owned}) {
    EXPECT_EQ(layer->colourIndex(), 2);
    EXPECT_EQ(layer->scale(), 2.0);
    // The inverse follows from the scale: 1 / 2.0.
    EXPECT_EQ(layer->inverseScale(), 0.5);
    EXPECT_EQ(layer->width(), 3);
    EXPECT_EQ(layer->height(), 2);
    EXPECT_EQ(layer->xOffset(), -4);
    EXPECT_EQ(layer->yOffset(), -26);
    EXPECT_EQ(layer->widthExtension(), 5);
    EXPECT_EQ(layer->heightExtension(), 1);
    EXPECT_EQ(layer->alignment(), 10);
    EXPECT_EQ(layer->fillShade(), -1);
    EXPECT_EQ(layer->advance(), 7.5);
    EXPECT_EQ(layer->bytesPerPixel(), 2);
    EXPECT_FALSE(layer->isEncoded());
    EXPECT_EQ(bytesOf(*layer), pixels);
    // Saved, borrowed or not, the record comes back byte for byte.
    testing_streams::CRecordingOutput out;
    ASSERT_EQ(layer->save(out), nullptr);
    EXPECT_EQ(out.all(), record);
  }
}

TEST(CImageLayerTest, BadRecordsAreErrorsAndLeaveNothingToDraw) {
  // 4 x 3 pixels of two bytes make 24 bytes, the size the message for a short block asks for.
  const std::vector<u8> raw = randomPixels(4, 3, 2, 3);
  std::vector<u8> runs = encode(raw, 4, 3, 16, 2);
  struct Case {
    const char* name;
    LayerFields fields;
    std::vector<u8> block;
    std::string message;
  };
  // Builds the fields of a valid 4 x 3 layer and lets the given function spoil or set one of them,
  // so a case differs from a good record in one respect.
  auto with = [](auto change) {
    LayerFields f;
    f.width = 4;
    f.height = 3;
    change(f);
    return f;
  };
  std::vector<u8> offsetOutside = runs;
  // Byte 2 is the low byte of the first row's offset. Set to the block's size, it points one byte
  // past the end.
  offsetOutside[2] = static_cast<u8>(runs.size());
  std::vector<u8> offsetInTable = runs;
  // Offset 3 lies in the row table, which takes bytes 2 to 13 with three rows.
  offsetInTable[2] = 3;
  std::vector<u8> runPastRow = runs;
  // runs[2] gives the position of the first row's header, provided that row is not wholly
  // transparent and its offset 0. 0xFF is 31 * 8 + 4 + 3, the two-byte form, so the next byte can
  // only make the run longer.
  runPastRow[runs[2]] = 0xFF; // a 31-pixel run in a 4-pixel row
  // In the last case the count 3 matches the height, but three rows need 2 + 4 * 3 = 14 bytes of
  // table and the block has 4.
  const Case cases[] = {
      {"negative width", with([](LayerFields& f) { f.width = -1; }), raw,
       "Invalid image layer (width -1, height 3, 2 bytes per pixel)."},
      {"three bytes per pixel", with([](LayerFields& f) { f.bytesPerPixel = 3; }), raw,
       "Invalid image layer (width 4, height 3, 3 bytes per pixel)."},
      {"short raw block", with([](LayerFields&) {}), std::vector<u8>(raw.begin(), raw.end() - 1),
       "Image layer pixels too short (23 bytes, 24 needed)."},
      {"zero scale", with([](LayerFields& f) { f.scale = 0.0; }), raw,
       "Invalid image layer (scale 0.000, fill shade 255)."},
      {"fill shade past the ramp", with([](LayerFields& f) { f.fillShade = 256; }), raw,
       "Invalid image layer (scale 2.000, fill shade 256)."},
      {"row offset outside", with([](LayerFields& f) { f.encoded = 1; }), offsetOutside,
       "Invalid run-length image layer (4 x 3, " + std::to_string(runs.size()) + " bytes)."},
      {"row offset in the table", with([](LayerFields& f) { f.encoded = 1; }), offsetInTable,
       "Invalid run-length image layer (4 x 3, " + std::to_string(runs.size()) + " bytes)."},
      {"run past the row", with([](LayerFields& f) { f.encoded = 1; }), runPastRow,
       "Invalid run-length image layer (4 x 3, " + std::to_string(runs.size()) + " bytes)."},
      {"table longer than the block", with([](LayerFields& f) { f.encoded = 1; }), {3, 0, 0, 0},
       "Invalid run-length image layer (4 x 3, 4 bytes)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<u8> record = layerRecord(c.fields, c.block);
    CImageLayer layer;
    CMemoryReaderStatic memory(record.data(), static_cast<i32>(record.size()));
    EXPECT_EQ(takeMessage(layer.load(memory)), c.message);
    // Width and height go back to 0 along with the pixels, so a failed layer does not claim a size
    // that it has no bytes for.
    EXPECT_EQ(layer.width(), 0);
    EXPECT_EQ(layer.height(), 0);
    EXPECT_EQ(layer.pixelBytes(), 0u);
  }

  // A good encoded record loads; cut anywhere, the image holding it fails and stays destroyable.
  LayerFields good = with([](LayerFields& f) { f.encoded = 1; });
  // An image starts with its layer count in two bytes, low byte first; the layer records follow
  // without gaps.
  std::vector<u8> image = {2, 0};
  for (i32 i = 0; i < 2; ++i) {
    const std::vector<u8> record = layerRecord(good, runs);
    image.insert(image.end(), record.begin(), record.end());
  }
  CImage whole;
  CMemoryReaderStatic wholeIn(image.data(), static_cast<i32>(image.size()));
  ASSERT_EQ(whole.load(wholeIn), nullptr);
  ASSERT_EQ(whole.layerCount(), 2);
  EXPECT_EQ(decodedPixels(*whole.layer(1)), decodedPixels(*whole.layer(0)));
  for (std::size_t cut = 0; cut < image.size(); ++cut) {
    CImage partial;
    CMemoryReaderStatic in(image.data(), static_cast<i32>(cut));
    CError* error = partial.load(in);
    ASSERT_NE(error, nullptr) << cut;
    destroyError(error);
    // A cut near the start may leave no layer at all, so the last one is looked at only if there
    // is one.
    if (partial.layerCount() > 0) { // the layer cut short is left with nothing to draw
      EXPECT_EQ(partial.layer(partial.layerCount() - 1)->height(), 0) << cut;
      EXPECT_EQ(partial.layer(partial.layerCount() - 1)->pixelBytes(), 0u) << cut;
    }
  }
}

TEST(CImageLayerTest, ImagesSaveWhatTheyLoadAndLoadingReplacesLayers) {
  LayerFields a;
  a.width = 2;
  a.height = 2;
  LayerFields b = a;
  b.colourIndex = 3;
  b.bytesPerPixel = 4;
  std::vector<u8> image = {2, 0};
  for (const std::vector<u8>& record :
       {layerRecord(a, randomPixels(2, 2, 2, 1)), layerRecord(b, randomPixels(2, 2, 4, 2))})
    image.insert(image.end(), record.begin(), record.end());

  CImage picture;
  CMemoryReaderStatic first(image.data(), static_cast<i32>(image.size()));
  ASSERT_EQ(picture.load(first), nullptr);
  // A second load into the same image: the count of 2 below shows that the old layers were dropped
  // and not added to.
  CMemoryReaderStatic again(image.data(), static_cast<i32>(image.size()));
  ASSERT_EQ(picture.load(again), nullptr);
  ASSERT_EQ(picture.layerCount(), 2);
  EXPECT_EQ(picture.layer(1)->colourIndex(), 3);
  testing_streams::CRecordingOutput out;
  ASSERT_EQ(picture.save(out), nullptr);
  EXPECT_EQ(out.all(), image);
  picture.clearLayers();
  EXPECT_EQ(picture.layerCount(), 0);
}

//==== building

TEST(CImageLayerTest, SetupComputesAMissingFillShade) {
  // 10 x 10 blue-first pixels whose byte 0 is 20 y + 3 x.
  std::vector<u8> big(10 * 10 * 4, 0);
  i32 sum = 0;
  for (i32 y = 0; y < 10; ++y)
    for (i32 x = 0; x < 10; ++x) {
      // The largest value is 9 * 20 + 9 * 3 = 207, so nothing wraps in a byte.
      big[(y * 10 + x) * 4] = static_cast<u8>(y * 20 + x * 3);
      // Only rows and columns 1 to 6 enter the mean of a 10 x 10 layer. That is 36 pixels with a
      // mean of 3.5 * 20 + 3.5 * 3 = 80.5, which rounds up to 81.
      if (y >= 1 && y <= 6 && x >= 1 && x <= 6)
        sum += y * 20 + x * 3;
    }
  std::vector<u8> small(2 * 2 * 4, 0);
  small[3 * 4] = 91; // pixel (1, 1)
  const struct {
    const char* name;
    // A reference, so the cases share the two buffers instead of copying them; both must outlive
    // the table.
    const std::vector<u8>& pixels;
    i32 width, height, bits, given;
    i32 expected;
  } cases[] = {
      {"1 x 5, 32-bit", big, 1, 5, 32, -1, 255},
      {"2 x 2, 32-bit: pixel (1, 1)", small, 2, 2, 32, -1, 91},
      {"10 x 10, 32-bit: mean over rows and columns 1..6", big, 10, 10, 32, -1,
       static_cast<i32>(std::floor(sum / 36.0 + 0.5))},
      {"16-bit: byte 0 of the first pixel", big, 10, 10, 16, -1, big[0]},
      {"a given shade is kept", big, 10, 10, 32, 77, 77},
      {"no pixels", big, 0, 4, 16, -1, 255},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CImageLayer layer;
    // -1 as the given shade asks setup to compute one. Layers one pixel wide and empty ones get
    // 255, and a shade of 0 or more, like 77, is taken as it is.
    layer.setup(1, c.width, c.height, 3, 4, 5, 6, 2, 4, c.given, c.pixels.data(), c.bits, 1.25, 0.0);
    EXPECT_EQ(layer.fillShade(), c.expected);
    EXPECT_EQ(layer.inverseScale(), 0.8);
    EXPECT_FALSE(layer.isEncoded());
  }
}

TEST(CImageLayerTest, ResetEmptiesTheStoredPartOnly) {
  const std::vector<u8> source = randomPixels(4, 4, 4, 9);
  CImageLayer layer;
  layer.setup(3, 4, 4, 1, 1, 0, 0, 0, 4, -1, source.data(), 32, 2.0, 1.0);
  layer.setBitmap(source.data(), 32);
  // Makes sure that there are pixels to lose; without them the check after reset would prove
  // nothing.
  ASSERT_GT(layer.pixelBytes(), 0u);
  layer.reset();
  // reset does not put all fields to zero: the shade becomes 128, the pixel size 1 and the scale
  // 1.0, while the colour index given to setup stays.
  EXPECT_EQ(layer.fillShade(), 128);
  EXPECT_EQ(layer.bytesPerPixel(), 1);
  EXPECT_EQ(layer.scale(), 1.0);
  EXPECT_EQ(layer.width(), 0);
  EXPECT_FALSE(layer.isEncoded());
  EXPECT_EQ(layer.pixelBytes(), 0u);
  EXPECT_EQ(layer.colourIndex(), 3);
}

} // namespace
} // namespace kel
