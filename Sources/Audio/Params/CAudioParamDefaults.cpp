// CAudioParam: resets to the defaults, the defaults of presets that lack the
// parameter, and the saved form (save / load).

#include "Audio/Params/CAudioParam.h"

#include "Audio/Params/CAudioParamInfo.h"
#include "Audio/Params/CAudioParamUndoData.h"
#include "Core/CLog.h"
#include "Core/IO/CMemoryReader.h"
#include "Core/IO/CWriteSeqBuffer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

namespace kel {

namespace {

// The change holds only pointers to the values and the item table, so the caller keeps both alive
// until the call that takes the change has returned. With a count of 0 the value pointer is
// dropped, so callers may pass any pointer for an emptied group.
CAudioParamChange makeChange(i32 group, i32 first, i32 count, bool resize, const void* source,
                             const CAudioParamLayout& layout, const f64* values, const CAudioParamData* items) {
  CAudioParamChange change;
  change.group = group;
  change.first = first;
  change.count = count;
  change.resize = resize;
  change.source = source;
  change.setLayout(layout);
  change.values = count > 0 ? values : nullptr;
  change.dataItems = items;
  return change;
}

// Element `element` of group 0 of a declaration's defaults, or its first
// element when group 0 is shorter; null when group 0 is empty.
const f64* declaredElement(const CAudioParamStorage& declared, i32 element) {
  // Element 5 of a group with two elements falls back to element 0. The index is scaled by the
  // element size, so element 1 of size 3 starts at value 3. The result points into the
  // declaration's storage, and any id in it belongs to the declaration's table.
  const i32 n = declared.getElementCount(0);
  const f64* values = declared.getGroupValues(0);
  if (n < 1 || values == nullptr)
    return nullptr;
  const i32 index = element >= 0 && element < n ? element : 0;
  return values + static_cast<std::size_t>(index) * static_cast<std::size_t>(declared.getElementSize());
}

} // namespace

// The parameter name follows the message after "//"; for an unnamed parameter the message is
// logged alone. snprintf cuts an overlong name to fit the buffers.
void CAudioParam::logUnexpectedElement(bool loadElement, i32 element, i32 expected) const {
  const CString name = CString::narrowCopy(getName());
  const char* nameText = reinterpret_cast<const char*>(name.chars8());
  char message[1024];
  if (loadElement)
    std::snprintf(message, sizeof message, "Unexpected LoadElement %i (expected %i).", element, expected);
  else
    std::snprintf(message, sizeof message, "Unexpected Element %i (expected %i), param '%s'.", element, expected,
                  nameText);
  if (name.isEmpty()) {
    logMessage(message, true);
    return;
  }
  char line[1280];
  std::snprintf(line, sizeof line, "%s // %s", message, nameText);
  logMessage(line, true);
}

//==== defaults

void CAudioParam::reset(i32 group, i32 element, CAudioParamUpdateLock* lock, const CAudioParamChangeContext& context,
                        bool useFirstDefault) {
  // The scope covers the whole reset, and its lock is handed to each nested applyChange, so a
  // reset made of several changes runs under one hold of the parameter.
  CAudioParamScope scope(this, lock);
  if (info_ == nullptr || group >= values_.getGroupCount())
    return;
  const CAudioParamStorage& d = defaults_;

  // Whole groups from the defaults storage; groups it lacks are emptied.
  auto resetGroup = [&](i32 g) {
    // A defaults storage without a layout counts as empty, so the group is resized to 0 elements
    // instead of being left as it was.
    i32 count = d.hasLayout() ? d.getElementCount(g) : 0;
    if (count < 1)
      count = 0;
    applyChange(makeChange(g, 0, count, true, this, d.getLayout(), d.getGroupValues(g), &d.getDataItems()),
                scope.get(), context);
  };
  if (group < 0) {
    // The larger count covers both cases: with 5 live groups and 3 default ones, groups 3 and 4
    // are emptied; with 3 live and 5 default ones, groups 3 and 4 are filled from the defaults.
    const i32 groups = std::max(values_.getGroupCount(), d.getGroupCount());
    for (i32 g = 0; g < groups; ++g)
      resetGroup(g);
    return;
  }
  if (element == -1) {
    resetGroup(group);
    return;
  }
  // -1 was handled above as the whole group; other negative elements change nothing.
  if (element < 0)
    return;
  // An element index no change could carry is not walked up to.
  const i32 esize = std::max(values_.getElementSize(), 1);
  // The product is formed in 64 bits, so a huge element index cannot wrap around and pass the
  // test.
  if (static_cast<i64>(element) * esize >= CAudioParamStorage::kMaxChangeValues)
    return;

  // Missing elements before it take their own defaults first, one by one.
  const CAudioParamLayout mainLayout = values_.getLayout();
  // In a group of 2 elements, a reset of element 4 writes elements 2 and 3 first, in ascending
  // order, so that each change starts right at the end of the group. The filling stops at the
  // first element that has no default.
  for (i32 k = values_.getElementCount(group); k < element; ++k) {
    const f64* fallback = mainDefaultElement(k);
    if (fallback == nullptr)
      break;
    applyChange(makeChange(group, k, 1, false, this, mainLayout, fallback, &values_.getDataItems()), scope.get(),
                context);
  }

  // useFirstDefault redirects only where the value is read from; the change still goes to the
  // requested group and element.
  const i32 lookupGroup = useFirstDefault ? 0 : group;
  const i32 lookupElement = useFirstDefault ? 0 : element;
  if (d.hasLayout() && lookupGroup < d.getGroupCount() && d.getElementCount(lookupGroup) > lookupElement) {
    const f64* value = d.getGroupValues(lookupGroup) +
                       static_cast<std::size_t>(lookupElement) * static_cast<std::size_t>(d.getElementSize());
    // Layout, values and item table are taken from the same storage, since a text or raw value is
    // an id that means something only in its own table. The fallback below follows the same rule
    // with the main storage.
    applyChange(makeChange(group, element, 1, false, this, d.getLayout(), value, &d.getDataItems()), scope.get(),
                context);
    return;
  }
  const f64* fallback = mainDefaultElement(lookupElement);
  if (fallback == nullptr)
    return;
  applyChange(makeChange(group, element, 1, false, this, mainLayout, fallback, &values_.getDataItems()),
              scope.get(), context);
}

// Ordinary groups are filled from the defaults held in the live storage. The layout group stands
// for those defaults themselves, so it takes its values from the declaration instead. A negative
// group handles the whole parameter, element -1 a whole group.
void CAudioParam::loadDefault(i32 group, i32 element, bool resize, CAudioParamUpdateLock* lock,
                              const CAudioParamChangeContext& context) {
  CAudioParamScope scope(this, lock);
  if (info_ == nullptr)
    return;
  const CAudioParamLayout mainLayout = values_.getLayout();
  const i32 esize = values_.getElementSize();
  // getDefaultCount counts single values: 6 values of element size 2 are 3 elements. A size of 0,
  // before there is a layout, gives no elements instead of a division by zero.
  const i32 defaultElements = esize > 0 ? values_.getDefaultCount() / esize : 0;
  const f64* defaults = values_.getDefaults();
  const CAudioParamData* mainItems = &values_.getDataItems();
  const CAudioParamStorage& declared = info_->defaultValues();
  const CAudioParamLayout declaredLayout = info_->getLayout();
  constexpr i32 kLayout = CAudioParamChange::kLayoutGroup;

  if (group < 0) {
    // One group holding the defaults; all others emptied.
    const i32 groups = std::max(1, values_.getGroupCount());
    for (i32 g = 0; g < groups; ++g) {
      // Group 0 is written even when the parameter has no group yet, because at least one round is
      // made.
      const i32 count = g == 0 ? defaultElements : 0;
      applyChange(makeChange(g, 0, count, true, this, mainLayout, defaults, mainItems), scope.get(), context);
    }
    return;
  }
  if (element == -1) {
    // Only group 0 and the layout group have defaults to take; any other group is emptied.
    if (group == 0) {
      applyChange(makeChange(0, 0, defaultElements, true, this, mainLayout, defaults, mainItems), scope.get(),
                  context);
    } else if (group == kLayout) {
      applyChange(makeChange(kLayout, 0, declared.getElementCount(0), true, this, declaredLayout,
                             declared.getGroupValues(0), &declared.getDataItems()),
                  scope.get(), context);
    } else {
      applyChange(makeChange(group, 0, 0, true, this, mainLayout, nullptr, mainItems), scope.get(), context);
    }
    return;
  }
  if (group != kLayout) {
    // The first default element, whatever the element index.
    const f64* first = values_.getDefaultElement(0);
    if (first == nullptr)
      return;
    // The caller's resize flag counts only here; the other cases of this method send resizing
    // changes.
    applyChange(makeChange(group, element, 1, resize, this, mainLayout, first, mainItems), scope.get(), context);
    return;
  }
  // Element 0 of the layout group starts the default list afresh: the resizing change leaves one
  // element, and later calls with 1, 2 and so on append to it.
  if (element <= 0) {
    const f64* first = declaredElement(declared, 0);
    if (first == nullptr)
      return;
    applyChange(makeChange(kLayout, 0, 1, true, this, declaredLayout, first, &declared.getDataItems()), scope.get(),
                context);
    return;
  }

  // Group 9999, element 1 or more: one more default element.
  if (element != defaultElements) {
    logUnexpectedElement(false, element, defaultElements);
    return;
  }
  const f64* added = declaredElement(declared, element);
  // The old and the added values end up in one array under one layout, so two different layouts
  // cannot be joined.
  if (added == nullptr || mainLayout != declaredLayout)
    return;
  const std::size_t esz = static_cast<std::size_t>(esize);
  CSmallArray<f64> values;
  // The whole list is rebuilt and sent as one change. With 2 defaults of element size 3, room for
  // 9 values is made, the 6 old ones are copied, and the new element goes in at offset 6.
  values.setCount(static_cast<i32>((static_cast<std::size_t>(defaultElements) + 1) * esz));
  if (defaultElements > 0)
    std::memcpy(values.data(), defaults, sizeof(f64) * static_cast<std::size_t>(defaultElements) * esz);
  std::memcpy(values.data() + static_cast<std::size_t>(defaultElements) * esz, added, sizeof(f64) * esz);
  // Declared outside the branch because the change may point at this table until applyChange
  // returns.
  CAudioParamData items;
  const CAudioParamData* changeItems = mainItems;
  if (mainLayout.dataType != kAudioParamFloat) {
    items.assign(*mainItems); // the current default ids stay valid
    // The id in the declaration's table means nothing in the main one, so the item is cloned: with
    // 4 as the last main id, the new default gets id 5. The element index serves as value index
    // because non-float elements hold one value.
    values[defaultElements] = static_cast<f64>(
        items.copyItem(CAudioParamStorage::valueToId(added[0]), declared.getDataItems()));
    changeItems = &items;
  }
  applyChange(makeChange(kLayout, 0, defaultElements + 1, true, this, mainLayout, values.data(), changeItems),
              scope.get(), context);
}

//==== saved form

void CAudioParam::save(CByteBuffer& bytes, CAudioParamUpdateLock* lock, i32 group) {
  CAudioParamScope scope(this, lock);
  CWriteSeqBuffer buffer;
  // The name is written even when it is empty, because load expects a string in front of the
  // storage's data.
  CError* error = buffer.writeString(info_ != nullptr ? info_->getFullName() : emptyString);
  if (error == nullptr)
    error = values_.save(buffer, group);
  // Errors end here: the caller gets no result, only a log line, and bytes receives what the
  // buffer holds.
  if (error != nullptr) {
    logAndDestroyError(error);
  }
  buffer.getBytes(bytes);
}

CError* CAudioParam::load(const CByteBuffer& bytes, CAudioParamUpdateLock* lock, bool toDefaults,
                          const CAudioParamChangeContext& context, i32 group, i32 element, bool resize) {
  CAudioParamScope scope(this, lock);
  // The reader takes a signed length, so larger blocks are capped at the highest i32 value.
  const u32 size = std::min<u32>(bytes.size(), static_cast<u32>(std::numeric_limits<i32>::max()));
  CMemoryReader reader(bytes.data(), static_cast<i32>(size));

  // The declaration's name travels with the data but decides nothing.
  CString savedName;
  // The name must still be read, since that moves the reader on to the storage's data set.
  if (CError* error = reader.readString(savedName))
    return KEL_TRACE_CTX(error, getName());

  // Only the defaults storage is replaced, and no change is sent; the new values show up in the
  // live parameter at a later reset.
  if (toDefaults) {
    // The storage's load is all or nothing.
    if (CError* error = defaults_.load(reader))
      return KEL_TRACE_CTX(error, getName());
    if (info_ != nullptr)
      defaults_.clampToRanges(*info_);
    return nullptr;
  }

  // Everything is read into a temporary storage first: a damaged data set
  // leaves the live values, the undo record and the audio side untouched.
  CAudioParamStorage loaded;
  // A whole parameter (-1) is read in the live layout; a single group is read in the declaration's
  // layout where there is one.
  const CAudioParamLayout layout =
      group == -1 || info_ == nullptr ? values_.getLayout() : info_->getLayout();
  // Without a layout the load refuses the data set.
  if ((group != -1 || values_.hasLayout()) && CAudioParamStorage::isValidLayout(layout))
    loaded.setLayout(layout);
  if (CError* error = loaded.load(reader))
    return KEL_TRACE_CTX(error, getName());
  if (info_ != nullptr)
    loaded.clampToRanges(*info_);

  if (group == -1)
    loadWholeParam(loaded, scope.get(), context);
  else
    applyLoadedGroup(loaded, scope.get(), context, group, element, resize);
  return nullptr;
}

// Works in three steps: record the old state, replace all groups in the storage, then announce
// them. Since delivery comes last, a receiver told about group 0 already finds the other groups in
// their final state.
void CAudioParam::loadWholeParam(CAudioParamStorage& loaded, CAudioParamUpdateLock* lock,
                                 const CAudioParamChangeContext& context) {
  CAudioParamUndoData* undo = context.undoData;
  const CString& name = getName();
  const i32 oldGroups = values_.getGroupCount();
  const i32 newGroups = loaded.getGroupCount();
  const CAudioParamLayout layout = values_.getLayout();

  // The flag is true for groups that do not exist at that moment. Going from 2 groups to 4, groups
  // 0 and 1 are recorded as they are and groups 2 and 3 as absent, so that undo can tell a new
  // group from an empty one.
  if (undo != nullptr) {
    for (i32 g = 0; g < oldGroups; ++g)
      undo->recordBefore(name, g, values_, false);
    for (i32 g = oldGroups; g < newGroups; ++g)
      undo->recordBefore(name, g, values_, true);
  }

  // The loaded groups replace the live ones (items copied in under new ids).
  for (i32 g = 0; g < newGroups; ++g)
    values_.applyChange(makeChange(g, 0, loaded.getElementCount(g), true, this, layout, loaded.getGroupValues(g),
                                   &loaded.getDataItems()));
  // Cuts off old groups beyond the loaded ones, which the loop above did not touch.
  values_.setGroupCount(newGroups);

  if (undo != nullptr) {
    // Taken only after the replacement, and mirrored: groups that were cut off are now the absent
    // ones.
    for (i32 g = 0; g < newGroups; ++g)
      undo->recordAfter(name, g, values_, false);
    for (i32 g = newGroups; g < oldGroups; ++g)
      undo->recordAfter(name, g, values_, true);
  }

  // Already stored: queue, selector, listeners and filters only.
  for (i32 g = 0; g < newGroups; ++g) {
    const i32 count = values_.getElementCount(g);
    // The values and items come from the live storage, not from the loaded one, because the copied
    // items have new ids there.
    deliverChange(makeChange(g, 0, count, true, this, layout, values_.getGroupValues(g), &values_.getDataItems()),
                  lock, context, true);
  }
  // Groups that are gone are announced as emptied, so that receivers drop what they held for them.
  for (i32 g = newGroups; g < oldGroups; ++g)
    deliverChange(makeChange(g, 0, 0, true, this, layout, nullptr, &values_.getDataItems()), lock, context, false);
}

// Follows the cases of loadDefault with loaded values in place of defaults. The values are read
// from group 0 of the loaded storage, whatever the target group is.
void CAudioParam::applyLoadedGroup(CAudioParamStorage& loaded, CAudioParamUpdateLock* lock,
                                   const CAudioParamChangeContext& context, i32 group, i32 element, bool resize) {
  constexpr i32 kLayout = CAudioParamChange::kLayoutGroup;
  const i32 loadedCount = loaded.getGroupCount() > 0 ? loaded.getElementCount(0) : 0;
  // Data without a layout or without elements is treated like a parameter that the preset lacks.
  if (!loaded.hasLayout() || loadedCount < 1) {
    loadDefault(group, element, resize, lock, context);
    return;
  }
  const CAudioParamLayout layout = loaded.getLayout();
  const f64* values = loaded.getGroupValues(0);
  const CAudioParamData* items = &loaded.getDataItems();

  if (element == -1) {
    applyChange(makeChange(group, 0, loadedCount, true, this, layout, values, items), lock, context);
    return;
  }
  if (group != kLayout) {
    // Only the first loaded element is used, even if the data holds more.
    applyChange(makeChange(group, element, 1, resize, this, layout, values, items), lock, context);
    return;
  }
  if (element <= 0) {
    applyChange(makeChange(kLayout, 0, 1, true, this, layout, values, items), lock, context);
    return;
  }

  // Group 9999, element 1 or more: the loaded element becomes one more default.
  const i32 esize = values_.getElementSize();
  const i32 defaultElements = esize > 0 ? values_.getDefaultCount() / esize : 0;
  if (element != defaultElements) {
    logUnexpectedElement(true, element, defaultElements);
    return;
  }
  // The kept defaults and the loaded element share one array below, so their layouts must agree;
  // otherwise nothing changes.
  if (values_.getLayout() != layout)
    return;
  const std::size_t esz = static_cast<std::size_t>(esize);
  CSmallArray<f64> combined;
  combined.setCount(static_cast<i32>((static_cast<std::size_t>(defaultElements) + 1) * esz));
  if (defaultElements > 0)
    std::memcpy(combined.data(), values_.getDefaults(), sizeof(f64) * static_cast<std::size_t>(defaultElements) * esz);
  std::memcpy(combined.data() + static_cast<std::size_t>(defaultElements) * esz, values, sizeof(f64) * esz);
  if (layout.dataType != kAudioParamFloat) {
    // The kept default ids are ids of the main table; they join the loaded
    // table under new ids.
    CAudioParamData& table = loaded.getDataItems();
    // Here the kept items move into the loaded table, the reverse of loadDefault. Kept ids 3 and 7
    // become 2 and 3 when the loaded table's last id is 1, while the loaded element keeps its id.
    // The clones are reached through items, which points at this same table.
    for (i32 k = 0; k < defaultElements; ++k)
      combined[k] = static_cast<f64>(
          table.copyItem(CAudioParamStorage::valueToId(combined[k]), values_.getDataItems()));
  }
  applyChange(makeChange(kLayout, 0, defaultElements + 1, true, this, layout, combined.data(), items), lock,
              context);
}

} // namespace kel
