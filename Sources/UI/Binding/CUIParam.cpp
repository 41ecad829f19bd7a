#include "UI/Binding/CUIParam.h"

#include "UI/Binding/CUIParamUpdateHandler.h"

namespace kel {

CUIParam::~CUIParam() = default;

CError* CUIParam::init() {
  KEL_TRY(CObject::init());
  // A bridge that is itself the link connects at once; others connect later.
  const CString bridgePath(getAttrString("bridge"));
  if (!bridgePath.isEmpty()) {
    if (auto* link = dynamic_cast<CUIParamLink*>(findObject(bridgePath)))
      link_ = link;
  }
  handler_ = dynamic_cast<CUIParamUpdateHandler*>(getOwner());
  if (handler_ != nullptr)
    KEL_TRY(handler_->registerUIParam(this));
  return nullptr;
}

void CUIParam::onRelease() {
  if (handler_ != nullptr)
    handler_->forgetUIParam(this);
  handler_ = nullptr;
  CObject::onRelease();
}

void CUIParam::beginChange(i32 mode, i32 element) {
  pending_.clear();
  changeMode_ = mode;
  changeElement_ = element;
  changing_ = 1;
}

void CUIParam::setData(i32 group, i32 element, const CByteBuffer& bytes) {
  data_.findOrInsert(key(group, element))->value = bytes;
  if (changing_)
    pending_.findOrInsert(key(group, element))->value = bytes;
}

void CUIParam::endChange() {
  if (!changing_)
    return;
  changing_ = 0;
  if (link_ != nullptr && !pending_.isEmpty()) {
    link_->sendChange(*this, changeMode_, changeElement_, pending_);
    ++sentChanges_;
  }
  pending_.clear();
}

CError* CUIParam::receiveData(i32 group, i32 element, const CByteBuffer& bytes) {
  data_.findOrInsert(key(group, element))->value = bytes;
  if (handler_ != nullptr)
    KEL_TRY(handler_->handleUIParam(this, element, 1));
  return nullptr;
}

const CByteBuffer* CUIParam::getData(i32 group, i32 element) const {
  return data_.lookup(key(group, element));
}

CError* CUIParam::setLink(CUIParamLink* link) {
  const bool wasActive = isActive();
  link_ = link;
  if (handler_ != nullptr && wasActive != isActive())
    KEL_TRY(handler_->uiParamActivityChanged(this));
  return nullptr;
}

} // namespace kel
