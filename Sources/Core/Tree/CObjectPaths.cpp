// CObject: names, object paths and lookup, run-time template search.

#include "Core/Tree/CObject.h"

#include "Core/Tree/detail/CObjectDetail.h"

namespace kel {

namespace {

// The character count of 'shared::', used both as the bound of the comparison and as the position
// where the elements begin.
constexpr i32 kSharedPrefixLength = 8;

bool startsWithShared(const CString& path) {
  static const CString kShared("shared::");
  // Keeps charAt below within the path.
  if (path.length() < kSharedPrefixLength)
    return false;
  for (i32 i = 0; i < kSharedPrefixLength; ++i) {
    if (path.charAt(i) != kShared.charAt(i))
      return false;
  }
  return true;
}

// "owner.rest", or rest alone when the owner's full name is empty.
CString joinFullName(const CString& ownerName, const CString& rest) {
  // Avoids a leading dot: 'a' and 'x' give 'a.x', but an empty owner name and 'x' give 'x'.
  if (ownerName.isEmpty())
    return rest;
  CString result(ownerName);
  result.appendChar('.');
  result.append(rest);
  return result;
}

// The object a non-empty path starts from, with pos set where its elements
// begin: self for a relative path ('.' or '^' first), the shared root after
// "shared::" (null while there is none), else self's tree root, after a
// leading '/'.
CObject* pathStart(CObject* self, const CString& path, i32& pos) {
  // Reads the first character, so callers must have ruled out an empty path.
  const u32 first = path.charAt(0);
  if (first == '.' || first == '^') {
    pos = 0;
    return self;
  }
  if (startsWithShared(path)) {
    pos = kSharedPrefixLength;
    return CObject::getSharedTreeRoot();
  }
  pos = first == '/' ? 1 : 0;
  return self->getTreeRoot();
}

} // namespace

CString CObject::getName() const {
  const CString& fullName = getFullName();
  // The name is what follows the last dot, instance number included: 'a.b#2' gives 'b#2'. Without
  // a dot the full name is the name.
  const i32 dot = detail::lastIndexOfChar(fullName, '.');
  return dot < 0 ? fullName : fullName.mid(dot + 1);
}

CObject* CObject::findObject(const CString& path) {
  const i32 length = path.length();
  if (length == 0)
    return nullptr;

  i32 pos = 0;
  CObject* current = pathStart(this, path, pos);
  if (current == nullptr)
    return nullptr;

  i32 elementStart = pos;
  // The loop runs one step past the end so that the last element is closed like the others. From
  // 'a.c', the path '^.b' goes to the owner 'a' at 0, skips the empty element at 1, and looks up
  // 'b' in 'a' at 3.
  for (i32 i = pos; i <= length; ++i) {
    const u32 c = i < length ? path.charAt(i) : 0;
    if (i < length && c == '^') {
      current = current->owner_;
      if (i == length - 1 || current == nullptr)
        return current;
      elementStart = i + 1;
    } else if (i == length || c == '.') {
      // Empty elements are skipped, so '.' alone leads to the starting object and 'a..b' equals
      // 'a.b'.
      if (i > elementStart) {
        current = current->parsePathElement(path.mid(elementStart, i - elementStart));
        if (current == nullptr)
          return nullptr;
      }
      if (i == length)
        return current;
      elementStart = i + 1;
    }
  }
  return current;
}

CObject* CObject::parsePathElement(const CString& element) const {
  // Children sharing a base name are kept by instance number. With instances 1, 3 and 7 of 'b',
  // 'b' gives 1, 'b#' gives 7, 'b#3' gives 3, and 'b#4' gives null.
  const i32 hash = detail::indexOfChar(element, '#', 0);
  const CString base = hash < 0 ? element : element.mid(0, hash);
  auto* entry = childNames_.find(base);
  if (entry == nullptr || entry->value.isEmpty())
    return nullptr;
  const CTreeMap<i32, CObject*>& instances = entry->value;
  if (hash < 0)
    return instances.first()->value;
  if (hash == element.length() - 1) {
    auto* last = instances.root();
    // The rightmost node has the highest number. root() is not null here, because an empty map was
    // turned away above.
    while (last->right != nullptr)
      last = last->right;
    return last->value;
  }
  bool ok = false;
  const i32 number = element.mid(hash + 1).parseInt(0, &ok);
  if (!ok)
    return nullptr;
  auto* instance = instances.find(number);
  return instance != nullptr ? instance->value : nullptr;
}

void CObject::makeFullPath(CString& out, const CString& path) {
  // out is cleared before path is read, so the two must not be the same string. It stays empty on
  // the early returns that find no object.
  out.assign(emptyString);
  const i32 length = path.length();
  if (length == 0)
    return;

  i32 pos = 0;
  CObject* current = pathStart(this, path, pos);
  if (current == nullptr)
    return;

  i32 elementStart = pos;
  for (i32 i = pos; i < length; ++i) {
    const u32 c = path.charAt(i);
    if (c == '/') {
      current = getTreeRoot();
      elementStart = i + 1;
    } else if (c == '^') {
      current = current->owner_;
      if (current == nullptr)
        return;
      if (i == length - 1) {
        out.assign(current->getFullName());
        return;
      }
      elementStart = i + 1;
    } else if (c == '.') {
      if (i == elementStart) {
        if (i == length - 1) {
          out.assign(current->getFullName());
          return;
        }
        elementStart = i + 1;
        continue;
      }
      CObject* child = current->parsePathElement(path.mid(elementStart, i - elementStart));
      // The rest of the path is appended as written, without resolving it: from 'a', '.x.y' with
      // no child 'x' gives 'a.x.y'.
      if (child == nullptr) {
        // Not there (yet): the name it would have.
        out = joinFullName(current->getFullName(), path.mid(elementStart));
        return;
      }
      current = child;
      elementStart = i + 1;
    }
  }

  if (elementStart >= length)
    return; // ends with a '.' after a found element, or with a '/'
  const CString element = path.mid(elementStart);
  // An existing child gives its own full name, so a form such as 'b#' turns into the name of the
  // instance it selects.
  if (CObject* child = current->parsePathElement(element))
    out.assign(child->getFullName());
  else
    out = joinFullName(current->getFullName(), element);
}

CString CObject::makeFullPath(const CString& path) {
  CString out;
  makeFullPath(out, path);
  return out;
}

void CObject::getFullNameAt(const CString& path, CString& out) {
  CObject* object = findObject(path);
  // Unlike makeFullPath, a path that leads to no object gives an empty string here, not the name
  // it would have.
  out.assign(object != nullptr ? object->getFullName() : emptyString);
}

bool CObject::isDescendantOf(const CString& path) const {
  if (path.isEmpty())
    return true;
  const CString& fullName = getFullName();
  const i32 n = path.length();
  // The dot right after the prefix keeps siblings apart: for 'a.b', n is 3, so 'a.b.c' passes this
  // test while 'a.bc' fails it. The length test also rules out the object itself.
  if (fullName.length() <= n || fullName.charAt(n) != '.')
    return false;
  for (i32 i = 0; i < n; ++i) {
    if (fullName.charAt(i) != path.charAt(i))
      return false;
  }
  return true;
}

bool CObject::isWithin(const CString& path) const {
  if (path.isEmpty() || CString::equals(path, getFullName()))
    return true;
  return isDescendantOf(path);
}

CObject* CObject::findRuntimeTemplate(const CString& name) const {
  // The nearest owner wins, so a template set lower in the tree hides one of the same name above
  // it. The shared root is asked last.
  for (const CObject* o = this; o != nullptr; o = o->owner_) {
    if (CObject* const* holder = o->runtimeTemplates_.lookup(name))
      return *holder;
  }
  if (const CObject* shared = getSharedTreeRoot()) {
    if (CObject* const* holder = shared->runtimeTemplates_.lookup(name))
      return *holder;
  }
  return nullptr;
}

bool CObject::hasRuntimeTemplate(const CString& name) const {
  return findRuntimeTemplate(name) != nullptr;
}

void CObject::setRuntimeTemplate(const CString& name, CObject* holder) {
  // Setting a name again replaces its holder. A null holder still ends the search at this object,
  // and hasRuntimeTemplate then answers false.
  runtimeTemplates_.findOrInsert(name)->value = holder;
}

} // namespace kel
