#pragma once
// The six parameter filter kinds and their declarations (tags in
// kAudioParamFilterCreatorTable):
//
//   kind              sources  dsts  computes
//   AComp             5 (+1)   1     make-up gain of a compressor from
//                                    threshold, ratio, knee, attack, release
//                                    (an optional 6th source switches it off)
//   Ratio             1        3     folded ratio, expanding flag, its inverse
//   FreqSort          2        1(+1) crossover frequencies sorted, band count
//   BypassMS          1        1     1 unless a mid/side pair is used twice
//   BypassOS          2        1     oversampling bypass from mode + host mode
//   BypassGroupSolo   1        1     0 as soon as any group's solo is on
//
// AComp and Ratio compute element by element (computeElement); the others
// replace the whole run (process) and send one resized change of element 0
// onward. Ownership and threads are those of CAudioParamFilter.

#include "Audio/Params/CAudioParamFilter.h"

namespace kel {

class CAudioParamFilterAComp : public CAudioParamFilter {
public:
  i32 getRequiredSrcCount() const override { return 5; }
  i32 getRequiredDstCount() const override { return 1; }

protected:
  i32 computeElement(const CAudioParamFilterRecord* sources, i32 srcCount, i32 group, i32 element,
                     f64* out) override;
};

class CAudioParamFilterRatio : public CAudioParamFilter {
public:
  i32 getRequiredSrcCount() const override { return 1; }
  i32 getRequiredDstCount() const override { return 3; }

protected:
  i32 computeElement(const CAudioParamFilterRecord* sources, i32 srcCount, i32 group, i32 element,
                     f64* out) override;
};

class CAudioParamFilterFreqSort : public CAudioParamFilter {
public:
  // Crossover counts above this are taken as this many (a damaged value must
  // not make a run sort millions of entries).
  static constexpr i32 kMaxSortedCount = 1024;

  i32 getRequiredSrcCount() const override { return 2; }
  i32 getRequiredDstCount() const override { return 1; }

protected:
  void process(CAudioParamFilterRecord* sources, i32 srcCount, CAudioParamFilterRecord* destinations,
               i32 dstCount, const CAudioParamChange& change, const CAudioParamChangeContext& context) override;
};

class CAudioParamFilterBypassMS : public CAudioParamFilter {
public:
  i32 getRequiredSrcCount() const override { return 1; }
  i32 getRequiredDstCount() const override { return 1; }

protected:
  void process(CAudioParamFilterRecord* sources, i32 srcCount, CAudioParamFilterRecord* destinations,
               i32 dstCount, const CAudioParamChange& change, const CAudioParamChangeContext& context) override;
};

class CAudioParamFilterBypassOS : public CAudioParamFilter {
public:
  i32 getRequiredSrcCount() const override { return 2; }
  i32 getRequiredDstCount() const override { return 1; }

protected:
  void process(CAudioParamFilterRecord* sources, i32 srcCount, CAudioParamFilterRecord* destinations,
               i32 dstCount, const CAudioParamChange& change, const CAudioParamChangeContext& context) override;
};

class CAudioParamFilterBypassGroupSolo : public CAudioParamFilter {
public:
  i32 getRequiredSrcCount() const override { return 1; }
  i32 getRequiredDstCount() const override { return 1; }

protected:
  void process(CAudioParamFilterRecord* sources, i32 srcCount, CAudioParamFilterRecord* destinations,
               i32 dstCount, const CAudioParamChange& change, const CAudioParamChangeContext& context) override;
};

// One declaration class per kind: createFilter makes a filter of its kind.
template <class Filter> class CAudioParamFilterDefOf : public CAudioParamFilterDef {
public:
  CAudioParamFilter* createFilter() const override { return new Filter(); }
};

class CAudioParamFilterACompDef : public CAudioParamFilterDefOf<CAudioParamFilterAComp> {};
class CAudioParamFilterRatioDef : public CAudioParamFilterDefOf<CAudioParamFilterRatio> {};
class CAudioParamFilterFreqSortDef : public CAudioParamFilterDefOf<CAudioParamFilterFreqSort> {};
class CAudioParamFilterBypassMSDef : public CAudioParamFilterDefOf<CAudioParamFilterBypassMS> {};
class CAudioParamFilterBypassOSDef : public CAudioParamFilterDefOf<CAudioParamFilterBypassOS> {};
class CAudioParamFilterBypassGroupSoloDef : public CAudioParamFilterDefOf<CAudioParamFilterBypassGroupSolo> {};

} // namespace kel
