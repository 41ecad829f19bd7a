// libFuzzer target for the preset, bank and preset-list readers
// (CAudioPreset::read, CAudioPresetBank::read, CAudioPresetBankList::read)
// and the compressed records around them.
//
// Byte 0 chooses the reader, the rest is its input:
//   0  preset record            1  bank record            2  preset list
//   3  'aprs' compressed record around a preset record
//   4  'abnk' compressed record around a bank record
//   5  a data block decoded as the routing entries of a preset
// Each must hold:
//   - whatever reads must write and read back, and from then on write the
//     same bytes at every round trip;
//   - a refused preset list leaves the list exactly as it was;
//   - nothing crashes or reads outside the input, whatever the counts claim.
// An empty input is valid and reads as nothing.

#include "Audio/Params/CAudioPreset.h"
#include "Core/CByteBuffer.h"
#include "Core/IO/CCompressedRecord.h"
#include "Core/CError.h"
#include "Core/IO/CMemoryReader.h"
#include "Core/IO/CWriteSeqBuffer.h"
#include "../FuzzCheck.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

using namespace kel;

using kel::fuzz::check;

template <class T>
std::vector<u8> bytesOf(const T& record) {
  CWriteSeqBuffer out;
  CError* error = record.write(out);
  check(error == nullptr);
  std::vector<u8> bytes(static_cast<std::size_t>(out.getSize()));
  if (!bytes.empty())
    out.copyTo(bytes.data());
  return bytes;
}

// Reads bytes into a fresh T; on success checks that the record writes the
// same bytes after one more round trip.
template <class T>
void readAndRoundTrip(const u8* data, std::size_t size) {
  CMemoryReader in(data, static_cast<i32>(size));
  T record;
  CError* error = record.read(in);
  if (error != nullptr) {
    destroyError(error);
    return;
  }
  // Text that is not valid UTF-8 is normalised by the first read, and keys
  // may change order with it; from the first written form on, the record
  // must be stable.
  const std::vector<u8> first = bytesOf(record);
  CMemoryReader again(first.data(), static_cast<i32>(first.size()));
  T back;
  error = back.read(again);
  check(error == nullptr);
  const std::vector<u8> second = bytesOf(back);
  CMemoryReader third(second.data(), static_cast<i32>(second.size()));
  T stable;
  error = stable.read(third);
  check(error == nullptr);
  check(bytesOf(stable) == second);
}

void readList(const u8* data, std::size_t size) {
  CAudioPresetBankList list;
  list.addNew()->setName(CString("kept"));
  const std::vector<u8> before = bytesOf(list);
  CMemoryReader in(data, static_cast<i32>(size));
  CError* error = list.read(in);
  if (error != nullptr) {
    destroyError(error);
    check(bytesOf(list) == before);
    return;
  }
  readAndRoundTrip<CAudioPresetBankList>(data, size);
}

template <class T>
void readCompressed(const u8* data, std::size_t size, u32 id) {
  CMemoryReader in(data, static_cast<i32>(size));
  CByteBuffer bytes;
  // A small cap keeps the fuzzer's memory use bounded.
  CError* error = readCompressedData(in, bytes, id, 1u << 20);
  if (error != nullptr) {
    destroyError(error);
    return;
  }
  readAndRoundTrip<T>(bytes.data(), bytes.size());
}

// The block under every routing key: decoding must not crash, and a preset
// that needs neither input must be compatible with any instance.
void checkRouting(const u8* data, std::size_t size) {
  CByteBuffer block;
  block.allocate(static_cast<u32>(size));
  for (std::size_t i = 0; i < size; ++i)
    block.data()[i] = data[i];
  CAudioPreset preset;
  for (const char* key : {"ms-pairs", "sidechain", "sidechain-mute"})
    preset.setData(CString(key), block);
  const bool plain = CAudioPreset::isRoutingCompatible(preset.getData(), false, false);
  check(CAudioPreset::isRoutingCompatible(preset.getData(), true, true));
  if (plain) {
    check(CAudioPreset::isRoutingCompatible(preset.getData(), true, false));
    check(CAudioPreset::isRoutingCompatible(preset.getData(), false, true));
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > (1u << 24))
    return 0;
  const u8* rest = data + 1;
  const std::size_t restSize = size - 1;
  switch (data[0] % 6) {
  case 0:
    readAndRoundTrip<CAudioPreset>(rest, restSize);
    break;
  case 1:
    readAndRoundTrip<CAudioPresetBank>(rest, restSize);
    break;
  case 2:
    readList(rest, restSize);
    break;
  case 3:
    readCompressed<CAudioPreset>(rest, restSize, kAudioPresetId);
    break;
  case 4:
    readCompressed<CAudioPresetBank>(rest, restSize, kAudioPresetBankId);
    break;
  default:
    checkRouting(rest, restSize);
    break;
  }
  return 0;
}
