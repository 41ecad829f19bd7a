#include "Core/Tree/CSharedAttribute.h"

namespace kel {

const CCreatorEntry kSharedAttributeCreatorTable[] = {
    {"core:shared-attribute", &createObjectOf<CSharedAttribute>, &CSharedAttribute::registerClassInfo},
    {"", nullptr, nullptr},
};

namespace {

const CString& updateEventName() {
  static const CString kUpdate("update");
  return kUpdate;
}

// The store named by a "storage-type" text; null for anything but the three
// exact words.
CAppData* storeForType(const CString& type) {
  if (CString::equals(type, CString("local")))
    return &CAppData::getLocal();
  if (CString::equals(type, CString("group")))
    return &CAppData::getGroup();
  if (CString::equals(type, CString("global")))
    return &CAppData::getGlobal();
  return nullptr;
}

} // namespace

//==== CSharedAttributeListener

void CSharedAttributeListener::update(const CUpdateRecord* /*record*/) {
  // Runs on the storing thread, any thread: only post, the attribute is set
  // when the bridge delivers. The sender is not looked at, so the storing
  // object hears of its own store the same way.
  if (CSharedAttribute* owner = getOwner())
    owner->postBridgedEvent(owner->getFullName(), updateEventName(), nullptr);
}

//==== CSharedAttribute

CSharedAttribute::CSharedAttribute() {
  listener_.setOwner(this);
}

CSharedAttribute::~CSharedAttribute() = default;

void CSharedAttribute::registerClassInfo(CObjectClassInfo* info) {
  CObject::registerClassInfo(info);
  CEventHandler handler;
  handler.handler = &forwardUpdate;
  handler.kind = 0;
  info->addEventHandler(updateEventName(), handler);
}

CError* CSharedAttribute::forwardUpdate(CObject* object) {
  if (CError* error = static_cast<CSharedAttribute*>(object)->onUpdate())
    return KEL_TRACE(error);
  return nullptr;
}

CError* CSharedAttribute::storeValue(const CString& value) {
  if (store_ != nullptr)
    CAppData::writeString(*store_, dataName_, value, this);
  return nullptr;
}

CError* CSharedAttribute::init() {
  if (CError* error = CObject::init())
    return KEL_TRACE_CTX(error, getFullName());

  // Copies: the attribute texts stay valid only until the next store.
  const CString storageType = getAttrString("storage-type");
  const CString attributeName = getAttrString("attribute");
  const CString dataName = getAttrString("data-name");
  const CString defaultValue = getAttrString("def-value");

  CAppData* store = storeForType(storageType);
  if (store == nullptr)
    return KEL_ERROR_CTX(
        getFullName(),
        "@kelstr_CSharedAttribute_init_InvalidStorageType Invalid storage type \"%1\" specified.",
        storageType);
  if (attributeName.isEmpty())
    return KEL_ERROR_CTX(getFullName(),
                         "@kelstr_CSharedAttribute_init_NoAttribute No attached attribute name specified.");

  store_ = store;
  attributeName_ = attributeName;
  dataName_ = dataName.isEmpty() ? getName() : dataName;
  defaultValue_ = defaultValue;
  listener_.setNotifier(store_, dataName_);

  if (CError* error = onUpdate())
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

void CSharedAttribute::onRelease() {
  listener_.setNotifier(nullptr, 0);
  CObject::onRelease();
}

CError* CSharedAttribute::onUpdate() {
  if (store_ == nullptr)
    return nullptr;
  CString value;
  CAppData::readString(value, *store_, dataName_, defaultValue_);
  if (CError* error = setAttrText(attributeName_, value, true))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

} // namespace kel
