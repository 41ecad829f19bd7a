/*
 * Looks up a generator's named settings and gathers the filters it produces. A name leads to a
 * position, the position to a value, and the coefficients made from the values go into the
 * caller's result list. The list owns its results, and a deleted result hands its prepared buffer
 * back to the pool.
 */
#include "Audio/Filters/CAudioFilterGen.h"

#include "Audio/Graph/CAudioBufferPool.h"
#include "Core/CStringList.h"
#include "Core/NumberText.h"

namespace kel {

bool CAudioFilterGenSettings::find(const char* name, f64& value) const {
  if (names == nullptr || values == nullptr)
    return false;
  const int* position = names->lookup(CString(name));
  if (position == nullptr || *position < 0 || *position >= values->count())
    return false;
  value = (*values)[*position];
  return true;
}

CError* CAudioFilterGen::initType(i32 typeCount, const char* invalidType, i32& type) {
  if (CError* error = CObject::init())
    return KEL_TRACE_CTX(error, getFullName());
  type = getAttrInt("type");
  // As unsigned, a negative type becomes huge (-1 gives 4294967295), so one comparison rejects
  // both ends of the range.
  if (static_cast<u32>(type) >= static_cast<u32>(typeCount))
    return KEL_ERROR_CTX(getFullName(), invalidType, getAttrString("type"));
  return nullptr;
}

bool CAudioFilterGen::findSectionSettings(const CAudioFilterGenSettings* settings, f64 sampleRate, f64& freq,
                                          f64& gain, f64& bw) {
  // The chain stops at the first failure and may leave some outputs written, so they count only
  // when this returns true. A freq of exactly half the rate passes: 24000 at 48000.
  return settings->find("freq", freq) && 2.0 * freq <= sampleRate && settings->find("gain", gain) &&
         settings->find("bw", bw);
}

CAudioFilterGenResult::~CAudioFilterGenResult() {
  if (prepared != nullptr)
    CAudioBufferPool::release(prepared);
}

CAudioFilterGenResult* CAudioFilterGenResultList::append(CTALVOFilterKernelSet* kernelSet) {
  auto* result = new CAudioFilterGenResult();
  result->kernelSet = kernelSet;
  results_.add(result);
  return result;
}

void CAudioFilterGenResultList::deleteResults() {
  for (i32 i = results_.count() - 1; i >= 0; --i)
    delete results_[i];
  results_.clear();
}

void appendBiquadResult(CAudioFilterGenResultList* list, CTALVOFilterKernelSet* kernelSet, f64 b0, f64 b1,
                        f64 b2, f64 a0, f64 a1, f64 a2) {
  CAudioFilterGenResult* result = list->append(kernelSet);
  result->first.add(b0 / a0);
  result->first.add(b1 / a0);
  result->first.add(b2 / a0);
  result->second.add(a1 / a0);
  result->second.add(a2 / a0);
}

void parseNumberList(const CString& text, f64 fallback, CDoubleArray& out) {
  CStringList parts;
  text.split(parts, ',', true, true);
  for (i32 i = 0; i < parts.count(); ++i) {
    bool ok = false;
    const f64 value = parseDoubleText(parts[i], &ok);
    // A bad part still takes its place, so later numbers keep their positions: "2,x,3" with
    // fallback 1.0 gives 2, 1, 3.
    out.add(ok ? value : fallback);
  }
}

} // namespace kel
