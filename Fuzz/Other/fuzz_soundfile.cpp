// libFuzzer target for the sound-file reader.
//
// Input: a whole sound file (RIFF/WAVE, RF64, Wave64, AIFF, AIFF-C or
// anything else). It is opened from memory; when the open succeeds every frame
// is read in calls whose size comes from the last input byte, the reader is
// moved back, skipped and read again, and the metadata is walked. The same
// object then opens the input a second time after closeFile, as a caller that
// reuses it would. Nothing may crash, hang or touch memory out of bounds;
// frame counts must stay within what was asked.

#include "Core/CError.h"
#include "Core/IO/CMemoryReader.h"
#include "Other/SoundFile/CWaveFile.h"
#include "../FuzzCheck.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

using kel::f64;
using kel::i32;
using kel::i64;
using kel::u8;

using kel::fuzz::check;

// Passes an error over; true when there was none.
bool ok(kel::CError* error) {
  if (error == nullptr)
    return true;
  kel::destroyError(error);
  return false;
}

void readEverything(kel::CWaveFile& file, i32 chunk) {
  const i32 channels = file.channelCount();
  check(channels >= 1 && channels <= 256);
  std::vector<f64> storage(static_cast<std::size_t>(channels) * static_cast<std::size_t>(chunk));
  std::vector<f64*> pointers(static_cast<std::size_t>(channels));
  for (i32 c = 0; c < channels; ++c)
    pointers[static_cast<std::size_t>(c)] = storage.data() + static_cast<std::size_t>(c) * chunk;

  i64 total = 0;
  // Bounded: every successful call moves at least one frame forward or ends.
  for (;;) {
    i32 got = 0;
    if (!ok(file.readSamples(pointers.data(), chunk, got)))
      break;
    check(got == -1 || (got >= 0 && got <= chunk));
    if (got <= 0)
      break;
    total += got;
    check(total <= file.frameCount());
  }

  const i64 frames = file.frameCount();
  if (!ok(file.setSamplePos(frames / 2)))
    return;
  i32 skipped = 0;
  if (!ok(file.skipSamples(chunk, skipped)))
    return;
  check(skipped == -1 || (skipped >= 0 && skipped <= chunk));
  i32 got = 0;
  if (ok(file.readSamples(pointers.data(), chunk, got)))
    check(got == -1 || (got >= 0 && got <= chunk));
  check(!ok(file.setSamplePos(frames + 1)));
  check(!ok(file.setSamplePos(-1)));
}

void walkMetadata(const kel::CWaveFile& file) {
  std::size_t characters = 0;
  for (i32 i = 0; i < file.markerCount(); ++i)
    characters += static_cast<std::size_t>(file.marker(i).label.length());
  for (auto* node = file.infoEntries().first(); node != nullptr; node = kel::CTreeMap<kel::CString, kel::CString>::next(node))
    characters += static_cast<std::size_t>(node->value.length());
  if (const kel::CWaveSampler* sampler = file.sampler())
    characters += static_cast<std::size_t>(sampler->loops.count()) + sampler->samplerData.size();
  if (const kel::CWaveBroadcast* broadcast = file.broadcast())
    characters += static_cast<std::size_t>(broadcast->codingHistory.length());
  (void)characters;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, std::size_t size) {
  if (size > (1u << 24))
    return 0;
  const i32 chunk = size > 0 ? 1 + data[size - 1] * 7 : 1;
  kel::CWaveFile file;
  for (int pass = 0; pass < 2; ++pass) {
    kel::CMemoryReader reader(data, static_cast<i32>(size));
    if (ok(file.openFile(reader))) {
      readEverything(file, chunk);
      walkMetadata(file);
    }
    check(ok(file.closeFile()));
    check(file.markerCount() == 0 && file.sampler() == nullptr && file.broadcast() == nullptr);
  }
  return 0;
}
