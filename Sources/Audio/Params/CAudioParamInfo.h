#pragma once
// CAudioParamInfo: everything fixed about a parameter: its value layout,
// flags, names, converters, the real range of each value position, state
// names, switch entries and default values.
//
// Vocabulary: a parameter has groups, a group has elements, an element has
// elementSize values; a value position (0 ... elementSize - 1) has its own
// converter, minimum and maximum. String and raw data (dataType 1, 2) have
// element size 1 and the fixed range 0 ... 8388608.
//
// Call sequence:
//   declaration   fill the fields, converterNames, then parseConverterNames,
//                 parseMinMaxValues and defaultValues().parseDefValues
//   user side     createAndLoad(&holder, in) from an "update-param-info"
//                 message; each later load replaces the whole record
//   both          save / load move the record's data set:
//     [u32 version 1][u32 global][u32 storable][u32 persistent]
//     [string visual name][string full name][string registry name]
//     [u32 element size][u32 data type][u32 single group][u32 single element]
//     elementSize x ([string converter path][f64 min][f64 max])
//     [u32 S] S x ([string long name][string short name])
//     [u32 W] W x ([f64 value][string name])
//     [storage data set of the default values, every group]
//   The converters are not stored: a reader resolves the paths again in its
//   own shared tree.
//
// Ownership: the record owns its strings, lists, arrays and default storage;
// converters belong to the shared tree. A declaration holds its record by
// value; a stand-alone record lives in a pool block owned through a holder
// pointer. Threads: no lock. A declaration's record does not change after the
// tree is built, so any thread reads it; a user-side copy belongs to the
// user-interface side.

#include "Audio/Params/CAudioParamStorage.h"
#include "Core/CError.h"
#include "Core/IO/CInputStream.h"
#include "Core/CMemPool.h"
#include "Core/IO/COutputStream.h"
#include "Core/CSmallArray.h"
#include "Core/CString.h"
#include "Core/CStringList.h"
#include "Core/KelTypes.h"

namespace kel {

class CAudioParamConverter;

class CAudioParamInfo {
public:
  // A stand-alone record lives in a pool block.
  static void* operator new(std::size_t size) { return memPoolAlloc(size); }
  static void operator delete(void* block) noexcept {
    if (block != nullptr)
      memPoolFree(block);
  }

  // Range of every value position of string and raw data (2 to the power 23).
  static constexpr f64 kItemRangeMax = 8388608.0;

  CAudioParamInfo() = default;
  ~CAudioParamInfo() = default;
  CAudioParamInfo(const CAudioParamInfo&) = delete;
  CAudioParamInfo& operator=(const CAudioParamInfo&) = delete;

  //==== layout
  i32 getElementSize() const noexcept { return elementSize_; }
  void setElementSize(i32 size) noexcept { elementSize_ = size; }
  i32 getDataType() const noexcept { return dataType_; }
  void setDataType(i32 type) noexcept { dataType_ = type; }
  bool isSingleGroup() const noexcept { return isSingleGroup_; }
  void setSingleGroup(bool on) noexcept { isSingleGroup_ = on; }
  bool isSingleElement() const noexcept { return isSingleElement_; }
  void setSingleElement(bool on) noexcept { isSingleElement_ = on; }
  CAudioParamLayout getLayout() const noexcept {
    return {elementSize_, dataType_, isSingleGroup_, isSingleElement_};
  }

  //==== flags
  bool isGlobal() const noexcept { return isGlobal_; }
  void setGlobal(bool on) noexcept { isGlobal_ = on; }
  bool isStorable() const noexcept { return isStorable_; }
  void setStorable(bool on) noexcept { isStorable_ = on; }
  bool isPersistent() const noexcept { return isPersistent_; }
  void setPersistent(bool on) noexcept { isPersistent_ = on; }
  // Undo records carry the parameter's changes although it is neither stored
  // nor persistent. Only the declaration's own record holds it (the data set
  // leaves it out: undo records are made where the declarations are).
  bool isUndoable() const noexcept { return isUndoable_; }
  void setUndoable(bool on) noexcept { isUndoable_ = on; }

  //==== names
  const CString& getVisualName() const noexcept { return visualName_; }
  void setVisualName(const CString& name) { visualName_ = name; }
  // The declaration's full name; parameters compare records by it.
  const CString& getFullName() const noexcept { return fullName_; }
  void setFullName(const CString& name) { fullName_ = name; }
  const CString& getRegistryName() const noexcept { return registryName_; }
  void setRegistryName(const CString& name) { registryName_ = name; }

  //==== converters and ranges (one entry per value position)
  CStringList& converterNames() noexcept { return converterNames_; }
  const CStringList& converterNames() const noexcept { return converterNames_; }
  // Resolved by parseConverterNames; not owned.
  CPtrArray<CAudioParamConverter>& converters() noexcept { return converters_; }
  const CPtrArray<CAudioParamConverter>& converters() const noexcept { return converters_; }
  // The converter of a value position; null outside the resolved ones.
  CAudioParamConverter* getConverter(i32 position) const noexcept {
    return position >= 0 && position < converters_.count() ? converters_[position] : nullptr;
  }
  CSmallArray<f64>& minValues() noexcept { return minValues_; }
  const CSmallArray<f64>& minValues() const noexcept { return minValues_; }
  CSmallArray<f64>& maxValues() noexcept { return maxValues_; }
  const CSmallArray<f64>& maxValues() const noexcept { return maxValues_; }

  //==== states and switches
  CStringList& stateNames() noexcept { return stateNames_; }
  const CStringList& stateNames() const noexcept { return stateNames_; }
  // At most 7 characters each, one per long name.
  CStringList& stateShortNames() noexcept { return stateShortNames_; }
  const CStringList& stateShortNames() const noexcept { return stateShortNames_; }
  CSmallArray<f64>& switchValues() noexcept { return switchValues_; }
  const CSmallArray<f64>& switchValues() const noexcept { return switchValues_; }
  // One name per switch value; the list may be longer.
  CStringList& switchNames() noexcept { return switchNames_; }
  const CStringList& switchNames() const noexcept { return switchNames_; }

  //==== default values (every group; the storage's defaults are its group 0)
  CAudioParamStorage& defaultValues() noexcept { return defaultValues_; }
  const CAudioParamStorage& defaultValues() const noexcept { return defaultValues_; }

  //==== filling
  // Resolves every converter name from the shared tree's root and appends the
  // converters (converters() is appended to, not cleared).
  [[nodiscard]] CError* parseConverterNames();
  // Fills minValues and maxValues from blank-separated texts read through the
  // converters; string and raw data get 0 ... 8388608 whatever the texts say.
  [[nodiscard]] CError* parseMinMaxValues(const CString& minText, const CString& maxText);

  //==== switches (only the first entry is consulted)
  // True, with the first switch value, when text equals the first switch name.
  bool findSwitchValue(const CString& text, f64& value) const;
  // True, with the first switch name, when value lies within 0.5% (relative)
  // or 0.005 (absolute) of the first switch value.
  bool findSwitchName(f64 value, CString& text) const;

  //==== data set
  [[nodiscard]] CError* save(COutputStream& out) const;
  // Replaces everything with a data set read from in; on a read error the
  // fields read so far stay.
  [[nodiscard]] CError* load(CInputStream& in);
  // Creates an empty record in *holder when it holds none, then loads into it;
  // on failure the record (new or old) is destroyed and *holder set to null.
  [[nodiscard]] static CError* createAndLoad(CAudioParamInfo** holder, CInputStream& in);

private:
  i32 elementSize_ = 0;
  i32 dataType_ = kAudioParamFloat;
  bool isSingleGroup_ = false;
  bool isSingleElement_ = false;
  bool isGlobal_ = false;
  bool isStorable_ = false;
  bool isPersistent_ = false;
  bool isUndoable_ = false;
  CString visualName_;
  CString fullName_;
  CString registryName_;
  CStringList converterNames_;
  CPtrArray<CAudioParamConverter> converters_;
  CSmallArray<f64> maxValues_;
  CSmallArray<f64> minValues_;
  CStringList stateNames_;
  CStringList stateShortNames_;
  CSmallArray<f64> switchValues_;
  CStringList switchNames_;
  CAudioParamStorage defaultValues_;
};

} // namespace kel
