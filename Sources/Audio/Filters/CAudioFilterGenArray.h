#pragma once
// CAudioFilterGenArray ("audio:fltgen-array"): the generators a filter module
// chooses from by its "index" parameter. Its children
// CAudioFilterGenArrayItem ("audio:fltgen-array-item") name a generator
// ("fltgen", required) and a slot ("index"); a later item of the same index
// replaces an earlier one, a negative index is ignored, a gap stays empty.
//
// CAudioFilterSerialGen ("audio:fltgen-serial"): a generator that calls the
// generators of its CAudioFilterSerialGenItem children ("audio:fltgen-serial-
// item") in child order, each with the setting values adjusted by position:
// value j becomes pow(value j, adjust-pow[j]) x adjust[j] (1.0 where a list
// is shorter, or a part does not parse).
//
// Ownership: items are children in the shared tree; the arrays only point at
// them. Threads: read-only after initChilds.

#include "Audio/Filters/CAudioFilterGen.h"

namespace kel {

class CAudioFilterGenArrayItem : public CObject {
public:
  CAudioFilterGenArrayItem() = default;
  ~CAudioFilterGenArrayItem() override = default;
  // The parent must be an array; "fltgen" must name a generator.
  [[nodiscard]] CError* init() override;
  CAudioFilterGen* getGen() const noexcept { return gen_; }
  i32 getIndex() const noexcept { return index_; }

private:
  CAudioFilterGen* gen_ = nullptr;
  i32 index_ = 0;
};

class CAudioFilterGenArray : public CObject {
public:
  CAudioFilterGenArray() = default;
  ~CAudioFilterGenArray() override = default;
  [[nodiscard]] CError* initChilds() override;
  // The generator in slot index; null outside the slots or in a gap.
  CAudioFilterGen* getGen(i32 index) const noexcept;
  i32 getItemCount() const noexcept { return items_.count(); }

private:
  CPtrArray<CAudioFilterGenArrayItem> items_;
};

class CAudioFilterSerialGenItem : public CObject {
public:
  CAudioFilterSerialGenItem() = default;
  ~CAudioFilterSerialGenItem() override = default;
  [[nodiscard]] CError* init() override;
  CAudioFilterGen* getGen() const noexcept { return gen_; }
  const CDoubleArray& getAdjust() const noexcept { return adjust_; }
  const CDoubleArray& getAdjustPow() const noexcept { return adjustPow_; }

private:
  CAudioFilterGen* gen_ = nullptr;
  CDoubleArray adjust_;
  CDoubleArray adjustPow_;
};

class CAudioFilterSerialGen : public CAudioFilterGen {
public:
  CAudioFilterSerialGen() = default;
  ~CAudioFilterSerialGen() override = default;
  [[nodiscard]] CError* initChilds() override;
  void addToChain(CAudioFilterGenResultList* list, const CAudioFilterGenSettings* settings,
                  CTALVOContext* context, f64 sampleRate) override;
  i32 getItemCount() const noexcept { return items_.count(); }

private:
  CPtrArray<CAudioFilterSerialGenItem> items_;
};

} // namespace kel
