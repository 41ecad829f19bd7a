#pragma once
// CAudioFilterGen: a filter generator of the shared tree. It turns a few
// named settings ("freq" in Hz, "gain" as a linear factor, "bw", "length",
// "beta") and a sample rate into generated filters: coefficient lists with
// the kernel set of the engine that runs them, appended in the order they are
// to be applied. Missing settings, or a frequency above half the sample rate
// where a generator needs one, append nothing; that is not an error.
//
// Call sequence: made by its creator row, init reads its attributes; then any
// number of addToChain calls. Without a kernel engine context the results
// carry no kernel set (the response display wants coefficients only).
//
// Ownership: generators live in the shared tree; a result list owns its
// results and deletes them (deleteResults) before every regeneration.
// Threads: read-only after init; called from the audio thread and display
// threads without a lock. A call writes only the caller's list and, when a
// context is given, that context's filter workspace.

#include "Audio/TALVO/CTALVOFilterWorkspace.h"
#include "Core/Tree/CObject.h"
#include "Core/CSmallArray.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"
#include "Core/KelTypes.h"

namespace kel {

class CTALVOContext;

using CDoubleArray = CSmallArray<f64>;

// What a caller hands to a generator.
struct CAudioFilterGenSettings {
  const CTreeMap<CString, int>* names = nullptr;
  const CDoubleArray* values = nullptr;
  // Gathered by the FIR module; passed on unchanged by the serial generator.
  const f64* pointsData = nullptr;

  // The value of a setting; false when the name is absent or its position is
  // outside the values.
  bool find(const char* name, f64& value) const;
};

// One generated filter, from the memory pool.
struct CAudioFilterGenResult : public CKelMemAllocator {
  CTALVOFilterKernelSet* kernelSet = nullptr;
  // Biquads b0, b1, b2 and a1, a2 (over a0); one-pole b0, b1 and a1;
  // half-band the two allpass lists; FIR the taps and nothing.
  CDoubleArray first;
  CDoubleArray second;
  // A pooled buffer of prepared coefficients (the FIR module's), or null.
  f64* prepared = nullptr;
  u32 preparedCount = 0;

  ~CAudioFilterGenResult() override;
};

// The caller's list of generated filters.
class CAudioFilterGenResultList {
public:
  CAudioFilterGenResultList() = default;
  ~CAudioFilterGenResultList() { deleteResults(); }
  CAudioFilterGenResultList(const CAudioFilterGenResultList&) = delete;
  CAudioFilterGenResultList& operator=(const CAudioFilterGenResultList&) = delete;

  // Appends a new empty result with the kernel set and returns it.
  CAudioFilterGenResult* append(CTALVOFilterKernelSet* kernelSet);
  // Deletes every result, the last first; the latency stays.
  void deleteResults();

  i32 count() const noexcept { return results_.count(); }
  CAudioFilterGenResult* operator[](i32 i) const noexcept { return results_[i]; }

  // Samples of delay the generated filters add.
  u32 latency = 0;

private:
  CPtrArray<CAudioFilterGenResult> results_;
};

class CAudioFilterGen : public CObject {
public:
  CAudioFilterGen() = default;
  ~CAudioFilterGen() override = default;
  virtual void addToChain(CAudioFilterGenResultList* list, const CAudioFilterGenSettings* settings,
                          CTALVOContext* context, f64 sampleRate) = 0;

protected:
  // The typed generators' init: CObject::init, then "type" as an integer
  // below typeCount (negative values fail too) into type; otherwise the
  // error invalidType, with the attribute's text as %1.
  [[nodiscard]] CError* initType(i32 typeCount, const char* invalidType, i32& type);
  // "freq", "gain" and "bw" of a section; false when one is missing or twice
  // "freq" exceeds the sample rate.
  static bool findSectionSettings(const CAudioFilterGenSettings* settings, f64 sampleRate, f64& freq,
                                  f64& gain, f64& bw);
};

// Adds nothing: the filter it stands for passes its input through.
class CAudioFilterBypassGen : public CAudioFilterGen {
public:
  CAudioFilterBypassGen() = default;
  ~CAudioFilterBypassGen() override = default;
  void addToChain(CAudioFilterGenResultList*, const CAudioFilterGenSettings*, CTALVOContext*, f64) override {}
};

// The result of the biquad generators: kernel set, b0/a0, b1/a0, b2/a0 and a1/a0, a2/a0.
void appendBiquadResult(CAudioFilterGenResultList* list, CTALVOFilterKernelSet* kernelSet, f64 b0, f64 b1,
                        f64 b2, f64 a0, f64 a1, f64 a2);

// Reads an attribute's comma-separated numbers (empty parts skipped) into
// out; a part that does not parse gives fallback.
void parseNumberList(const CString& text, f64 fallback, CDoubleArray& out);

} // namespace kel
