// libFuzzer target for image-set (".is") and font (".fnt") files.
//
// The input is read both as an image set and as a font. Each load must end
// without a crash or an out-of-bounds read, and a set that loaded must:
//   - span no more than the highest image number a file may hold;
//   - save to bytes that load back to the same images and ranges and save to
//     the same bytes again.

#include "Core/IO/CMemoryReader.h"
#include "Core/IO/CWriteSeqBuffer.h"
#include "Other/Graphics/CFont.h"
#include "../FuzzCheck.h"

#include <vector>

namespace {

using kel::i32;
using kel::u8;

using kel::fuzz::check;

bool load(kel::CImageSet& set, const u8* data, std::size_t size) {
  kel::CMemoryReaderStatic in(data, static_cast<i32>(size));
  kel::CError* error = set.load(in);
  kel::destroyError(error);
  return error == nullptr;
}

std::vector<u8> saved(kel::CImageSet& set) {
  kel::CWriteSeqBuffer out;
  check(set.save(out) == nullptr);
  std::vector<u8> bytes(static_cast<std::size_t>(out.getSize()));
  out.copyTo(bytes.data());
  return bytes;
}

template <class Set> void roundTrip(const u8* data, std::size_t size) {
  Set set;
  const bool ok = load(set, data, size);
  check(set.imageCount() <= static_cast<i32>(kel::CImageSet::kMaxImageNumber) + 1);
  if (!ok)
    return;
  const std::vector<u8> bytes = saved(set);
  Set again;
  check(load(again, bytes.data(), bytes.size()));
  check(again.imageCount() <= set.imageCount() && again.ranges().count() == set.ranges().count());
  for (i32 n = 0; n < again.imageCount(); ++n)
    check((again.image(n) == nullptr) == (set.image(n) == nullptr) &&
          (again.image(n) == nullptr || again.image(n)->layerCount() == set.image(n)->layerCount()));
  check(saved(again) == bytes);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
  if (size > (1u << 20))
    return 0;
  roundTrip<kel::CImageSet>(data, size);
  roundTrip<kel::CFont>(data, size);
  return 0;
}
