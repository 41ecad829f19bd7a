#pragma once
// The running root-mean-square level ("audio:modRMS"): one or two cascaded
// one-pole smoothers of the squared signal, output sqrt + 1e-15 so that a
// following gain computer never takes the logarithm of 0.
//
//   slot 0 "freq" cutoff in Hz (no value: 100)
//   slot 1 "type" rounded: 0 one stage, any other two stages (no value: 0)
//
// Every preparation restarts the mean squares from 0. No latency.
// Threads: the audio thread, as every module.

#include "Audio/Graph/CAudioModule.h"
#include "Audio/Graph/CAudioProcessDefBase.h"
#include "Audio/Graph/CAudioProcessTerminal.h"

namespace kel {

class CModRMSModule : public CAudioModule {
public:
  CModRMSModule() noexcept { pairsWithNext = true; }

  f64 getCoefficient() const noexcept { return coefficient_; }

  void bindParams() override;
  void reset() noexcept override;
  void prepare() noexcept override;
  void process() noexcept override;
  // Two channels of the same form run in one loop, each on its own settings.
  bool processWith(CAudioModule& partner) noexcept override;

private:
  const CAudioParamStorage* freq_ = nullptr;
  const CAudioParamStorage* type_ = nullptr;
  bool freqChanged_ = false;
  bool typeChanged_ = false;
  f64 coefficient_ = 0.0;
  bool twoStages_ = false;
  f64 s1_ = 0.0;
  f64 s2_ = 0.0;
};

using CModRMS = CAudioProcessTerminal<CModRMSModule>;
using CModRMSDef = CAudioProcessDefOf<CModRMS>;

} // namespace kel
