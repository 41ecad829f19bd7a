#pragma once
// CSpectrumAnalysis: the spectrum of a whole sound file, stored as a static
// spectrum (the bytes of one CSpectrumData).
//
// The file is read in blocks of 16384 frames into one frame ring per channel
// (zeros at the start, so the first frame holds blockSize - hop zeros); every
// hop frames each channel's ring is windowed, transformed and its bin
// magnitudes added (or, for "Max", kept at their largest). The mean divides
// by the frames analysed over all channels. After the end one block of
// silence completes at most one more frame, so even an empty file gives one.
// Real-time types become their whole-file kind ("RT Avg" and "RT Sigma"
// "Avg", "RT Max" "Max"); the time span is the file's length.
// Names by channel count: "Mono"/"L", "Stereo"/"L+R", else "Multi" with
// "L+R+3+4..." for the channels beyond two.
//
// The block size must be a power of two from 64 to 65536, the overlap lie in
// 0 up to (not including) 1 with a hop of at least one frame, the window be
// 0 to 3 and the file hold 1 to 32 channels; anything else fails before any
// work (a hop of 0 would never advance).
//
// Progress: at most once per block and per 1 % of the file the progress
// sink is asked whether the user stopped, and then told the fraction read.
// A stop there, or a set cancel byte before a block, ends the analysis with
// success and nothing stored (completed false).
//
// Threads: the user-interface thread; the FFT object comes from CRealFFT's
// lists and goes back in every outcome.

#include "Core/CByteBuffer.h"
#include "Core/CError.h"
#include "Core/KelTypes.h"

namespace kel {

class CObject;
class CUIParam;
class CWaveFile;

// What the analysis needs of a progress display.
class CSpectrumAnalysisProgress {
public:
  virtual ~CSpectrumAnalysisProgress() = default;
  virtual bool isCancelled() const = 0;
  [[nodiscard]] virtual CError* setProgress(f64 fraction) = 0;
};

class CSpectrumAnalysis {
public:
  static constexpr i32 kReadFrames = 16384;
  static constexpr i32 kMinBlockSize = 64;
  static constexpr i32 kMaxBlockSize = 65536;
  static constexpr i32 kMaxChannels = 32;

  // source is open and stands at its first frame. stored receives the data
  // set's bytes when completed is set on return.
  [[nodiscard]] static CError* analyse(CObject* context, CWaveFile& source, CSpectrumAnalysisProgress& progress,
                                       i32 type, i32 blockSize, i32 window, f64 overlap, const u8* cancel,
                                       CByteBuffer& stored, bool& completed);
  // The same, storing into element of param with one setData call when it
  // completes.
  [[nodiscard]] static CError* analyseSoundFile(CObject* context, CWaveFile& source,
                                                CSpectrumAnalysisProgress& progress, i32 type, i32 blockSize,
                                                i32 window, CUIParam* param, i32 element, const u8* cancel,
                                                f64 overlap);
};

} // namespace kel
