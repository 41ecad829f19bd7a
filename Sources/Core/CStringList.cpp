/*
 * Creates, copies and destroys the pool-held strings behind a list of pointers. Adding builds a
 * string with newPoolString and appends its pointer, while removal runs deletePoolString before
 * the pointer is dropped. Clearing, shrinking and destruction share destroyFrom, which works from
 * the last string back to a given index.
 */
#include "Core/CStringList.h"

#include "Core/CMemPool.h"

#include <new>
#include <utility>

namespace kel {

namespace {

template <class... Args>
CString* newPoolString(Args&&... args) {
  return new (memPoolAlloc(sizeof(CString))) CString(std::forward<Args>(args)...);
}

void deletePoolString(CString* s) {
  s->~CString();
  memPoolFree(s);
}

} // namespace

CStringList::~CStringList() { destroyFrom(0); }

CStringList::CStringList(const CStringList& other) {
  if (other.count() == 0)
    return;
  items_.setCapacity(static_cast<u32>(other.count()));
  for (const CString* s : other.items_)
    items_.add(newPoolString(*s));
}

CStringList& CStringList::operator=(const CStringList& other) {
  // Without this test, self-assignment would destroy the source strings in clear() before copying
  // them.
  if (this == &other)
    return *this;
  clear();
  if (capacity() < static_cast<u32>(other.count()))
    items_.setCapacity(static_cast<u32>(other.count()));
  for (const CString* s : other.items_)
    items_.add(newPoolString(*s));
  return *this;
}

CStringList& CStringList::operator=(CStringList&& other) noexcept {
  if (this != &other) {
    // The strings must go before the move replaces the pointers, the only record of where they
    // are.
    destroyFrom(0);
    items_ = std::move(other.items_);
  }
  return *this;
}

void CStringList::setCapacity(u32 n) {
  // Strings cut off by a smaller capacity are destroyed while their pointers are still there: with
  // five strings and n = 3, index 4 goes, then 3.
  destroyFrom(static_cast<i32>(n < static_cast<u32>(count()) ? n : static_cast<u32>(count())));
  items_.setCapacity(n);
}

CString* CStringList::append(CString* s) { return items_.add(s); }

CString* CStringList::add(const CString& s) { return append(newPoolString(s)); }

CString* CStringList::add(const char* text) { return append(newPoolString(text)); }

CString* CStringList::addNew() { return append(newPoolString()); }

void CStringList::removeAt(i32 i) {
  if (i < 0 || i >= count())
    return;
  deletePoolString(items_[i]);
  items_.removeAt(i);
}

void CStringList::clear() { destroyFrom(0); }

void CStringList::setCount(i32 n) {
  if (n < 0)
    n = 0;
  destroyFrom(n);
  while (count() < n)
    addNew();
}

void CStringList::destroyFrom(i32 n) {
  for (i32 i = count(); i-- > n;)
    deletePoolString(items_[i]);
  if (n < count())
    items_.setCount(n);
}

} // namespace kel
