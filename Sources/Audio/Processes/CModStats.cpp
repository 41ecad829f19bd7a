#include "Audio/Processes/CModStats.h"

#include "Audio/Graph/CAudioEnv.h"
#include "Audio/Graph/CAudioInstanceContext.h"
#include "Audio/Graph/CAudioProcessTerminal.h"
#include "Audio/Viz/CAudioVizCollector.h"

#include <cmath>
#include <cstdlib>
#include <string>

namespace kel {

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

void CModStatsModule::process() noexcept {
  i32 left = static_cast<i32>(blockLength);
  chunkOffset_ = 0;
  while (left > 0) {
    if (intervalLeft_ > left) {
      chunkLength_ = left;
      time_ += chunkLength_ / sampleRate;
      intervalLeft_ -= chunkLength_;
      accumulate();
      return;
    }
    chunkLength_ = intervalLeft_;
    time_ += chunkLength_ / sampleRate;
    accumulate();
    if (CAudioVizData* record = makeVizData()) {
      record->channel = channel < 0 ? 0u : static_cast<u32>(channel);
      record->group = group;
      record->subIndex = element;
      record->time = time_ - (intervalLength_ / 2) / sampleRate;
      if (entry_ != nullptr)
        entry_->collector->postVizData(entry_, record);
      else
        record->release();
    }
    chunkOffset_ += chunkLength_;
    left -= chunkLength_;
    if (fixedRate_ == 0) {
      frameRate_ = currentFrameRate();
      intervalLength_ = intervalLength(sampleRate, frameRate_);
    }
    intervalLeft_ = intervalLength_;
  }
}

} // namespace kel
