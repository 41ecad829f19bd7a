// Arbitrary bytes through a memory stream into both compressed-record readers.
// The identifier expected is the input's own first four bytes, so mutations get
// past the identifier test to the sizes, the check and the packed data. A record
// that reads must also survive a write and a second read unchanged.

#include "Core/CByteBuffer.h"
#include "Core/IO/CCompressedRecord.h"
#include "Core/CError.h"
#include "Core/IO/CMemoryReader.h"
#include "Core/IO/CWriteSeqBuffer.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

using namespace kel;

using Reader = CError* (*)(CInputStream&, CByteBuffer&, u32, u32);
using Writer = CError* (*)(COutputStream&, const CByteBuffer&, u32);

void roundTrip(const CByteBuffer& bytes, u32 id, Reader read, Writer write) {
  CWriteSeqBuffer out;
  if (CError* error = write(out, bytes, id)) {
    destroyError(error);
    __builtin_trap();
  }
  CByteBuffer record;
  out.getBytes(record);
  CMemoryReader reader(record.data(), static_cast<i32>(record.size()));
  CByteBuffer again;
  if (CError* error = read(reader, again, id, kCompressedRecordMaxSize)) {
    destroyError(error);
    __builtin_trap();
  }
  if (!(bytes == again))
    __builtin_trap();
}

void readOne(CInputStream& reader, u32 id, Reader read, Writer write) {
  CByteBuffer bytes;
  if (CError* error = read(reader, bytes, id, kCompressedRecordMaxSize)) {
    destroyError(error);
    return;
  }
  roundTrip(bytes, id, read, write);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const i32 n = size > static_cast<std::size_t>(std::numeric_limits<i32>::max())
                    ? std::numeric_limits<i32>::max()
                    : static_cast<i32>(size);
  u32 id = 0;
  if (size >= 4)
    id = static_cast<u32>(data[0]) | static_cast<u32>(data[1]) << 8 | static_cast<u32>(data[2]) << 16 |
         static_cast<u32>(data[3]) << 24;

  CMemoryReader zlibReader(data, n);
  readOne(zlibReader, id, &readCompressedData, &writeCompressedData);

  // QUAZ records are decoded from a copy, and in place from resident bytes.
  CMemoryReader quazReader(data, n);
  readOne(quazReader, id, &readCompressedDataQUAZ, &writeCompressedDataQUAZ);
  CMemoryReaderStatic residentReader(data, n);
  readOne(residentReader, id, &readCompressedDataQUAZ, &writeCompressedDataQUAZ);
  return 0;
}
