#pragma once
// CStringList: an owned, ordered list of framework strings.
//
// Each string is its own memory-pool block holding one CString; the list keeps
// the pointers in a CPtrArray (8 inline, then a pool block) and grows it by
// c + c*10/16 + 1 like every framework array. Destroying or clearing the list
// destroys the strings from the last to the first.
//
// Call sequence: add / addNew / setCount, read and edit through operator[],
// removeAt / clear. Pointers returned by add and addNew stay valid until that
// string is removed (growing the list moves only the pointer storage).
// Threads: no locking; one thread at a time, or shared read-only.

#include "Core/CSmallArray.h"
#include "Core/CString.h"
#include "Core/KelTypes.h"

namespace kel {

class CStringList {
public:
  CStringList() noexcept = default;
  ~CStringList();

  // The copy's capacity is the source's count (inline up to 8 strings).
  CStringList(const CStringList& other);
  CStringList& operator=(const CStringList& other);
  CStringList(CStringList&& other) noexcept = default;
  CStringList& operator=(CStringList&& other) noexcept;

  //==== size and storage
  i32 count() const noexcept { return items_.count(); }
  u32 capacity() const noexcept { return items_.capacity(); }
  bool isInline() const noexcept { return items_.isInline(); }
  // Capacity of the pointer storage, kept contents (see CSmallArray::setCapacity);
  // strings beyond n are destroyed.
  void setCapacity(u32 n);

  //==== strings
  CString& operator[](i32 i) noexcept { return *items_[i]; }
  const CString& operator[](i32 i) const noexcept { return *items_[i]; }
  // The string pointers in order (for range-for and sorting by pointer).
  CString* const* begin() const noexcept { return items_.begin(); }
  CString* const* end() const noexcept { return items_.end(); }

  //==== editing
  // Appends a copy of s (which may be a string of this list) and returns it.
  CString* add(const CString& s);
  // Appends an 8-bit string made from a C string and returns it.
  CString* add(const char* text);
  // Appends an empty 8-bit string and returns it for filling.
  CString* addNew();
  // Destroys the string at index i (0...count - 1; other values do nothing).
  void removeAt(i32 i);
  // Destroys every string, last first; capacity and storage stay.
  void clear();
  // Grows with empty strings or destroys the strings beyond n.
  void setCount(i32 n);

private:
  CString* append(CString* s);
  void destroyFrom(i32 n);

  CPtrArray<CString> items_;
};

} // namespace kel
