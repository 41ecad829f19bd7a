#pragma once
// The latency uniformer ("audio:modLatencyUniformer"): pads the latency
// gathered on its input up to a fixed total per sample rate, so the host is
// told the same latency whatever oversampling and filter choices make it.
//
//   CLatencyDef   the table of "latencies", "rate=latency;..." in the
//                 declaration's order (malformed entries skipped)
//   module        at each full preparation the first entry whose rate is at
//                 or above the rounded sample rate gives the total T: the
//                 line delays by T - input latency and the output reports T.
//                 No entry: no delay, the input latency, one log line.
//                 An input latency above T: no delay and one log line; the
//                 output reports the input latency, because a host told less
//                 than the signal's real delay would misalign it.
//
// Threads: the table is built while the shared tree loads and read-only
// afterwards; the module runs on the audio thread.

#include "Audio/Graph/CAudioModule.h"
#include "Audio/Graph/CAudioProcessDefBase.h"
#include "Audio/Graph/CAudioProcessTerminal.h"
#include "Audio/Processes/CDSPModDelay.h"
#include "Core/CSmallArray.h"

namespace kel {

struct CLatencyEntry {
  i32 sampleRate = 0; // Hz, > 0
  i32 latency = 0;    // samples, >= 0
};

class CLatencyDef {
public:
  // Appends the well-formed entries of text: parts between ";" each split
  // at "=" into an integer rate above 0 and an integer latency of 0 or more.
  void parseLatencies(const CString& text);
  i32 getCount() const noexcept { return entries_.count(); }
  const CLatencyEntry& getEntry(i32 i) const noexcept { return entries_[i]; }
  // The first entry in table order whose rate is rate or more; null when none.
  const CLatencyEntry* findEntry(i32 rate) const noexcept;

private:
  CSmallArray<CLatencyEntry, 8 * sizeof(CLatencyEntry)> entries_;
};

class CModLatencyUniformerModule : public CAudioModule {
public:
  const CDSPModDelay& getLine() const noexcept { return line_; }

  void init() noexcept override;
  void reset() noexcept override;
  void prepare() noexcept override;
  void process() noexcept override;

private:
  void log(const char* text) const noexcept;

  const CLatencyDef* table_ = nullptr;
  CDSPModDelay line_;
};

using CModLatencyUniformer = CAudioProcessTerminal<CModLatencyUniformerModule>;

class CModLatencyUniformerDef : public CAudioProcessDefOf<CModLatencyUniformer>, public CLatencyDef {
public:
  // The declaration's attributes, then "latencies".
  [[nodiscard]] CError* init() override;
};

} // namespace kel
