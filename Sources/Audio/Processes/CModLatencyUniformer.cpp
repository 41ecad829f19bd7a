/*
 * Parses a table of sample rates and latencies, then delays a signal until its reported latency
 * reaches the table's value. The declaration fills the table in init, the module finds it through
 * its owner, and prepare turns the matching entry into a delay that process runs through
 * CModDelayModule. Delay and reported latency change only in a full preparation.
 */
#include "Audio/Processes/CModLatencyUniformer.h"

#include "Audio/Processes/CModDelay.h"
#include "Core/CLog.h"
#include "Core/CStringList.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace kel {

//==== table

void CLatencyDef::parseLatencies(const CString& text) {
  CStringList parts;
  text.split(parts, ';', true, true);
  for (i32 i = 0; i < parts.count(); ++i) {
    CStringList pieces;
    parts[i].split(pieces, '=', true, true);
    if (pieces.count() < 2)
      continue;
    // The fallback of -1 is rejected by the test below in either field, so "48000=64" is kept and
    // a negative latency is dropped.
    const CLatencyEntry entry{pieces[0].parseInt(-1), pieces[1].parseInt(-1)};
    if (entry.sampleRate > 0 && entry.latency >= 0)
      entries_.add(entry);
  }
}

const CLatencyEntry* CLatencyDef::findEntry(i32 rate) const noexcept {
  // Table order decides, not closeness: with "96000=10;48000=20" a rate of 44100 gets the 96000
  // entry.
  for (const CLatencyEntry& entry : entries_)
    if (entry.sampleRate >= rate)
      return &entry;
  return nullptr;
}

CError* CModLatencyUniformerDef::init() {
  CError* error = CAudioProcessDefOf<CModLatencyUniformer>::init();
  if (error != nullptr)
    return KEL_TRACE_CTX(error, getFullName());
  parseLatencies(getAttrString("latencies"));
  return nullptr;
}

//==== module

void CModLatencyUniformerModule::init() noexcept {
  table_ = dynamic_cast<const CLatencyDef*>(owner->getDeclaration());
}

void CModLatencyUniformerModule::reset() noexcept {
  line_.reset();
}

void CModLatencyUniformerModule::log(const char* text) const noexcept {
  // Built in place: this runs on the audio thread.
  char line[kLogRingLineBytes];
  std::snprintf(line, sizeof line, "%s", text);
  const CString& name = owner->getFullName();
  std::size_t at = std::strlen(line);
  // The separator is added only if its four bytes and the terminator still fit; the loop below
  // keeps the same reserve of one byte.
  if (!name.isEmpty() && at + 4 < sizeof line) {
    std::memcpy(line + at, " // ", 4);
    at += 4;
    for (i32 i = 0; i < name.length() && at + 1 < sizeof line; ++i) {
      const u32 c = name.charAt(i);
      line[at++] = static_cast<char>(c < 256 ? c : '?');
    }
    line[at] = 0;
  }
  logMessage(line, true);
}

void CModLatencyUniformerModule::prepare() noexcept {
  outputCount = inputCount > 0 ? 1 : 0;
  if (!fullPreparation)
    return;
  const f64 r = sampleRate;
  // The length is 15 ms in samples, 720 at 48000 Hz, and at least 1.
  line_.init(pool, 512, std::max(1, static_cast<i32>(std::round(r * 0.015))), 0.0, false, 0);
  const CLatencyEntry* entry = table_ != nullptr ? table_->findEntry(static_cast<i32>(std::round(r))) : nullptr;
  char text[kLogRingLineBytes];
  if (entry == nullptr) {
    std::snprintf(text, sizeof text, "Unsupported sample rate %f in LatencyUniformer", r);
    log(text);
    line_.setDelay(0, 0.5);
    outputs[0].latency = inputLatency;
    return;
  }
  const u32 total = static_cast<u32>(entry->latency);
  // Both values are unsigned, so this test also keeps the subtraction from wrapping. A total of
  // 100 with 64 already gathered delays by 36 and reports 100.
  if (total >= inputLatency) {
    line_.setDelay(static_cast<i32>(total - inputLatency), 0.5);
    outputs[0].latency = total;
    return;
  }
  std::snprintf(text, sizeof text, "Too high latency %i at sample rate %f in LatencyUniformer",
                static_cast<i32>(inputLatency), r);
  log(text);
  line_.setDelay(0, 0.5);
  outputs[0].latency = inputLatency;
}

void CModLatencyUniformerModule::process() noexcept {
  CModDelayModule::runLine(*this, line_);
}

} // namespace kel
