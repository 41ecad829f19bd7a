#pragma once
// Parameter filters: objects that keep derived parameters (destinations) in
// step with the parameters they derive from (sources). Whenever a source
// changes, the filter recomputes its destinations and sets them through
// CAudioParam::applyChange inside the same update scope and change batch, so
// listeners and the audio side see sources and destinations change together.
//
// CAudioParamFilterDef is the declaration in the shared tree ("src" and "dst"
// attributes, comma-separated names); each kind has its own declaration class
// whose createFilter makes a filter of that kind (CAudioParamFilterKinds.h,
// tags in kAudioParamFilterCreatorTable).
//
// Call sequence (by the process that owns the filter):
//   filter = def->createFilter();
//   filter->init(def, collector, srcNames, dstNames);  // full names; joins
//                                                        // the parameters'
//                                                        // update domains
//   filter->run();                  // attaches to the sources, computes once
//   ... every source change runs onSourceChange (CAudioParam::applyChange)
//   delete filter;                  // detaches from the sources
//
// A kind replaces either process (the whole run) or computeElement (one
// element of every destination, driven element by element by the base
// process).
//
// Ownership: the filter belongs to its process; the declaration, the
// collector and the parameters are not owned and outlive it.
//
// Threads: a filter runs on the thread that changes a source (main thread
// for user, preset and undo changes; audio thread for host automation). init
// joins all its parameters into one update domain (CAudioParam::
// joinUpdateDomain): they share one recursive update mutex, so two threads
// changing different sources serialise at their first scope and never hold
// one source each while waiting for the other. Within a run the sources,
// then the destinations, are locked in declaration order (each a nested lock
// of the shared mutex) and released in reverse order.

#include "Audio/Params/CAudioParam.h"
#include "Audio/Params/CAudioParamChange.h"
#include "Core/CError.h"
#include "Core/CMemPool.h"
#include "Core/Tree/CObject.h"
#include "Core/CSmallArray.h"
#include "Core/CString.h"
#include "Core/CStringList.h"
#include "Core/KelTypes.h"

namespace kel {

class CAudioParamCollector;
class CAudioParamFilter;
class CAudioParamInfo;
class CAudioParamStorage;

// The declaration of one filter among the children of a process definition.
class CAudioParamFilterDef : public CObject {
public:
  CAudioParamFilterDef() = default;

  // CObject::init, then "src" and "dst" split at "," (empty parts dropped);
  // either list empty fails with a trace line naming the declaration.
  [[nodiscard]] CError* init() override;

  // A new filter of this declaration's kind, not yet initialised.
  virtual CAudioParamFilter* createFilter() const = 0;

  const CStringList& getSrcNames() const noexcept { return srcNames_; }
  const CStringList& getDstNames() const noexcept { return dstNames_; }

private:
  CStringList srcNames_;
  CStringList dstNames_;
};

// What process and computeElement receive for each source and destination.
// values is the parameter's main storage; lock its scope during the run.
struct CAudioParamFilterRecord {
  CAudioParam* param = nullptr;
  const CAudioParamInfo* info = nullptr;
  const CAudioParamStorage* values = nullptr;
  CAudioParamUpdateLock lock;
};

class CAudioParamFilter : public CKelMemAllocator {
public:
  // Records of one run live in fixed arrays of this size.
  static constexpr i32 kMaxParams = 9;

  CAudioParamFilter() = default;
  // Detaches from the sources when attached.
  ~CAudioParamFilter() override;
  CAudioParamFilter(const CAudioParamFilter&) = delete;
  CAudioParamFilter& operator=(const CAudioParamFilter&) = delete;

  // Checks the counts, looks the names up (getParamRemapped) and joins the
  // parameters' update domains. Call without holding their update scopes.
  [[nodiscard]] virtual CError* init(const CAudioParamFilterDef* def, CAudioParamCollector* collector,
                                     const CStringList& srcNames, const CStringList& dstNames);
  virtual i32 getRequiredSrcCount() const = 0;
  virtual i32 getRequiredDstCount() const = 0;

  // Registers with every source (which replays its state) and so computes
  // the destinations once.
  void run();
  // Runs the filter for change of the source whose scope is lock.
  void onSourceChange(CAudioParamUpdateLock* lock, const CAudioParamChange& change,
                      const CAudioParamChangeContext& context);

  bool isAttached() const noexcept { return attached_; }
  const CAudioParamFilterDef* getDef() const noexcept { return def_; }
  const CPtrArray<CAudioParam>& getSources() const noexcept { return sources_; }
  const CPtrArray<CAudioParam>& getDestinations() const noexcept { return destinations_; }

  // value(s, g, e, fallback): group g, element e (first value of the element)
  // when present; else the default of element e, or the first default; the
  // fallback when the storage has no values.
  static f64 value(const CAudioParamFilterRecord& record, i32 group, i32 element, f64 fallback);
  // The group a change computes: its own, or 0 for a layout record.
  static i32 computedGroup(const CAudioParamChange& change) noexcept;
  // Sends one change of group, element 0, count values, resize set to dst.
  static void sendResized(CAudioParamFilterRecord& dst, i32 group, const CAudioParamChange& change,
                          const f64* values, i32 count, const CAudioParamChangeContext& context);

protected:
  // The base drives computeElement over the changed elements and sends one
  // change per destination.
  virtual void process(CAudioParamFilterRecord* sources, i32 srcCount, CAudioParamFilterRecord* destinations,
                       i32 dstCount, const CAudioParamChange& change, const CAudioParamChangeContext& context);
  // Writes up to one value per destination to out; returns how many. The
  // base produces none.
  virtual i32 computeElement(const CAudioParamFilterRecord* sources, i32 srcCount, i32 group, i32 element,
                             f64* out);

private:
  bool attached_ = false;
  const CAudioParamFilterDef* def_ = nullptr;
  CAudioParamCollector* collector_ = nullptr;
  CPtrArray<CAudioParam> sources_;
  CPtrArray<CAudioParam> destinations_;
};

} // namespace kel
