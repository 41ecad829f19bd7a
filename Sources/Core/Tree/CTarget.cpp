#include "Core/Tree/CTarget.h"

#include "Core/CError.h"
#include "Core/CLog.h"

#include <cstdio>

namespace kel {

namespace {

// The owner follows the target's view area only for this exact name: same
// characters, same length, whatever the width of either string (a zero
// character inside does not end the comparison as it would in CString::equals).
bool isViewAreaUpdateName(const CString& name) {
  static const char kName[] = "view-area-update";
  constexpr i32 kLength = static_cast<i32>(sizeof(kName) - 1);
  if (name.length() != kLength)
    return false;
  for (i32 i = 0; i < kLength; ++i) {
    if (name.charAt(i) != static_cast<u8>(kName[i]))
      return false;
  }
  return true;
}

// Exactly the same characters (CString::equals may stop at a zero character
// when the widths differ).
bool isSamePath(const CString& a, const CString& b) noexcept {
  if (a.length() != b.length())
    return false;
  if (!a.isWide() && !b.isWide())
    return CString::equals(a, b);
  for (i32 i = 0; i < a.length(); ++i) {
    if (a.charAt(i) != b.charAt(i))
      return false;
  }
  return true;
}

// Diagnostic lines are built in 1024 bytes (longer text is cut to 1023) with
// 32-bit text narrowed to the low byte of each character.
void logNotFound(const CString& path, const CString& attrName) {
  char line[1024];
  std::snprintf(line, sizeof(line), "Target object not found: %s (attr: %s)",
                narrowChars(CString::narrowCopy(path)), narrowChars(CString::narrowCopy(attrName)));
  logMessage(line, true);
}

void logOwner(const CObject& owner) {
  char line[1024];
  std::snprintf(line, sizeof(line), "Owner: %s", narrowChars(CString::narrowCopy(owner.getFullName())));
  logMessage(line, true);
}

void logObjectName(const CString& path) {
  char line[1024];
  std::snprintf(line, sizeof(line), "ObjectName: %s", narrowChars(CString::narrowCopy(path)));
  logMessage(line, true);
}

} // namespace

CTargetBase::~CTargetBase() {
  unbind();
}

//==== binding

void CTargetBase::bindWithoutNotify(CObject* owner, const CString& defaultPath, const CString& changeEvent,
                                    CObject* listener, const CString& attrName) {
  // Copies first: an argument may be one of this reference's own strings.
  const CString newDefaultPath(defaultPath);
  const CString newChangeEvent(changeEvent);
  const CString newAttrName(attrName);
  CObject* const previousOwner = owner_;

  attrName_ = newAttrName;
  changeEvent_ = newChangeEvent;
  listener_ = listener != nullptr ? listener : owner;
  required_ = 0;
  target_ = nullptr;
  targetSerial_ = 0;
  defaultPath_ = newDefaultPath;
  owner_ = owner;
  pathAttr_ = nullptr;
  pathAttrMissingAt_ = -1;
  lookedUpGeneration_ = 0;

  const CString path = getPath();
  owner_->makeFullPath(fullPath_, path);

  // The subscriptions of the previous binding belong to the object that made
  // them: when the reference moves to another owner, that owner drops them,
  // so the old owner does not go on hearing the old target.
  CObject* const unsubscriber = previousOwner != nullptr ? previousOwner : owner_;
  CString previousFullPath;
  if (!boundPath_.isEmpty())
    unsubscriber->makeFullPath(previousFullPath, boundPath_);
  for (auto* node = events_.first(); node != nullptr; node = events_.next(node)) {
    if (!boundPath_.isEmpty())
      unsubscriber->unlistenObject(previousFullPath, node->key);
    if (!path.isEmpty())
      owner_->listenObject(fullPath_, node->key, node->value);
  }
  boundPath_ = path;
}

void CTargetBase::listen(const CString& eventName, const CString& handlerName) {
  const CString event(eventName);
  const CString handler(handlerName);
  events_.findOrInsert(event)->value = handler;
  const CString path = getPath();
  if (!path.isEmpty() && owner_ != nullptr) {
    owner_->makeFullPath(fullPath_, path);
    owner_->listenObject(fullPath_, event, handler);
  }
  if (isViewAreaUpdateName(event))
    viewAreaUpdate_ = 1;
}

void CTargetBase::unbind() {
  if (!fullPath_.isEmpty() && owner_ != nullptr) {
    for (auto* node = events_.first(); node != nullptr; node = events_.next(node))
      owner_->unlistenObject(fullPath_, node->key);
  }
  fullPath_.clear();
  attrName_.clear();
  changeEvent_.clear();
  listener_ = nullptr;
  required_ = 0;
  target_ = nullptr;
  targetSerial_ = 0;
  events_.clear();
  viewAreaUpdate_ = 0;
  defaultPath_.clear();
  owner_ = nullptr;
  pathAttr_ = nullptr;
  pathAttrMissingAt_ = -1;
  lookedUpGeneration_ = 0;
  lookedUpObject_ = nullptr;
}

//==== path

CString CTargetBase::getPath() const {
  return CString(pathText());
}

const CString& CTargetBase::pathText() const noexcept {
  if (owner_ == nullptr || attrName_.isEmpty())
    return defaultPath_;
  // An object never drops an attribute it holds, so once found the stored
  // value is kept and only its text is read again: a store changes the text,
  // not the place. For the same reason a missing attribute can only have come
  // when the owner's count of attributes has grown.
  if (pathAttr_ == nullptr) {
    const i32 count = owner_->getAttrMap().count();
    if (count == pathAttrMissingAt_)
      return emptyString;
    pathAttr_ = owner_->findAttr(attrName_);
    if (pathAttr_ == nullptr) {
      pathAttrMissingAt_ = count;
      return emptyString;
    }
  }
  return pathAttr_->getText();
}

//==== resolution

bool CTargetBase::lookUp(CObject*& found) const {
  found = nullptr;
  if (owner_ == nullptr) {
    if (required_ != 0)
      logNotFound(getPath(), attrName_);
    return false;
  }
  const CString& path = pathText();
  const u64 generation = CObject::getNamesGeneration();
  if (generation == lookedUpGeneration_ && isSamePath(path, lookedUpPath_)) {
    found = lookedUpObject_;
    return true;
  }
  if (!path.isEmpty())
    found = owner_->findObject(path);
  // Read before the walk: a walk changes no names.
  lookedUpPath_.assign(path);
  lookedUpGeneration_ = generation;
  lookedUpObject_ = found;
  return true;
}

void CTargetBase::runChangeEvent() {
  if (changeEvent_.isEmpty() || listener_ == nullptr)
    return;
  // A copy: the handler may bind this reference anew.
  const CString event(changeEvent_);
  logAndDestroyError(listener_->runEvent(event));
}

void CTargetBase::requestViewAreaUpdates(CObject* object) {
  const CString request("request-view-area-updates");
  logAndDestroyError(object->runEvent(request));
}

void CTargetBase::reportIfMissing() const {
  if (required_ == 0 || target_ != nullptr)
    return;
  logNotFound(getPath(), attrName_);
  if (owner_ != nullptr)
    logOwner(*owner_);
}

void CTargetBase::reportNullUse() const {
  logMessage("NULL pointer usage detected!", true);
  if (owner_ != nullptr)
    logOwner(*owner_);
  logObjectName(getPath());
}

} // namespace kel
