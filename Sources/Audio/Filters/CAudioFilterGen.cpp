#include "Audio/Filters/CAudioFilterGen.h"

#include "Audio/CAudioBufferPool.h"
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

void appendBiquadResult(CAudioFilterGenResultList* list, CTALVOFilterKernelSet* kernelSet, f64 b0, f64 b1, f64 b2,
                        f64 a0, f64 a1, f64 a2) {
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
    out.add(ok ? value : fallback);
  }
}

} // namespace kel
