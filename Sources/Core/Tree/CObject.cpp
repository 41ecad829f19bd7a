// CObject: the node itself: registration, placing and naming children, the
// initialisation stages, removal, release and destruction. Attributes are in
// CObjectAttributes.cpp, paths and lookup in CObjectPaths.cpp.

#include "Core/Tree/CObject.h"

#include "Core/CLog.h"
#include "Core/Tree/detail/CObjectDetail.h"

#include <atomic>
#include <cstdio>

namespace kel {

namespace {

CObject* sharedTreeRoot = nullptr;

// Counts the changes that can make a path lead elsewhere. Trees are built on
// several threads (user interface, worker pool), each its own.
std::atomic<u64> namesGeneration{1};

void noteNamesChanged() noexcept {
  namesGeneration.fetch_add(1, std::memory_order_relaxed);
}

// Forwards "release-child-bridged" to the virtual handler.
CError* forwardReleaseChildBridged(CObject* object, CAttrMap* record) {
  if (CError* error = object->onReleaseChildBridged(record))
    return KEL_TRACE(error);
  return nullptr;
}

bool isSilentTag(const CString& tag) {
  static const CString kTemplate("template");
  static const CString kContent("content");
  return CString::equals(tag, kTemplate) || CString::equals(tag, kContent);
}

} // namespace

const CCreatorEntry kObjectCreatorTable[] = {
    {"core:object", &CObject::create, &CObject::registerClassInfo},
    {"ui:param-data", &CObject::create, &CObject::registerClassInfo},
    {"ui:state-data", &CObject::create, &CObject::registerClassInfo},
    {"ui:textview-p", &CObject::create, &CObject::registerClassInfo},
    {"", nullptr, nullptr},
};

//==== creator registry

CObject* CObject::create() {
  return new CObject();
}

void CObject::registerClassInfo(CObjectClassInfo* info) {
  CEventHandler handler;
  handler.handlerWithData = &forwardReleaseChildBridged;
  handler.kind = 1;
  info->addEventHandler(CString("release-child-bridged"), handler);
}

//==== shared tree

CObject* CObject::getSharedTreeRoot() noexcept {
  return sharedTreeRoot;
}

void CObject::setSharedTreeRoot(CObject* root) noexcept {
  sharedTreeRoot = root;
  noteNamesChanged();
}

u64 CObject::getNamesGeneration() noexcept {
  return namesGeneration.load(std::memory_order_relaxed);
}

//==== building

void CObject::makeTreeRoot(CEventListenerRegistry* registry) {
  owner_ = nullptr;
  treeRoot_ = this;
  creationAttrs_ = nullptr;
  templateObject_ = nullptr;
  CObjectClassInfo& base = CCreatorRegistry::baseClassInfo();
  classAttrHandlers_ = &base.attrHandlers();
  classEventHandlers_ = &base.eventHandlers();
  queuedAttrs_ = nullptr;
  listenerRegistry_ = registry;
  listenerId_ = takeListenerId(registry);
  noteNamesChanged();
}

CError* CObject::addChild(CObject** out, const CString& tag, const CString& name, bool useTemplates) {
  if (readOnly_ != 0)
    return KEL_ERROR_CTX(getFullName(),
                         "@kelstr_CObject_addChild_ReadOnly Error adding child to read-only object.");

  CObject* holder = useTemplates ? findRuntimeTemplate(tag) : nullptr;
  const CString* baseTag = holder != nullptr ? holder->templateBaseTag() : nullptr;
  if (baseTag == nullptr)
    holder = nullptr; // a holder without a record has no base tag to make an object from
  const CString effectiveTag(baseTag != nullptr ? *baseTag : tag);

  CObject* child = nullptr;
  if (const CCreatorRecord* creator = CCreatorRegistry::find(effectiveTag)) {
    child = creator->create();
    if (child == nullptr)
      return KEL_ERROR_CTX(getFullName(),
                           "@kelstr_CObject_addChild_CreateFailed Unable to create object of tag '%1'.",
                           effectiveTag);
    child->classAttrHandlers_ = &creator->classInfo->attrHandlers();
    child->classEventHandlers_ = &creator->classInfo->eventHandlers();
  } else {
    child = new CObject();
    CObjectClassInfo& base = CCreatorRegistry::baseClassInfo();
    child->classAttrHandlers_ = &base.attrHandlers();
    child->classEventHandlers_ = &base.eventHandlers();
    if (!isSilentTag(effectiveTag)) {
      char line[1024];
      std::snprintf(line, sizeof(line), "Creating CObject '%s' (tag '%s')", narrowChars(CString::narrowCopy(name)),
                    narrowChars(CString::narrowCopy(effectiveTag)));
      logWithFullName(line);
    }
  }
  child->queuedAttrs_ = nullptr;

  child->owner_ = this;
  child->listenerRegistry_ = listenerRegistry_;
  child->treeRoot_ = getTreeRoot();
  child->listenerId_ = takeListenerId(listenerRegistry_);
  child->tag_ = effectiveTag;
  child->templateObject_ = holder;
  child->creationAttrs_ = nullptr;
  if (out != nullptr)
    *out = child;

  // Stored directly: naming is no attribute change, so no handler or listener runs.
  child->attributes_.findOrInsert(CString("full-name"))->value.setFromText(nameChild(child, name));
  children_.add(child);

  if (CError* error = onChildAdded(child))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CString CObject::nameChild(CObject* child, const CString& requested) {
  detail::CChildNameParts parts = detail::splitChildName(requested);
  CTreeMap<i32, CObject*>& numbers = childNames_.findOrInsert(parts.base)->value;
  if (numbers.find(parts.number) != nullptr) {
    auto* last = numbers.root();
    while (last->right != nullptr)
      last = last->right;
    if (last->key < 0x7FFFFFFF) {
      parts.number = last->key + 1;
    } else {
      // No number above the largest: take the lowest free one from 0 up.
      i32 n = 0;
      while (numbers.find(n) != nullptr)
        ++n;
      parts.number = n;
    }
  }
  numbers.findOrInsert(parts.number)->value = child;
  noteNamesChanged();

  CString name(parts.base);
  if (parts.number != 0) {
    name.appendChar('#');
    name.append(CString::fromInt(parts.number));
  }
  const CString& ownerName = getFullName();
  if (ownerName.isEmpty())
    return name;
  CString full(ownerName);
  full.appendChar('.');
  full.append(name);
  return full;
}

//==== initialisation stages

CError* CObject::init() {
  if (templateObject_ != nullptr) {
    if (CError* error = loadTemplateAttributes())
      return KEL_TRACE_CTX(error, getFullName());
  }
  if (creationAttrs_ != nullptr) {
    if (CError* error = applyTemplate(*creationAttrs_, false))
      return KEL_TRACE_CTX(error, getFullName());
  }
  lifeState_ = 1;
  return nullptr;
}

CError* CObject::initAttrs() {
  if (CError* error = applyQueuedAttrs())
    return KEL_TRACE_CTX(error, getFullName());
  lifeState_ = 2;
  if (templateObject_ != nullptr) {
    if (CError* error = loadTemplateChildren())
      return KEL_TRACE_CTX(error, getFullName());
  }
  return nullptr;
}

CError* CObject::initChilds() {
  // Trees completed before the shared tree exists are frozen; the shared root
  // is registered before its own document loads, so real trees stay writable.
  readOnly_ = getSharedTreeRoot() == nullptr ? 1 : 0;
  lifeState_ = 3;
  return nullptr;
}

CError* CObject::onChildAdded(CObject*) {
  return nullptr;
}

//==== removal and release

CError* CObject::removeChild(CObject* child) {
  i32 index = -1;
  for (i32 i = 0; i < children_.count(); ++i) {
    if (children_[i] == child) {
      index = i;
      break;
    }
  }
  if (index < 0)
    return nullptr; // not ours: its name may belong to another child
  children_.removeAt(index);
  noteNamesChanged();

  const CString name = child->getName();
  const detail::CChildNameParts parts = detail::splitChildName(name);
  if (auto* entry = childNames_.find(parts.base)) {
    auto* instance = entry->value.find(parts.number);
    if (instance != nullptr && instance->value == child)
      entry->value.remove(parts.number);
    if (entry->value.isEmpty())
      childNames_.remove(parts.base);
  }
  if (child->templateRecord_ != nullptr) {
    auto* entry = runtimeTemplates_.find(name);
    if (entry != nullptr && entry->value == child)
      runtimeTemplates_.remove(name);
  }
  return nullptr;
}

void CObject::onRelease() {
  dropListenings();
  for (auto* n = listenedObjects_.first(); n != nullptr; n = CTreeMap<CObject*, i32>::next(n))
    n->key->attrListeners_.remove(this);
  for (auto* n = attrListeners_.first(); n != nullptr;
       n = CTreeMap<CObject*, CTreeMap<CString, CString>>::next(n))
    n->key->listenedObjects_.remove(this);
  listenedObjects_.clear();
  attrListeners_.clear();
}

void CObject::detachFromOwner() {
  if (owner_ == nullptr)
    return;
  if (CError* error = owner_->removeChild(this)) {
    logAndDestroyError(error);
  }
}

void CObject::releaseObject() {
  onRelease();
  // A copy: each child takes itself out of children_ as it detaches.
  const CPtrArray<CObject> children(children_);
  for (i32 i = children.count(); i-- > 0;)
    children[i]->releaseObject();
  detachFromOwner();
  delete this;
}

u64 CObject::takeSerial() noexcept {
  // Objects are made on several threads (user interface, worker pool); 64
  // bits do not wrap in the life of a process.
  static std::atomic<u64> counter{0};
  return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

CObject::~CObject() {
  // Paths that went through this object lead nowhere now.
  noteNamesChanged();
  if (owner_ == nullptr)
    destroyListenerRegistry();
  listenedObjects_.clear();
  attrListeners_.clear();
  runtimeTemplates_.clear();
  tag_ = CString();
  listenings_.clear();
  childNames_.clear();
  destroyTemplateRecord();
  children_ = CPtrArray<CObject>();
  attributes_.clear();
}

CError* CObject::onReleaseChildBridged(CAttrMap* record) {
  const CString sender(record != nullptr ? kel::getAttrString(*record, CString("sender")) : emptyString);
  if (CObject* object = findObject(sender))
    object->releaseObject();
  return nullptr;
}

//==== log lines

void CObject::logWithFullName(const char* message) const {
  const CString& fullName = getFullName();
  if (fullName.isEmpty()) {
    logMessage(message, true);
    return;
  }
  char line[1280];
  std::snprintf(line, sizeof(line), "%s // %s", message, narrowChars(CString::narrowCopy(fullName)));
  logMessage(line, true);
}

} // namespace kel
