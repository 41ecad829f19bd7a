/*
 * Recomputes destination parameters whenever a source parameter changes. init checks the counts,
 * looks up the parameters through the collector and joins them into one update domain; run then
 * registers the filter with its sources. From then on onSourceChange locks all parameters involved
 * and calls process, which asks computeElement for each element and sends the results to the
 * destinations with applyChange. init has to come before run, and the destructor takes the filter
 * off its sources again.
 */
#include "Audio/Params/CAudioParamFilter.h"

#include "Audio/Params/CAudioParamCollector.h"
#include "Audio/Params/CAudioParamInfo.h"
#include "Audio/Params/CAudioParamStorage.h"

namespace kel {

//==== declaration

namespace {

bool splitNames(const CString& text, CStringList& out) {
  text.split(out, ',', true, true);
  return out.count() > 0;
}

// The layout a destination's change carries: its declaration's, or (for a
// parameter nobody declared) the one its storage took from a layout record.
CAudioParamLayout destinationLayout(const CAudioParamFilterRecord& record) {
  return record.info != nullptr ? record.info->getLayout() : record.values->getLayout();
}

} // namespace

CError* CAudioParamFilterDef::init() {
  if (CError* error = CObject::init())
    return KEL_TRACE_CTX(error, getFullName());
  if (!splitNames(getAttrString("src"), srcNames_))
    return KEL_ERROR_CTX(getFullName(),
                         "@kelstr_CAudioParamFilterDef_init_NoSrcParams No source parameters defined.");
  if (!splitNames(getAttrString("dst"), dstNames_))
    return KEL_ERROR_CTX(getFullName(),
                         "@kelstr_CAudioParamFilterDef_init_NoDstParams No destination parameters defined.");
  return nullptr;
}

//==== filter

CAudioParamFilter::~CAudioParamFilter() {
  // Set only by run, so a filter that was merely initialised has nothing to take back.
  if (!attached_)
    return;
  // Each source forgets this filter under its own scope, so no run of the
  // filter can be under way on another thread meanwhile.
  CSmallArray<CAudioParamUpdateLock, 4 * static_cast<int>(sizeof(CAudioParamUpdateLock))> locks;
  locks.setCount(sources_.count());
  for (i32 i = 0; i < sources_.count(); ++i)
    CAudioParam::lockUpdate(&locks[i], sources_[i], nullptr);
  // Removal starts only once all sources are held; the scopes are then released in the reverse
  // order of locking.
  for (i32 i = 0; i < sources_.count(); ++i)
    sources_[i]->removeFilter(this);
  for (i32 i = sources_.count() - 1; i >= 0; --i)
    CAudioParam::unlockUpdate(&locks[i]);
  attached_ = false;
}

CError* CAudioParamFilter::init(const CAudioParamFilterDef* def, CAudioParamCollector* collector,
                                const CStringList& srcNames, const CStringList& dstNames) {
  def_ = def;
  collector_ = collector;
  const i32 srcCount = srcNames.count();
  const i32 dstCount = dstNames.count();
  if (srcCount < getRequiredSrcCount())
    return KEL_ERROR("@kelstr_CAudioParamFilter_init_NotEnoughSrcParams Not enough source parameters %1 defined in "
                     "the param filter (required %2).",
                     CString::fromInt(srcCount), CString::fromInt(getRequiredSrcCount()));
  // onSourceChange keeps its records in arrays of kMaxParams entries, so this limit and the one
  // for destinations below guarantee room for each parameter.
  if (srcCount > kMaxParams)
    return KEL_ERROR("@kelstr_CAudioParamFilter_init_TooManySrcParams Too many source parameters %1 defined in the "
                     "param filter.",
                     CString::fromInt(srcCount));
  if (dstCount < getRequiredDstCount())
    return KEL_ERROR("@kelstr_CAudioParamFilter_init_NotEnoughDstParams Not enough destination parameters %1 "
                     "defined in the param filter (required %2).",
                     CString::fromInt(dstCount), CString::fromInt(getRequiredDstCount()));
  if (dstCount > kMaxParams)
    return KEL_ERROR("@kelstr_CAudioParamFilter_init_TooManyDstParams Too many destination parameters %1 defined "
                     "in the param filter.",
                     CString::fromInt(dstCount));
  if (collector == nullptr)
    return KEL_ERROR("@kelstr_CAudioParamFilter_init_NoCollector No parameter collector given to the param filter.");

  // Cleared first, so a repeated init does not append to the earlier lists.
  sources_.clear();
  destinations_.clear();
  for (i32 i = 0; i < srcCount; ++i)
    sources_.add(collector->getParamRemapped(srcNames[i]));
  for (i32 i = 0; i < dstCount; ++i)
    destinations_.add(collector->getParamRemapped(dstNames[i]));

  // One update mutex for all parameters of the filter: see the class comment.
  CAudioParam* first = sources_[0];
  for (i32 i = 1; i < srcCount; ++i)
    CAudioParam::joinUpdateDomain(first, sources_[i]);
  for (i32 i = 0; i < dstCount; ++i)
    CAudioParam::joinUpdateDomain(first, destinations_[i]);
  return nullptr;
}

void CAudioParamFilter::run() {
  const i32 srcCount = sources_.count();
  const i32 dstCount = destinations_.count();
  // Sized once: the scopes that addFilter borrows must not move.
  CSmallArray<CAudioParamUpdateLock, 4 * static_cast<int>(sizeof(CAudioParamUpdateLock))> locks;
  // Sources take the first slots and destinations the rest: with 2 sources and 3 destinations,
  // slots 0 and 1 are sources and 2 to 4 destinations.
  locks.setCount(srcCount + dstCount);
  for (i32 i = 0; i < srcCount; ++i)
    CAudioParam::lockUpdate(&locks[i], sources_[i], nullptr);
  for (i32 i = 0; i < dstCount; ++i)
    CAudioParam::lockUpdate(&locks[srcCount + i], destinations_[i], nullptr);
  // Each source gets the scope already held for it. The destinations are held as well, so
  // registration happens with all parameters of the filter locked.
  for (i32 i = 0; i < srcCount; ++i)
    sources_[i]->addFilter(this, &locks[i]);
  attached_ = true;
  for (i32 i = dstCount - 1; i >= 0; --i)
    CAudioParam::unlockUpdate(&locks[srcCount + i]);
  for (i32 i = srcCount - 1; i >= 0; --i)
    CAudioParam::unlockUpdate(&locks[i]);
}

void CAudioParamFilter::onSourceChange(CAudioParamUpdateLock* lock, const CAudioParamChange& change,
                                       const CAudioParamChangeContext& context) {
  CAudioParamFilterRecord sources[kMaxParams];
  CAudioParamFilterRecord destinations[kMaxParams];
  const i32 srcCount = sources_.count() < kMaxParams ? sources_.count() : kMaxParams;
  const i32 dstCount = destinations_.count() < kMaxParams ? destinations_.count() : kMaxParams;
  i32 srcLocked = 0;
  i32 dstLocked = 0;

  // Reports whether the parameter has a layout, and asks only after the lock is taken. A parameter
  // without one has no values to compute with, so the caller gives up the run.
  auto begin = [lock](CAudioParamFilterRecord& record, CAudioParam* param) {
    record.param = param;
    record.info = param->getInfo();
    record.values = &param->getValues();
    // The source that triggered the run is already held: borrow its scope.
    const bool own = lock != nullptr && lock->param == param;
    CAudioParam::lockUpdate(&record.lock, param, own ? lock : nullptr);
    return record.values->hasLayout();
  };

  bool complete = true;
  for (i32 i = 0; i < srcCount && complete; ++i) {
    complete = begin(sources[i], sources_[i]);
    // Counted even when begin returns false, because the lock was taken all the same. If the
    // second of three sources has no layout, srcLocked is 2, no destination is locked, and exactly
    // two scopes are released below.
    ++srcLocked;
  }
  for (i32 i = 0; i < dstCount && complete; ++i) {
    complete = begin(destinations[i], destinations_[i]);
    ++dstLocked;
  }

  if (complete) {
    // Derived values are never recorded for undo: undoing a source change
    // recomputes them.
    const CAudioParamChangeContext derived{nullptr, context.changeList, context.immediate};
    process(sources, srcCount, destinations, dstCount, change, derived);
  }

  for (i32 i = dstLocked - 1; i >= 0; --i)
    CAudioParam::unlockUpdate(&destinations[i].lock);
  for (i32 i = srcLocked - 1; i >= 0; --i)
    CAudioParam::unlockUpdate(&sources[i].lock);
}

// Tries the live element, then the default element, then the fallback. Only the first value of an
// element is returned: element 2 of size 3 is read at value 6.
f64 CAudioParamFilter::value(const CAudioParamFilterRecord& record, i32 group, i32 element, f64 fallback) {
  const CAudioParamStorage* values = record.values;
  if (values == nullptr || !values->hasLayout())
    return fallback;
  const i32 elementSize = values->getElementSize();
  if (group >= 0 && group < values->getGroupCount() && element >= 0 && element < values->getElementCount(group)) {
    const f64* groupValues = values->getGroupValues(group);
    if (groupValues != nullptr && elementSize > 0)
      return groupValues[static_cast<i64>(element) * elementSize];
  }
  // Also reached for a group or element outside the live data, so a source shorter than the others
  // still supplies its default. A negative element asks for default element 0.
  const f64* byDefault = values->getDefaultElement(element >= 0 ? element : 0);
  return byDefault != nullptr ? byDefault[0] : fallback;
}

// A change of the defaults has no live group of its own, so values are read from group 0; process
// still sends the result to the layout group.
i32 CAudioParamFilter::computedGroup(const CAudioParamChange& change) noexcept {
  return change.group == CAudioParamChange::kLayoutGroup ? 0 : change.group;
}

// Replaces a whole group of one destination, for results whose length differs from that of the
// change. Source and item table are passed on from the triggering change.
void CAudioParamFilter::sendResized(CAudioParamFilterRecord& dst, i32 group, const CAudioParamChange& change,
                                    const f64* values, i32 count, const CAudioParamChangeContext& context) {
  CAudioParamChange out;
  out.group = group;
  out.first = 0;
  out.count = count;
  out.resize = true;
  out.source = change.source;
  out.setLayout(destinationLayout(dst));
  out.values = count > 0 ? values : nullptr;
  out.dataItems = change.dataItems;
  dst.param->applyChange(out, &dst.lock, context);
}

void CAudioParamFilter::process(CAudioParamFilterRecord* sources, i32 srcCount,
                                CAudioParamFilterRecord* destinations, i32 dstCount,
                                const CAudioParamChange& change, const CAudioParamChangeContext& context) {
  const i32 group = computedGroup(change);
  const i32 first = change.first;
  i32 count = change.count > 0 ? change.count : 0;
  // A resizing change may shorten one source while another stays longer, and the destinations
  // follow the longest. With first 0, count 2 and sources of 2 and 5 elements, count becomes 5.
  if (change.resize) {
    i32 longest = 0;
    for (i32 s = 0; s < srcCount; ++s) {
      const CAudioParamStorage* values = sources[s].values;
      if (values->hasLayout() && group >= 0 && group < values->getGroupCount()) {
        const i32 n = values->getElementCount(group);
        longest = n > longest ? n : longest;
      }
    }
    if (longest > first + count)
      count = longest - first;
  }

  // Row d holds destination d's count values.
  CSmallArray<f64> matrix;
  // Element e of destination d lies at d * count + (e - first): with count 4, the third element of
  // destination 1 is at index 6. Each row can thus be sent as one block.
  matrix.setCount(dstCount * count);
  CSmallArray<f64> row;
  row.setCount(dstCount > 0 ? dstCount : 1);
  for (i32 e = first; e < first + count; ++e) {
    // Destinations beyond the number computeElement reports keep their current value, or their
    // default where there is none.
    const i32 produced = computeElement(sources, srcCount, group, e, row.data());
    for (i32 d = 0; d < dstCount; ++d)
      matrix[d * count + (e - first)] = d < produced ? row[d] : value(destinations[d], group, e, 0.0);
  }

  // Sending starts only when the whole matrix is ready, so no element is computed from a
  // destination that this run has already changed.
  for (i32 d = 0; d < dstCount; ++d) {
    CAudioParamChange out;
    out.group = change.group;
    out.first = change.first;
    out.count = count;
    out.resize = change.resize;
    out.source = change.source;
    out.setLayout(destinationLayout(destinations[d]));
    out.values = count > 0 ? matrix.data() + d * count : nullptr;
    out.dataItems = change.dataItems;
    destinations[d].param->applyChange(out, &destinations[d].lock, context);
  }
}

// Produces nothing, so without an override process sends the destinations their own values again.
i32 CAudioParamFilter::computeElement(const CAudioParamFilterRecord*, i32, i32, i32, f64*) {
  return 0;
}

} // namespace kel
