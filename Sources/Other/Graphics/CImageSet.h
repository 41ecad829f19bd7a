#pragma once
// CImageSet: a numbered collection of images (CImage) with named ranges of
// image numbers, stored as an image-set file (".is"); views name a range and
// add a state or position to its first number.
//
// File (little-endian):
//   0  u32 version (1)
//   4  QUAZ record with ID 0 (CCompressedRecord.h) holding the body:
//        u32 range count, then per range: string name, i32 first, i32 last
//        u32 image count, then per image: u32 number, image record (CImage.h)
// Ranges are written in byte order of their names (capitals before small
// letters), images in ascending number. Nothing follows the record.
//
// Call sequence: load (replacing everything), then read; save writes the
// same file. A file whose version is not 1 loads as an empty set and is not an
// error. A later range or image with the name or number of an earlier one
// replaces it. Stored counts and numbers are outside input: a count that the
// remaining bytes cannot hold, or an image number above kMaxImageNumber, is
// refused before anything is sized from it. A failed load keeps what was read
// before the failure (the set is emptied first).
//
// Ownership: the set owns its images, its ranges and its body, the unpacked
// bytes the images' layers borrow their pixels from; the body is freed only
// after the images. Threads: loaded on one thread, then only read.

#include "Core/CByteBuffer.h"
#include "Core/IO/CDataSet.h"
#include "Core/CSmallArray.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"
#include "Other/Graphics/CImage.h"

namespace kel {

// Both inclusive; a range just inserted holds {0, -1}. Only first is used in
// lookups; last is carried through the file.
struct CImageSetRange {
  i32 first = 0;
  i32 last = -1;
};

class CImageSet : public CDataSet {
public:
  // The type tag "imgs" and the highest image number a file may hold (the
  // embedded fonts reach 8710, the highest code point they cover).
  static constexpr u32 kTypeId = 0x73676D69u;
  static constexpr u32 kMaxImageNumber = 0xFFFF;

  CImageSet() = default;
  ~CImageSet() override;
  CImageSet(const CImageSet&) = delete;
  CImageSet& operator=(const CImageSet&) = delete;

  u32 getTypeId() const override { return kTypeId; }
  [[nodiscard]] CError* load(CInputStream& in) override;
  [[nodiscard]] CError* save(COutputStream& out) override;

  // Deletes the images last to first and empties the ranges; the body stays.
  void clear();
  // Takes image and stores it under number (growing the list with empty
  // entries), deleting an image stored there before.
  void setImage(i32 number, CImage* image);
  // Stores first and last under name, replacing an earlier range of that name.
  void setRange(const CString& name, i32 first, i32 last);

  //==== reading
  // The highest stored number + 1.
  i32 imageCount() const noexcept { return images_.count(); }
  // Null for a gap or a number outside the list.
  CImage* image(i32 number) const noexcept {
    return number >= 0 && number < images_.count() ? images_[number] : nullptr;
  }
  // The first number of the named range; 0 for a name that is not a range
  // (logged unless the name is empty).
  i32 findRange(const CString& name) const;
  const CTreeMap<CString, CImageSetRange>& ranges() const noexcept { return ranges_; }

protected:
  // Loads the version and the record; shared with CFont.
  [[nodiscard]] CError* loadSet(CInputStream& in);
  [[nodiscard]] CError* saveSet(COutputStream& out) const;

private:
  [[nodiscard]] CError* loadBody(CInputStream& body);

  CPtrArray<CImage> images_; // owned; null entries are gaps
  CTreeMap<CString, CImageSetRange> ranges_;
  CByteBuffer body_;
};

} // namespace kel
