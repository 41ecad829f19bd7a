#pragma once
// CAudioProcessLink: a connection of the processing graph. It lies in an
// input port of its consumer; its producer writes into it.
//
// The producer announces the channels it delivers (setLayout: channel code,
// group and latency per channel, and the sample rate); a different
// announcement raises the consumer's change counter, so the consumer
// re-reads its inputs at its next block. Every block the producer puts one
// pooled buffer per channel into the descriptors and sets the sample count;
// the consumer collects them and releases them at the end of the block.
//
//   channel code = bus x 16 + channel (channel 0 ... 15; codes 0 ... 31 can be
//   looked up, so buses 0 and 1 are usable)
//
// Ownership: the consumer's port owns the connection; the connection owns
// its latency delay records (made by the consumer's latency compensation).
// Threads: the audio thread, or set-up while processing is stopped.

#include "Audio/Processes/CDSPModDelay.h"
#include "Core/CMemPool.h"
#include "Core/CSmallArray.h"
#include "Core/KelTypes.h"

namespace kel {

class CAudioProcessBase;

inline constexpr u32 kAudioLinkMaxChannels = 32;
inline constexpr u32 kAudioPortMaxSlots = 16;

constexpr u32 audioChannelOfCode(u32 code) noexcept { return code & 15u; }
constexpr i32 audioBusOfCode(u32 code) noexcept { return static_cast<i32>(code) >> 4; }

// One channel of a layout as producers and ports hand it over.
struct CAudioLayoutEntry {
  u32 code = 0;
  u32 group = 0;
  u32 latency = 0; // samples the signal has gathered on its way
};

// Whatever holds a block's buffer for a channel: a connection's descriptor,
// or a port slot that combines several of them.
struct CAudioSignal {
  f64* buffer = nullptr;
};

// A channel as it lies in a connection.
struct CAudioChannelDesc : CAudioSignal {
  u32 channel = 0;
  u32 group = 0;
  u32 latency = 0;
  i32 bus = 0;
};

// Delays one incoming channel that arrives earlier than the process's latest
// one. Owned by the connection of the descriptor it delays.
struct CAudioLatencyDelay : public CKelMemAllocator {
  u32 channel = 0;
  u32 group = 0;
  CAudioChannelDesc* desc = nullptr;
  CDSPModDelay line;
};

class CAudioProcessLink : public CKelMemAllocator {
public:
  // changeCounter: the consumer's, raised by every differing announcement.
  CAudioProcessLink(u32 busSelector, u32* changeCounter, CAudioProcessBase* consumer) noexcept
      : busSelector_(busSelector), changeCounter_(changeCounter), consumer_(consumer) {}
  // Deletes the latency delay records.
  ~CAudioProcessLink() override;
  CAudioProcessLink(const CAudioProcessLink&) = delete;
  CAudioProcessLink& operator=(const CAudioProcessLink&) = delete;

  //==== layout
  // The producer's announcement: count <= 32 entries with codes 0 ... 31.
  // Identical values (same order) change nothing.
  void setLayout(const CAudioLayoutEntry* entries, u32 count, f64 sampleRate) noexcept;
  u32 getBusSelector() const noexcept { return busSelector_; }
  f64 getSampleRate() const noexcept { return sampleRate_; }
  u32 getChannelCount() const noexcept { return channelCount_; }
  CAudioChannelDesc& getChannel(u32 i) noexcept { return channels_[i]; }
  const CAudioChannelDesc& getChannel(u32 i) const noexcept { return channels_[i]; }
  // The descriptor of a code of the current layout.
  CAudioChannelDesc* findCode(u32 code) const noexcept { return code < kAudioLinkMaxChannels ? lookup_[code] : nullptr; }

  //==== block
  u32 getSampleCount() const noexcept { return sampleCount_; }
  void setSampleCount(u32 n) noexcept { sampleCount_ = n; }
  // Where the sample count lies, for a consumer that reads it every block.
  const u32* getSampleCountPlace() const noexcept { return &sampleCount_; }

  //==== handing on by reference
  // The connection whose descriptors hold this one's buffers: itself, or,
  // while the producer is left out of the blocks (a process at rest that
  // would only hand its input connection on unchanged) or is a container
  // that hands its input port on whole (CAudioProcessBase::
  // refreshDerivedLists), that input's, and so on up a run of such
  // processes. Channel i stays channel i.
  CAudioProcessLink& getBufferLink() noexcept {
    CAudioProcessLink* link = this;
    while (link->bufferSource_ != nullptr)
      link = link->bufferSource_;
    return *link;
  }
  // The channel that holds channel i's buffer (see getBufferLink).
  CAudioChannelDesc& getBufferChannel(u32 i) noexcept { return getBufferLink().getChannel(i); }
  void setBufferSource(CAudioProcessLink* source) noexcept { bufferSource_ = source; }
  CAudioProcessLink* getBufferSource() const noexcept { return bufferSource_; }
  // The process whose port holds the connection (null when not known). Who
  // sets the buffer source tells it (CAudioProcessBase::noteInputBuffersMoved).
  CAudioProcessBase* getConsumer() const noexcept { return consumer_; }

  //==== latency compensation (the consumer's)
  CPtrArray<CAudioLatencyDelay>& getDelays() noexcept { return delays_; }

private:
  // Count and length first: every block reads them with the first channels.
  u32 channelCount_ = 0;
  u32 sampleCount_ = 0;
  u32 busSelector_ = 0;
  u32* changeCounter_ = nullptr;
  f64 sampleRate_ = 1.0;
  CAudioChannelDesc channels_[kAudioLinkMaxChannels];
  CAudioChannelDesc* lookup_[kAudioLinkMaxChannels] = {};
  CAudioProcessLink* bufferSource_ = nullptr;
  CAudioProcessBase* consumer_ = nullptr;
  CPtrArray<CAudioLatencyDelay> delays_;
};

} // namespace kel
