/*
 * Checks that image sets and fonts keep their content through saving and loading, that the saved
 * bytes have a fixed layout, and that bad files give an error while entries read before the fault
 * remain. Small helpers put image records and range entries together by hand; setFile packs such a
 * body behind a version, and bodyOf unpacks a saved one. Pixels come from a seed, so the same
 * record can be built twice, once for the set and once for the expected bytes.
 */
#include "Other/Graphics/CImageSet.h"
#include "Core/IO/CCompressedRecord.h"
#include "Core/IO/CMemoryReader.h"
#include "Core/IO/CWriteSeqBuffer.h"
#include "Other/Graphics/CFont.h"

#include "Support/CErrorTestSupport.h"
#include "Support/CImageTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kel {
namespace {

using testing_errors::takeMessage;
using testing_images::LayerFields;
using testing_images::layerRecord;
using testing_images::put;
using testing_images::randomPixels;

using ImageSetBytes = std::vector<u8>;

// An image record of one raw layer per entry of bytesPerPixel (a tiny random
// bitmap each), with colour index i on layer i.
ImageSetBytes imageRecord(const std::vector<i16>& bytesPerPixel, u32 seed) {
  ImageSetBytes out;
  // A record starts with the 16-bit layer count, followed directly by the layers.
  put(out, static_cast<u16>(bytesPerPixel.size()));
  for (std::size_t i = 0; i < bytesPerPixel.size(); ++i) {
    LayerFields f;
    f.colourIndex = static_cast<i16>(i);
    f.width = 3;
    f.height = 2;
    // The seed is also stored as the x offset, so images made from different seeds differ in their
    // fields as well as in their pixels.
    f.xOffset = static_cast<i16>(seed);
    f.yOffset = -7;
    f.advance = 4.5;
    f.bytesPerPixel = bytesPerPixel[i];
    const ImageSetBytes record =
        layerRecord(f, randomPixels(3, 2, bytesPerPixel[i], seed + static_cast<u32>(i)));
    out.insert(out.end(), record.begin(), record.end());
  }
  return out;
}

// A new image read from a record; the image copies the pixels it reads.
CImage* makeImage(const std::vector<i16>& bytesPerPixel, u32 seed) {
  const ImageSetBytes record = imageRecord(bytesPerPixel, seed);
  CMemoryReader in(record.data(), static_cast<i32>(record.size()));
  // The callers pass the pointer on to setImage and do not delete it themselves.
  CImage* image = new CImage();
  EXPECT_EQ(image->load(in), nullptr);
  return image;
}

ImageSetBytes contents(CWriteSeqBuffer& buffer) {
  ImageSetBytes out(static_cast<std::size_t>(buffer.getSize()));
  buffer.copyTo(out.data());
  return out;
}

ImageSetBytes saved(CImageSet& set) {
  CWriteSeqBuffer out;
  EXPECT_EQ(set.save(out), nullptr);
  return contents(out);
}

// The reader ends with this call while the tests go on using the set, so a loaded set must not
// need the reader object. The returned error is left to the caller to check or take.
CError* loadBytes(CImageSet& set, const ImageSetBytes& bytes) {
  CMemoryReaderStatic in(bytes.data(), static_cast<i32>(bytes.size()));
  return set.load(in);
}

// An image-set file around the given body.
ImageSetBytes setFile(const ImageSetBytes& body, u32 version = 1) {
  // The file is the 4-byte version in little-endian order, then the body as one compressed record.
  // The version stays outside the record, so it can be read without unpacking.
  CWriteSeqBuffer out;
  EXPECT_EQ(out.writeLE(version), nullptr);
  CByteBuffer block;
  block.resize(static_cast<u32>(body.size()));
  // An empty vector may return a null pointer, which memcpy does not allow even for a size of 0.
  if (!body.empty())
    std::memcpy(block.data(), body.data(), body.size());
  EXPECT_EQ(out.writeCompressedDataQUAZ(block, 0), nullptr);
  return contents(out);
}

// The unpacked body of an image-set file (after its version).
ImageSetBytes bodyOf(const ImageSetBytes& file, std::size_t offset = 0) {
  // The 4 skips the version of the set. A font puts its own version in front, so its tests pass an
  // offset of 4 as well.
  CMemoryReader in(file.data() + offset + 4, static_cast<i32>(file.size() - offset - 4));
  CByteBuffer body;
  EXPECT_EQ(readCompressedDataQUAZ(in, body, 0), nullptr);
  return ImageSetBytes(body.data(), body.data() + body.size());
}

void putString(ImageSetBytes& out, const std::string& text) {
  // A string is its 32-bit byte count and then the bytes, with no terminator; the empty name is
  // just four zero bytes.
  put(out, static_cast<u32>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
}

void putRange(ImageSetBytes& out, const std::string& name, i32 first, i32 last) {
  putString(out, name);
  put(out, first);
  put(out, last);
}

// Layers are compared through the bytes they save, which covers whatever save writes without
// naming the fields. A failed ASSERT leaves only this helper, and the calling test runs on.
void expectSameLayers(const CImage& a, const CImage& b) {
  ASSERT_EQ(a.layerCount(), b.layerCount());
  for (i32 i = 0; i < a.layerCount(); ++i) {
    CWriteSeqBuffer left;
    CWriteSeqBuffer right;
    ASSERT_EQ(a.layer(i)->save(left), nullptr);
    ASSERT_EQ(b.layer(i)->save(right), nullptr);
    EXPECT_EQ(contents(left), contents(right)) << "layer " << i;
  }
}

void expectSameSets(const CImageSet& a, const CImageSet& b) {
  ASSERT_EQ(a.imageCount(), b.imageCount());
  for (i32 n = 0; n < a.imageCount(); ++n) {
    // Gaps must match too: a number without an image in one set may not have one in the other.
    ASSERT_EQ(a.image(n) == nullptr, b.image(n) == nullptr) << "image " << n;
    if (a.image(n) != nullptr)
      expectSameLayers(*a.image(n), *b.image(n));
  }
  // The loop below ends on x alone, so equal counts are needed to keep y from running out first.
  ASSERT_EQ(a.ranges().count(), b.ranges().count());
  for (auto *x = a.ranges().first(), *y = b.ranges().first(); x != nullptr;
       x = a.ranges().next(x), y = b.ranges().next(y)) {
    EXPECT_TRUE(x->key == y->key);
    EXPECT_EQ(x->value.first, y->value.first);
    EXPECT_EQ(x->value.last, y->value.last);
  }
}

//==== saving and loading back

TEST(CImageSetTest, SavesRangesInByteOrderAndImagesByNumber) {
  CImageSet set;
  set.setRange(CString("ArrowLeft"), 37, 37);
  set.setRange(CString("ArrowLR"), 39, 39);
  set.setRange(CString(""), 1, 8);
  set.setRange(CString("Active"), 21, 28);
  // The images go in with the higher number first, while the file must list 1 before 3.
  set.setImage(3, makeImage({2, 2}, 3));
  set.setImage(1, makeImage({2}, 1));
  // The count is the highest number plus one, not the number of images present. Unused numbers
  // below it, and the number equal to it, give null.
  EXPECT_EQ(set.imageCount(), 4);
  EXPECT_EQ(set.image(0), nullptr);
  EXPECT_EQ(set.image(2), nullptr);
  EXPECT_EQ(set.image(4), nullptr);

  const ImageSetBytes file = saved(set);
  // The version and the record header take 20 bytes; the check comes first because the next line
  // builds iterators 8 bytes into the file.
  ASSERT_GE(file.size(), 20u);
  EXPECT_EQ(ImageSetBytes(file.begin(), file.begin() + 8),
            (ImageSetBytes{1, 0, 0, 0, 0, 0, 0, 0})); // version, record ID

  ImageSetBytes expected;
  put(expected, u32{4});
  putRange(expected, "", 1, 8);
  putRange(expected, "Active", 21, 28);
  putRange(expected, "ArrowLR", 39, 39); // capitals sort before small letters
  putRange(expected, "ArrowLeft", 37, 37);
  // Only the images present are counted and written, each behind its number: 2 here, although
  // imageCount() is 4.
  put(expected, u32{2});
  for (const auto& [number, layers] : std::vector<std::pair<u32, std::vector<i16>>>{{1, {2}}, {3, {2, 2}}}) {
    put(expected, number);
    const ImageSetBytes record = imageRecord(layers, number);
    expected.insert(expected.end(), record.begin(), record.end());
  }
  EXPECT_EQ(bodyOf(file), expected);

  CImageSet loaded;
  ASSERT_EQ(loadBytes(loaded, file), nullptr);
  expectSameSets(set, loaded);
  // The result is the first number of the range, so 21 for 21 to 28, and 0 when the name is
  // unknown.
  EXPECT_EQ(loaded.findRange(CString("Active")), 21);
  EXPECT_EQ(loaded.findRange(CString("")), 1);
  EXPECT_EQ(loaded.findRange(CString("Missing")), 0);
  // Loaded layers read their pixels in place from the kept body.
  EXPECT_TRUE(loaded.image(3)->layer(1)->borrowsPixels());
  // Saving the loaded set must give the same file, which shows that layers with borrowed pixels
  // save like those that own theirs.
  EXPECT_EQ(saved(loaded), file);
}

TEST(CImageSetTest, FontRoundTripKeepsMetricsGlyphsAndLayers) {
  CFont font;
  font.setMetrics({14.5, 3.25, 3.0, 10.5});
  for (const i32 code : {0x20, 0x41, 0x7A, 0xFF, 0x3C0, 0x2206})
    font.setImage(code, makeImage({1}, static_cast<u32>(code)));
  EXPECT_EQ(font.getTypeId(), 0x746E6F66u);
  EXPECT_EQ(CImageSet().getTypeId(), 0x73676D69u);

  const ImageSetBytes file = saved(font);
  // Font version, then an image set, then the four metrics outside its record.
  EXPECT_EQ(ImageSetBytes(file.begin(), file.begin() + 4), (ImageSetBytes{1, 0, 0, 0}));
  u32 packed = 0;
  // The packed size lies at byte 16: 4 bytes of font version, 4 of set version and 8 into the
  // record header.
  std::memcpy(&packed, file.data() + 16, 4);
  // The sum is 4 for the font version, 20 for the set version and record header, the packed body,
  // and 32 for four metrics of 8 bytes.
  EXPECT_EQ(file.size(), 4 + 20 + packed + 32);
  EXPECT_EQ(bodyOf(file, 4).size() > 0, true);

  CFont loaded;
  ASSERT_EQ(loadBytes(loaded, file), nullptr);
  EXPECT_EQ(loaded.metrics(), font.metrics());
  expectSameSets(font, loaded);
  // The highest code is 0x2206, so the count is 0x2207. Codes below it that were not set, such as
  // 0x20AC and 'B', must still give null.
  EXPECT_EQ(loaded.imageCount(), 0x2207);
  EXPECT_NE(loaded.image('A'), nullptr);
  EXPECT_NE(loaded.image(0x2206), nullptr);
  EXPECT_EQ(loaded.image(0x20AC), nullptr);
  EXPECT_EQ(loaded.image('B'), nullptr);
  EXPECT_EQ(saved(loaded), file);
}

//==== versions and repeated entries

TEST(CImageSetTest, OtherVersionsLoadAsSuccess) {
  CImageSet set;
  set.setImage(2, makeImage({2}, 2));
  set.setRange(CString("x"), 2, 2);
  // The file is nothing but a version number, so success here means that no body was asked for.
  ImageSetBytes versionTwo;
  put(versionTwo, u32{2});
  ASSERT_EQ(loadBytes(set, versionTwo), nullptr);
  // The set is emptied although the load succeeds.
  EXPECT_EQ(set.imageCount(), 0);
  EXPECT_TRUE(set.ranges().isEmpty());

  CFont font;
  font.setMetrics({1, 2, 3, 4});
  font.setImage(65, makeImage({1}, 65));
  // A font behaves differently from a plain set: its images and metrics must survive, which is
  // checked by comparing its saved bytes before and after.
  const ImageSetBytes before = saved(font);
  ASSERT_EQ(loadBytes(font, versionTwo), nullptr);
  EXPECT_EQ(saved(font), before);
}

TEST(CImageSetTest, LaterRepeatedImagesReplaceEarlierOnes) {
  ImageSetBytes body;
  put(body, u32{1});
  putRange(body, "Pushed", 1, 8);
  // Both of the two images carry number 5. The first has one layer and the second two, so the
  // layer count tells which one stayed.
  put(body, u32{2});
  put(body, u32{5});
  const ImageSetBytes first = imageRecord({2}, 5);
  body.insert(body.end(), first.begin(), first.end());
  put(body, u32{5});
  const ImageSetBytes second = imageRecord({2, 2}, 9);
  body.insert(body.end(), second.begin(), second.end());

  CImageSet set;
  ASSERT_EQ(loadBytes(set, setFile(body)), nullptr);
  ASSERT_EQ(set.imageCount(), 6);
  EXPECT_EQ(set.image(5)->layerCount(), 2);
}

// A range named twice, or two names that decode to the same text (bytes that
// are not UTF-8 each read as U+FFFD), would merge into one range.
TEST(CImageSetTest, RefusesARangeNamedTwice) {
  for (const auto& [a, b] :
       {std::pair<const char*, const char*>{"Pushed", "Pushed"}, {"Push\xFE", "Push\xFF"}}) {
    ImageSetBytes body;
    put(body, u32{2});
    putRange(body, a, 11, 18);
    putRange(body, b, 1, 8);
    // An image count of 0 completes the body, so the repeated name is the only thing wrong with
    // it.
    put(body, u32{0});
    CImageSet set;
    const std::string message = takeMessage(loadBytes(set, setFile(body)));
    // Searching backwards from position 0 can match only at the start, so this checks how the
    // message begins.
    EXPECT_EQ(message.rfind("Range 'Push", 0), 0u) << message;
    EXPECT_NE(message.find("' is named twice."), std::string::npos) << message;
  }
}

//==== untrusted files

TEST(CImageSetTest, RefusesBadFilesAndKeepsWhatWasRead) {
  const ImageSetBytes goodImage = imageRecord({2}, 1);
  // Builds a body with chosen faults. Counts other than those handled are written with no entries
  // behind them, which is how the huge counts run into the end. With two images the second gets
  // the given number and may lose its last 3 bytes.
  auto body = [&](u32 ranges, u32 images, u32 number, bool truncate) {
    ImageSetBytes out;
    put(out, ranges);
    if (ranges == 1)
      putRange(out, "A", 1, 1);
    put(out, images);
    if (images == 1 || images == 2) {
      put(out, u32{1});
      out.insert(out.end(), goodImage.begin(), goodImage.end());
    }
    if (images == 2) {
      put(out, number);
      out.insert(out.end(), goodImage.begin(), truncate ? goodImage.end() - 3 : goodImage.end());
    }
    return out;
  };
  ImageSetBytes badId = setFile(body(1, 1, 0, false));
  // Byte 4 is the first one after the version, where the record ID begins.
  badId[4] = 7;
  ImageSetBytes shortFile = setFile(body(1, 1, 0, false));
  shortFile.resize(shortFile.size() - 1);

  const struct {
    const char* name;
    ImageSetBytes file;
    const char* message;
    i32 ranges, images;
  } cases[] = {
      {"huge range count", setFile(body(0xFFFFFFFFu, 0, 0, false)), "Premature end", 0, 0},
      {"huge image count", setFile(body(1, 0x40000000u, 0, false)), "Premature end", 1, 0},
      {"image number above the limit", setFile(body(1, 2, 0x10000u, false)), "Invalid image number 65536", 1,
       2},
      {"negative image number", setFile(body(1, 2, 0x80000000u, false)), "Invalid image number", 1, 2},
      {"image ends early", setFile(body(1, 2, 7, true)), "Premature end", 1, 2},
      {"wrong record ID", badId, "Invalid ID", 0, 0},
      {"file ends early", shortFile, "", 0, 0},
      {"version only", ImageSetBytes{1, 0, 0, 0}, "", 0, 0},
  };
  for (const auto& c : cases) {
    CImageSet set;
    // Image 40 must be gone even after a failed load; if it stayed, imageCount() would be 41.
    set.setImage(40, makeImage({2}, 4));
    const std::string message = takeMessage(loadBytes(set, c.file));
    // Cases with an empty expected text depend on this check, because the search below finds an
    // empty string in any message.
    EXPECT_FALSE(message.empty()) << c.name;
    EXPECT_NE(message.find(c.message), std::string::npos) << c.name << ": " << message;
    EXPECT_EQ(set.ranges().count(), c.ranges) << c.name;
    EXPECT_EQ(set.imageCount(), c.images) << c.name;
    // Image 1 was read in full before the second one failed, so it stays in the set.
    if (c.images == 2) {
      EXPECT_NE(set.image(1), nullptr) << c.name;
    }
  }
}

} // namespace
} // namespace kel
