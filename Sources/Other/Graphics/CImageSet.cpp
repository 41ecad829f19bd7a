#include "Other/Graphics/CImageSet.h"

#include "Core/CLog.h"
#include "Core/IO/CMemoryReader.h"
#include "Core/IO/CWriteSeqBuffer.h"

#include <cstdio>

namespace kel {

namespace {

constexpr u32 kFileVersion = 1;
constexpr u32 kBodyRecordId = 0;
// The least bytes one stored entry takes: a range is an empty name, first and
// last; an image is its number and a layer count of 0.
constexpr u64 kRangeEntryBytes = 12;
constexpr u64 kImageEntryBytes = 6;

// Fails when the body cannot hold count entries of at least entryBytes each,
// so a stored count never drives a loop or a size beyond the file.
CError* checkEntries(CInputStream& body, u32 count, u64 entryBytes) {
  bool known = false;
  KEL_TRY(body.checkRemaining(static_cast<u64>(count) * entryBytes, known));
  return nullptr;
}

} // namespace

CImageSet::~CImageSet() {
  clear();
}

void CImageSet::clear() {
  for (i32 i = images_.count() - 1; i >= 0; --i)
    delete images_[i];
  images_.clear();
  ranges_.clear();
}

void CImageSet::setImage(i32 number, CImage* image) {
  if (number >= images_.count())
    images_.setCount(number + 1);
  delete images_[number];
  images_[number] = image;
}

void CImageSet::setRange(const CString& name, i32 first, i32 last) {
  CImageSetRange& range = ranges_.findOrInsert(name)->value;
  range.first = first;
  range.last = last;
}

i32 CImageSet::findRange(const CString& name) const {
  if (const CImageSetRange* range = ranges_.lookup(name))
    return range->first;
  if (!name.isEmpty()) {
    char line[1024];
    const CString narrow = CString::narrowCopy(name);
    std::snprintf(line, sizeof(line), "Range not found <%s>", reinterpret_cast<const char*>(narrow.chars8()));
    logMessage(line, true);
  }
  return 0;
}

CError* CImageSet::load(CInputStream& in) {
  KEL_TRY(loadSet(in));
  return nullptr;
}

CError* CImageSet::save(COutputStream& out) {
  KEL_TRY(saveSet(out));
  return nullptr;
}

CError* CImageSet::loadSet(CInputStream& in) {
  // Emptied before anything is read: even a failed load leaves no stale images,
  // and the images go before the body their layers point into.
  clear();
  body_ = CByteBuffer();
  u32 version = 0;
  KEL_TRY(in.readLE(version));
  if (version != kFileVersion)
    return nullptr;
  KEL_TRY(in.readCompressedDataQUAZ(body_, kBodyRecordId));
  // A static reader offers the bytes in place, so the layers borrow their
  // pixels from the body rather than copying them.
  CMemoryReaderStatic body(body_.data(), static_cast<i32>(body_.size()));
  KEL_TRY(loadBody(body));
  return nullptr;
}

CError* CImageSet::loadBody(CInputStream& body) {
  u32 rangeCount = 0;
  KEL_TRY(body.readLE(rangeCount));
  KEL_TRY(checkEntries(body, rangeCount, kRangeEntryBytes));
  for (u32 i = 0; i < rangeCount; ++i) {
    CString name;
    i32 first = 0;
    i32 last = 0;
    KEL_TRY(body.readString(name));
    KEL_TRY(body.readLE(first));
    KEL_TRY(body.readLE(last));
    // A name twice (also two names that decode to the same text) would merge
    // into one range, and the set would not save back to what it read.
    if (ranges_.lookup(name) != nullptr)
      return KEL_ERROR("@kelstr_CImageSet_load_RepeatedRange Range '%1' is named twice.", name);
    setRange(name, first, last);
  }
  u32 imageCount = 0;
  KEL_TRY(body.readLE(imageCount));
  KEL_TRY(checkEntries(body, imageCount, kImageEntryBytes));
  for (u32 i = 0; i < imageCount; ++i) {
    u32 imageNumber = 0;
    KEL_TRY(body.readLE(imageNumber));
    if (imageNumber > kMaxImageNumber)
      return KEL_ERROR("@kelstr_CImageSet_load_BadNumber Invalid image number %1 (at most %2).",
                       CString::fromInt64(imageNumber), CString::fromInt64(kMaxImageNumber));
    CImage* image = new CImage();
    if (CError* error = image->load(body)) {
      delete image;
      return KEL_TRACE(error);
    }
    setImage(static_cast<i32>(imageNumber), image);
  }
  return nullptr;
}

CError* CImageSet::saveSet(COutputStream& out) const {
  KEL_TRY(out.writeLE(kFileVersion));
  CWriteSeqBuffer body;
  KEL_TRY(body.writeLE(static_cast<u32>(ranges_.count())));
  for (auto* node = ranges_.first(); node != nullptr; node = ranges_.next(node)) {
    KEL_TRY(body.writeString(node->key));
    KEL_TRY(body.writeLE(node->value.first));
    KEL_TRY(body.writeLE(node->value.last));
  }
  u32 stored = 0;
  for (const CImage* image : images_)
    stored += image != nullptr ? 1u : 0u;
  KEL_TRY(body.writeLE(stored));
  for (i32 n = 0; n < images_.count(); ++n) {
    if (images_[n] == nullptr)
      continue;
    KEL_TRY(body.writeLE(static_cast<u32>(n)));
    KEL_TRY(images_[n]->save(body));
  }
  CByteBuffer bytes;
  body.getBytes(bytes);
  KEL_TRY(out.writeCompressedDataQUAZ(bytes, kBodyRecordId));
  return nullptr;
}

} // namespace kel
