/*
 * Turns a whole sound file into one magnitude spectrum and serialises it to bytes. Frames pass
 * from the read blocks into one ring per channel, then through window and transform into a single
 * accumulator shared by the channels, which finally fills a record that CSpectrumData saves. All
 * settings are checked before the transform is acquired or the file is read. A user stop and a
 * finished run both return no error, so the caller tells them apart by the completed flag.
 */
#include "UI/Meters/CSpectrumAnalysis.h"

#include "Audio/Processes/CModSpectrum.h"
#include "Audio/TALVO/CRealFFT.h"
#include "Core/CSmallArray.h"
#include "Core/NumberText.h"
#include "Core/Tree/CObject.h"
#include "Other/Link/CAudioVizData.h"
#include "Other/SoundFile/CWaveFile.h"
#include "UI/Binding/CUIParam.h"
#include "UI/Meters/CSpectrumData.h"
#include "UI/Meters/MeterNames.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kel {

namespace {

using CSamples = CSmallArray<f64, 8 * sizeof(f64)>;

// Gives the transform back and the record up however the analysis ends.
struct CAnalysisResources {
  CRealFFT* fft = nullptr;
  CAudioVizDataSpectrum* record = nullptr;
  ~CAnalysisResources() {
    CRealFFT::release(fft);
    // The record is set only once the file has been read, so an error or a stop before that
    // arrives here with null.
    if (record != nullptr)
      record->release();
  }
};

} // namespace

CError* CSpectrumAnalysis::analyse(CObject* context, CWaveFile& source, CSpectrumAnalysisProgress& progress, i32 type,
                                   i32 blockSize, i32 window, f64 overlap, const u8* cancel, CByteBuffer& stored,
                                   bool& completed) {
  completed = false;
  const CString& name = contextName(context);
  // A power of two shares no bit with the number below it: 64 & 63 is 0, while 96 & 95 is 64 and
  // is refused.
  if (blockSize < kMinBlockSize || blockSize > kMaxBlockSize || (blockSize & (blockSize - 1)) != 0)
    return KEL_ERROR_CTX(name,
                         "@kelstr_CSpectrum_analyseSoundFile_BlockSize The analysis block size %1 is not a power "
                         "of two from 64 to 65536.",
                         CString::fromInt(blockSize));
  // With 4096 points and an overlap of 0.75 the hop is 1024 frames. With 64 points and 0.995 it is
  // 0.32, which rounds to 0 and is refused below.
  const f64 hopFrames = roundAwayFromZero((1.0 - overlap) * blockSize);
  // The conditions are negated as a whole so that a NaN overlap, for which every comparison is
  // false, fails too.
  if (!(overlap >= 0.0 && overlap < 1.0) || !(hopFrames >= 1.0))
    return KEL_ERROR_CTX(name,
                         "@kelstr_CSpectrum_analyseSoundFile_Overlap The analysis overlap must lie from 0 up to "
                         "less than 1 and leave a step of at least one frame.");
  if (window < 0 || window > 3)
    return KEL_ERROR_CTX(name, "@kelstr_CSpectrum_analyseSoundFile_Window Unknown analysis window %1.",
                         CString::fromInt(window));
  const i32 channels = source.channelCount();
  if (channels < 1 || channels > kMaxChannels)
    return KEL_ERROR_CTX(name,
                         "@kelstr_CSpectrum_analyseSoundFile_Channels The sound file has %1 channels; the analysis "
                         "takes 1 to %2.",
                         CString::fromInt(channels), CString::fromInt(kMaxChannels));

  // Only a resulting 1 keeps maxima; the other values go down the averaging path.
  const i32 usedType = (type == 0 || type == 4) ? 2 : (type == 3 ? 1 : type);
  const bool takeMax = usedType == 1;
  const i32 hop = static_cast<i32>(hopFrames);
  const i32 half = blockSize / 2;
  // Bin 0 to the half-rate bin inclusive, so 4096 points give 2049 bins.
  const i32 binCount = half + 1;
  i32 order = 0;
  // Finds the exponent the transform is requested by; 4096 gives 12.
  while ((1 << order) < blockSize)
    ++order;

  CAnalysisResources held;
  held.fft = CRealFFT::acquire(order);
  if (held.fft == nullptr)
    return KEL_ERROR_CTX(name, "@kelstr_CSpectrum_analyseSoundFile_NoFFT No transform of %1 points is available.",
                         CString::fromInt(blockSize));
  CSamples windowCoefficients, blocks, rings, transform, accumulator;
  windowCoefficients.setCount(blockSize);
  makeSpectrumWindow(window, windowCoefficients.data(), blockSize);
  blocks.setCount(channels * kReadFrames);
  rings.setCount(channels * blockSize);
  transform.setCount(blockSize);
  accumulator.setCount(binCount);
  CSmallArray<f64*, 8 * sizeof(f64*)> blockPointers;
  blockPointers.setCount(channels);
  for (i32 c = 0; c < channels; ++c)
    blockPointers[c] = blocks.data() + static_cast<std::size_t>(c) * kReadFrames;

  const i64 sourceFrames = source.frameCount();
  i64 framesRead = 0;
  i64 analysed = 0;
  i64 transforms = 0;
  i64 nextThreshold = 0;
  i64 progressSteps = 0;
  i32 writePos = 0;
  // Counts the frames still missing before the next transform and carries over from one read block
  // to the next, so hops need not line up with the blocks.
  i32 needed = hop;
  bool ended = false;
  for (;;) {
    if (cancel != nullptr && *cancel != 0)
      return nullptr;
    i32 got = 0;
    if (CError* error = source.readSamples(blockPointers.data(), kReadFrames, got))
      return KEL_TRACE_CTX(error, name);
    // A read that delivers nothing has reached the end as surely as -1.
    if (got <= 0) {
      // A hop can be longer than this block. An empty file with 65536 points and no overlap passes
      // here four times before its first transform ends the loop.
      std::fill(blocks.begin(), blocks.end(), 0.0);
      got = kReadFrames;
      ended = true;
    }
    framesRead += got;
    i32 pos = 0;
    while (pos < got) {
      const i32 n = std::min(got - pos, needed);
      for (i32 c = 0; c < channels; ++c) {
        const f64* in = blockPointers[c] + pos;
        f64* ring = rings.data() + static_cast<std::size_t>(c) * blockSize;
        // n never exceeds the hop, and the hop never exceeds the block size, so a copy wraps at
        // most once. With 4096 points, writePos 3072 and n 3072, 1024 frames go to the end and
        // 2048 to the front.
        const i32 first = std::min(n, blockSize - writePos);
        std::memcpy(ring + writePos, in, sizeof(f64) * static_cast<u32>(first));
        std::memcpy(ring, in + first, sizeof(f64) * static_cast<u32>(n - first));
      }
      writePos = (writePos + n) % blockSize;
      pos += n;
      if (needed > n) {
        needed -= n;
        continue;
      }
      for (i32 c = 0; c < channels; ++c) {
        const f64* ring = rings.data() + static_cast<std::size_t>(c) * blockSize;
        f64* t = transform.data();
        // After the advance writePos stands at the oldest frame, so reading from there puts the
        // ring in time order under the window.
        for (i32 j = 0; j < blockSize; ++j)
          t[j] = windowCoefficients[j] * ring[(writePos + j) % blockSize];
        held.fft->forward(t);
        const auto take = [&](i32 k, f64 m) {
          accumulator[k] = takeMax ? std::max(accumulator[k], m) : accumulator[k] + m;
        };
        // The transform packs its two purely real bins into the first two values; the bins between
        // follow as real and imaginary pairs.
        take(0, std::fabs(t[0]));
        take(half, std::fabs(t[1]));
        for (i32 k = 1; k < half; ++k)
          take(k, std::sqrt(t[2 * k] * t[2 * k] + t[2 * k + 1] * t[2 * k + 1]));
        // Counted per channel, unlike transforms: ten hops of a stereo file make a divisor of 20.
        if (!takeMax)
          ++analysed;
      }
      ++transforms;
      needed = hop;
      // The silence only completes the frame the file's tail began; walking
      // on through it would average many silent frames into a short file.
      if (ended)
        break;
    }
    if (ended && transforms > 0)
      break;
    if (framesRead >= nextThreshold) {
      if (progress.isCancelled())
        return nullptr;
      // The appended silence counts as read, hence the clamp to 1.
      const f64 fraction = sourceFrames > 0 ? std::min(1.0, static_cast<f64>(framesRead) / sourceFrames) : 1.0;
      if (CError* error = progress.setProgress(fraction))
        return KEL_TRACE_CTX(error, name);
      ++progressSteps;
      // Multiplied before dividing to keep whole-frame precision. For 10,000,000 frames the first
      // report comes at 16384 and the next threshold is 100000, reached at 114688.
      nextThreshold = progressSteps * sourceFrames / 100;
    }
  }

  if (!takeMax && analysed > 0)
    for (f64& v : accumulator)
      v *= 1.0 / static_cast<f64>(analysed);
  held.record = new CAudioVizDataSpectrum();
  CAudioVizDataSpectrum& record = *held.record;
  record.bins = accumulator;
  record.sampleRate = source.sampleRate();
  record.transformSize = static_cast<u32>(blockSize);
  record.averagingMode = static_cast<u32>(usedType);
  record.windowType = static_cast<u32>(window);
  record.averagingTime = source.sampleRate() > 0.0 ? static_cast<f64>(sourceFrames) / source.sampleRate() : 0.0;
  CString group("Multi");
  CString channelNames("L+R");
  if (channels == 1) {
    group = "Mono";
    channelNames = "L";
  } else if (channels == 2) {
    group = "Stereo";
  } else {
    for (i32 c = 3; c <= channels; ++c) {
      channelNames.appendChar('+');
      channelNames.append(CString::fromInt(c));
    }
  }
  CSpectrumData data;
  data.fromVizData(record, group, channelNames, true);
  if (CError* error = data.saveToBuffer(stored))
    return KEL_TRACE_CTX(error, name);
  // Set only after saving has succeeded, so stored is complete whenever this is true.
  completed = true;
  return nullptr;
}

CError* CSpectrumAnalysis::analyseSoundFile(CObject* context, CWaveFile& source, CSpectrumAnalysisProgress& progress,
                                            i32 type, i32 blockSize, i32 window, CUIParam* param, i32 element,
                                            const u8* cancel, f64 overlap) {
  CByteBuffer stored;
  bool completed = false;
  KEL_TRY(analyse(context, source, progress, type, blockSize, window, overlap, cancel, stored, completed));
  // A stopped run leaves the parameter's earlier data untouched.
  if (completed && param != nullptr)
    param->setData(element, 0, stored);
  return nullptr;
}

} // namespace kel
