#pragma once
// CAudioParamChange: one change of a parameter's values, the record that every
// change travels in (storage, undo, audio-side queue, listeners, filters).
// CAudioParamLayout: the value layout a storage and a change carry.
// CAudioParamChangeBuffer: the values and items behind a change read from a
// stream (CAudioParamStorage::readValues).
//
// A change names a group, a run of elements (first, count) and, with resize,
// that the group ends after the run. Group kLayoutGroup (9999) marks a layout
// record: the storage takes its layout, takes its values as default values and
// then stores them as group 0. values holds count x elementSize doubles; for
// string and raw data each value is the id of an item in dataItems.
//
// Ownership: a change owns nothing; values, dataItems and source must outlive
// its use. Changes live on the caller's stack. Threads: a plain record.

#include "Audio/Params/CAudioParamData.h"
#include "Core/CSmallArray.h"
#include "Core/KelTypes.h"

namespace kel {

struct CAudioParamLayout {
  i32 elementSize = 0;
  i32 dataType = kAudioParamFloat;
  bool singleGroup = false;
  bool singleElement = false;

  bool operator==(const CAudioParamLayout&) const = default;
};

struct CAudioParamChange {
  static constexpr i32 kLayoutGroup = 9999;

  i32 group = 0;
  i32 first = 0;
  i32 count = 0;
  bool resize = false;
  // The object making the change; listeners compare it with themselves only.
  const void* source = nullptr;
  i32 elementSize = 0;
  i32 dataType = kAudioParamFloat;
  bool singleGroup = false;
  bool singleElement = false;
  const f64* values = nullptr;
  const CAudioParamData* dataItems = nullptr;

  CAudioParamLayout getLayout() const noexcept { return {elementSize, dataType, singleGroup, singleElement}; }
  void setLayout(const CAudioParamLayout& layout) noexcept {
    elementSize = layout.elementSize;
    dataType = layout.dataType;
    singleGroup = layout.singleGroup;
    singleElement = layout.singleElement;
  }
};

// The caller's storage behind a change filled by CAudioParamStorage::readValues;
// it must live as long as the change is used.
class CAudioParamChangeBuffer {
public:
  CAudioParamChangeBuffer() = default;
  CAudioParamChangeBuffer(const CAudioParamChangeBuffer&) = delete;
  CAudioParamChangeBuffer& operator=(const CAudioParamChangeBuffer&) = delete;

  CAudioParamData& dataItems() noexcept { return dataItems_; }
  const CAudioParamData& dataItems() const noexcept { return dataItems_; }
  CSmallArray<f64>& values() noexcept { return values_; }
  const CSmallArray<f64>& values() const noexcept { return values_; }

private:
  CAudioParamData dataItems_;
  CSmallArray<f64> values_;
};

} // namespace kel
