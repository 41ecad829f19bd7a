#pragma once
// CAudioExtParam ("audio:ext-param"): one element of one group of an
// instance's parameter, exposed to the host as one automatable host
// parameter: a single number between 0 and 1 under a name of 1 to 7
// characters. CAudioExtParamHostBridge: what the plug-in wrapper implements
// so that values made inside the instance reach the host.
//
// Both ways:
//   host -> instance   setNormalized(v): v clamped to 0...1, turned into a real
//                      value by the parameter's first converter and applied as
//                      a change through CAudioParam::applyChange with this
//                      object as source (no undo record)
//   instance -> host   onParamUpdate: a change of the exposed element that did
//                      not come from this object refreshes the cached
//                      normalised value and posts it to the collector; the
//                      collector hands it to the bridge when the outermost
//                      update scope or batch closes, outside every parameter
//                      lock. A host edit is therefore never echoed back.
//   display            normalizedToText (short text mode), textToNormalized
//                      (the element's default when the text does not parse),
//                      getDefaultNormalized, getLabel
//
// Attributes read in init: "param-collector" (required path to the
// collector), "param-name", "ext-name" (1 to 7 characters), "group" and
// "element-index" (0 when absent). The element is addressed directly by its
// index, which presumes element size 1, as every parameter of the product has.
//
// Call sequence: created as a child of the "ext-param-list"; init resolves
// the collector and parameter, attaches the listener and caches the first
// value; the wrapper then calls setHostBridge with its position in the list.
// onRelease detaches the listener.
//
// Ownership: a child of the object tree; the collector, parameter and bridge
// are not owned (the bridge must outlive the deliveries posted for it).
// Threads: setNormalized on the host's audio thread (automation) or main
// thread (edit controller), the rest on the main thread; every operation runs
// inside the parameter's update scope, so host and interface edits of one
// parameter are serialised (on the processing thread setNormalized's change
// may be deferred, see CAudioParam). onParamUpdate runs inside the change's
// scope, on the changing thread or, for the processing thread's changes,
// on the main thread, and only posts under the collector's spin lock.

#include "Audio/Params/CAudioParam.h"
#include "Core/CError.h"
#include "Core/Tree/CObject.h"
#include "Core/CString.h"
#include "Core/System/CUpdateNotifier.h"
#include "Core/KelTypes.h"

#include <atomic>

namespace kel {

class CAudioParamCollector;
class CAudioParamConverter;

// The host side of the exposed parameters. setHostValue stores value in the
// host parameter hostIndex without calling back into the instance and, when
// the wrapper reports edits, tells the host. The collector calls it on the
// main thread only (see CAudioParamCollector).
class CAudioExtParamHostBridge {
public:
  virtual ~CAudioExtParamHostBridge() = default;
  virtual void setHostValue(u32 hostIndex, f64 normalizedValue) = 0;
};

class CAudioExtParam : public CObject, public CUpdateListener {
public:
  using CObject::operator new;
  using CObject::operator delete;

  // Host-visible names hold at most this many characters.
  static constexpr i32 kMaxExtNameLength = 7;

  CAudioExtParam() = default;
  ~CAudioExtParam() override;

  //==== what init resolved
  i32 getGroup() const noexcept { return group_; }
  i32 getElementIndex() const noexcept { return elementIndex_; }
  const CString& getExtName() const noexcept { return extName_; }
  CAudioParamCollector* getCollector() const noexcept { return collector_; }
  CAudioParam* getParam() const noexcept { return param_; }

  //==== host binding (the wrapper, after the instance is built)
  u32 getHostIndex() const noexcept { return hostIndex_; }
  CAudioExtParamHostBridge* getHostBridge() const noexcept { return hostBridge_; }
  void setHostBridge(CAudioExtParamHostBridge* bridge, u32 hostIndex) noexcept {
    hostBridge_ = bridge;
    hostIndex_ = hostIndex;
  }

  //==== host operations
  // A host edit: value clamped to 0...1 becomes the cached value and, with a
  // declaration, the element's real value (missing elements before it are
  // filled with their declared defaults in the same change).
  void setNormalized(f64 value);
  // The cached normalised value (0 until first computed); any thread.
  f64 getNormalized() const noexcept { return normalizedValue_.load(std::memory_order_relaxed); }
  // The element's declared default as a normalised value; 0.5 without declaration.
  f64 getDefaultNormalized();
  // The first converter's unit label; empty without declaration.
  CString getLabel();
  // The host's display text of a normalised value (clamped to 0...1).
  CString normalizedToText(f64 value);
  // The same for the cached value.
  CString getText();
  // The normalised value of a typed text; unreadable text gives the element's
  // default (and *readable false); 0.5 without declaration.
  f64 textToNormalized(const CString& text, bool* readable = nullptr);
  // Recomputes the cached value and posts it to the host bridge; for a
  // caller that already holds the parameter's scope.
  void refreshFromParam(CAudioParamUpdateLock* lock);

  //==== overrides
  [[nodiscard]] CError* init() override;
  void onRelease() override;
  // The collector reports a change of the parameter.
  void update(const CUpdateRecord* record) override;
  virtual void onParamUpdate(const CAudioParamNotification& notification);

private:
  // The element's current value (stored, else default at its index, else
  // the first default; 0 without layout) and its declared default.
  f64 currentValue() const noexcept;
  f64 defaultValue() const noexcept;
  // The parameter's first converter, or null without declaration.
  const CAudioParamConverter* converter() const noexcept;
  // Caches the normalised form of the element's real value and posts it to
  // the host bridge.
  void publish(f64 real);

  i32 group_ = 0;
  i32 elementIndex_ = 0;
  CString extName_;
  CAudioParamCollector* collector_ = nullptr;
  CAudioParam* param_ = nullptr;
  u32 hostIndex_ = 0;
  CAudioExtParamHostBridge* hostBridge_ = nullptr;
  std::atomic<f64> normalizedValue_{0.0};
};

} // namespace kel
