/*
 * Cuts the audio stream into intervals of about one display frame and posts one statistics record
 * per interval, leaving the measuring itself to accumulate and makeVizData. Each chunk goes
 * through beginChunk, accumulate and, at an interval's end, takeRecord, post and nextInterval, in
 * that order. Two modules that are in step can share the loop, with their records still posted as
 * if they had run one after the other.
 */
#include "Audio/Processes/CModStats.h"

#include "Audio/Graph/CAudioEnv.h"
#include "Audio/Graph/CAudioInstanceContext.h"
#include "Audio/Graph/CAudioProcessTerminal.h"
#include "Audio/Viz/CAudioVizCollector.h"

#include <cmath>
#include <cstdlib>
#include <string>

namespace kel {

// Gives an even length of at least 32 samples: 44100 Hz at 60 per second is 735 and becomes 736,
// whose half is exact when a record is dated. The negated test also catches a NaN rate, and the
// cap keeps the conversion to an integer in range.
i32 CModStatsModule::intervalLength(f64 fs, f64 frameRate) noexcept {
  if (!(frameRate > 0.0))
    frameRate = 30.0;
  const f64 samples = std::round(fs / frameRate);
  i32 length = samples < 1.0e9 ? static_cast<i32>(samples) : 1000000000;
  if (length % 2 != 0)
    ++length;
  return length < 33 ? 32 : length;
}

CAudioEnv* CModStatsModule::env() const noexcept {
  const CAudioInstanceContext* context = owner != nullptr ? owner->getInstanceContext() : nullptr;
  return context != nullptr ? context->env : nullptr;
}

f64 CModStatsModule::currentFrameRate() const noexcept {
  const CAudioEnv* e = env();
  return e != nullptr ? e->getLatchedDisplayRate() : 30.0;
}

void CModStatsModule::init() noexcept {
  const CObject* declaration = owner != nullptr ? owner->getDeclaration() : nullptr;
  const CString fps = declaration != nullptr ? declaration->getAttrString("fps") : CString();
  if (!fps.isEmpty()) {
    const std::string text = fps.toStdString();
    char* end = nullptr;
    const f64 value = std::strtod(text.c_str(), &end);
    // The whole text has to be a number: "25" sets 25, while "25x" falls back to 30. In both cases
    // the rate then counts as fixed and no longer follows the display.
    frameRate_ = end != text.c_str() && *end == 0 ? value : 30.0;
    fixedRate_ = 1;
  } else {
    frameRate_ = currentFrameRate();
    fixedRate_ = 0;
  }
  const CAudioInstanceContext* context = owner != nullptr ? owner->getInstanceContext() : nullptr;
  entry_ = context != nullptr && context->vizCollector != nullptr
               ? context->vizCollector->acquireVizEntry(owner->getFullName())
               : nullptr;
  prepared_ = 0;
}

void CModStatsModule::reset() noexcept {
  if (prepared_ == 0)
    return;
  if (fixedRate_ == 0)
    frameRate_ = currentFrameRate();
  intervalLength_ = intervalLength(sampleRate, frameRate_);
  intervalLeft_ = intervalLength_;
  const CAudioEnv* e = env();
  time_ = e != nullptr ? e->getAudioTimeSeconds() : 0.0;
  resetStats();
}

// Moves the clock to the end of the chunk. When the chunk ends the interval, intervalLeft_ is left
// as it is, since nextInterval reloads it.
void CModStatsModule::beginChunk(i32 n, bool ends) noexcept {
  chunkLength_ = n;
  time_ += chunkLength_ / sampleRate;
  if (!ends)
    intervalLeft_ -= chunkLength_;
}

CAudioVizData* CModStatsModule::takeRecord() noexcept {
  CAudioVizData* record = makeVizData();
  if (record != nullptr) {
    record->channel = channel < 0 ? 0u : static_cast<u32>(channel);
    record->group = group;
    record->subIndex = element;
    // Dates the record at the interval's middle. This has to happen before nextInterval, which may
    // change the length.
    record->time = time_ - (intervalLength_ / 2) / sampleRate;
  }
  return record;
}

// Takes over the record: it goes to the collector or, without an entry, is released here. Null is
// accepted and ignored.
void CModStatsModule::post(CAudioVizData* record) noexcept {
  if (record == nullptr)
    return;
  if (entry_ != nullptr)
    entry_->collector->postVizData(entry_, record);
  else
    record->release();
}

void CModStatsModule::nextInterval() noexcept {
  chunkOffset_ += chunkLength_;
  // A rate that follows the display is read only at this boundary, so an interval keeps one length
  // from start to end.
  if (fixedRate_ == 0) {
    frameRate_ = currentFrameRate();
    intervalLength_ = intervalLength(sampleRate, frameRate_);
  }
  intervalLeft_ = intervalLength_;
}

// Handles the block from offset to its end. With an interval of 1600 and blocks of 512, the fourth
// block is split into 64 samples that finish the interval and 448 that open the next.
void CModStatsModule::runFrom(i32 offset) noexcept {
  i32 left = static_cast<i32>(blockLength) - offset;
  chunkOffset_ = offset;
  while (left > 0) {
    const bool ends = intervalLeft_ <= left;
    beginChunk(ends ? intervalLeft_ : left, ends);
    accumulate();
    if (!ends)
      return;
    post(takeRecord());
    left -= chunkLength_;
    nextInterval();
  }
}

void CModStatsModule::process() noexcept {
  runFrom(0);
}

bool CModStatsModule::processWith(CAudioModule& partner) noexcept {
  // Modules of one terminal are all of its one class.
  auto& other = static_cast<CModStatsModule&>(partner);
  // Both modules must stand at the same point of equal intervals, because one chunk length and one
  // end test serve the two of them.
  if (intervalLeft_ != other.intervalLeft_ || intervalLength_ != other.intervalLength_ ||
      fixedRate_ != other.fixedRate_ || frameRate_ != other.frameRate_ || sampleRate != other.sampleRate ||
      blockLength != other.blockLength || !pairsWith(other))
    return false;
  i32 left = static_cast<i32>(blockLength);
  chunkOffset_ = 0;
  other.chunkOffset_ = 0;
  // Run one after the other, this module posts all its records of the block
  // before other's: other's record waits, and from a second interval end
  // on each runs the rest of the block alone.
  CAudioVizData* waiting = nullptr;
  while (left > 0) {
    const bool ends = intervalLeft_ <= left;
    if (ends && waiting != nullptr) {
      // Both offsets already stand at the start of this chunk, so nothing is measured twice. This
      // module posts the rest of its records first, then the waiting one goes out, then those of
      // other.
      runFrom(chunkOffset_);
      other.post(waiting);
      other.runFrom(other.chunkOffset_);
      return true;
    }
    const i32 n = ends ? intervalLeft_ : left;
    beginChunk(n, ends);
    other.beginChunk(n, ends);
    accumulateWith(other);
    if (!ends)
      break;
    post(takeRecord());
    // Taken now although it is posted later, because the following steps move the clock and may
    // alter the interval length.
    waiting = other.takeRecord();
    left -= n;
    nextInterval();
    other.nextInterval();
  }
  // If no interval ended in this block, waiting is still null and post does nothing.
  other.post(waiting);
  return true;
}

} // namespace kel
