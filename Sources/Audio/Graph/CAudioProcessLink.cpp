#include "Audio/Graph/CAudioProcessLink.h"

namespace kel {

CAudioProcessLink::~CAudioProcessLink() {
  for (i32 i = delays_.count() - 1; i >= 0; --i)
    delete delays_[i];
}

void CAudioProcessLink::setLayout(const CAudioLayoutEntry* entries, u32 count, f64 sampleRate) noexcept {
  if (sampleRate == sampleRate_ && count == channelCount_) {
    u32 i = 0;
    for (; i < count; ++i) {
      const CAudioLayoutEntry& e = entries[i];
      const CAudioChannelDesc& d = channels_[i];
      if (d.channel != audioChannelOfCode(e.code) || d.bus != audioBusOfCode(e.code) || d.group != e.group ||
          d.latency != e.latency)
        break;
    }
    if (i == count)
      return;
  }
  ++*changeCounter_;
  sampleRate_ = sampleRate;
  channelCount_ = count;
  // Lookup entries of codes the new layout no longer uses stay as they were:
  // only codes of the current layout are ever looked up.
  for (u32 i = 0; i < count; ++i) {
    const CAudioLayoutEntry& e = entries[i];
    CAudioChannelDesc& d = channels_[i];
    d.channel = audioChannelOfCode(e.code);
    d.group = e.group;
    d.latency = e.latency;
    d.bus = audioBusOfCode(e.code);
    if (e.code < kAudioLinkMaxChannels)
      lookup_[e.code] = &d;
  }
}

} // namespace kel
