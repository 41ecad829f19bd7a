#pragma once
// zlib itself as the reference compressor for the tests of compressed streams
// and records.

#include "Core/KelTypes.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <vector>

namespace kel::testing_zlib {

// The bytes as one zlib stream, compressed in one go at the level.
inline std::vector<u8> zlibCompress(const std::vector<u8>& data, int level = 5) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::vector<u8> out(size);
  EXPECT_EQ(compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), level), Z_OK);
  out.resize(size);
  return out;
}

} // namespace kel::testing_zlib
