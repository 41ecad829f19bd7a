#include "Audio/Params/CAudioCCTable.h"

#include "Core/CByteBuffer.h"
#include "Core/IO/CMemoryReader.h"

#include <climits>

namespace kel {

const CCreatorEntry kAudioCCTableCreatorTable[] = {
    {"audio:cctable", &createObjectOf<CAudioCCTable>, &CObject::registerClassInfo},
    {"", nullptr, nullptr},
};

namespace {

// The parameter an object of the tree stands for. Parameters are kept by the
// instance's collector and are no objects of the tree, so no object a path
// reaches is one: every stored path leaves its entry empty.
CAudioParam* asAudioParam(CObject* /*object*/) noexcept {
  return nullptr;
}

} // namespace

//==== CAudioCCTableListener

void CAudioCCTableListener::update(const CUpdateRecord* /*record*/) {
  // The map is read once, when the instance is built; a later write of the
  // item takes effect in instances built after it.
}

//==== CAudioCCTable

CAudioCCTable::CAudioCCTable() {
  listener_.setOwner(this);
}

CAudioCCTable::~CAudioCCTable() = default;

CAudioParam* CAudioCCTable::getParam(i32 controller) const noexcept {
  if (controller < 0 || controller >= kControllerCount)
    return nullptr;
  return paramByController_[controller];
}

CError* CAudioCCTable::readAssignments(CInputStream& in, CAssignFunction assign, void* context) {
  u32 count = 0;
  KEL_TRY(in.readLE(count));
  CString path;
  for (u32 i = 0; i < count; ++i) {
    u32 controller = 0;
    KEL_TRY(in.readLE(controller));
    KEL_TRY(in.readString(path));
    assign(context, controller, path);
  }
  return nullptr;
}

void CAudioCCTable::assignFromStore(void* context, u32 controller, const CString& path) {
  static_cast<CAudioCCTable*>(context)->assign(controller, path);
}

void CAudioCCTable::assign(u32 controller, const CString& path) {
  // The number comes from the item's bytes and is the only index into the
  // table, so a number the table has no entry for is skipped.
  if (controller >= static_cast<u32>(kControllerCount))
    return;
  CObject* found = findObject(path);
  paramByController_[controller] = found != nullptr ? asAudioParam(found) : nullptr;
}

CError* CAudioCCTable::load() {
  const std::lock_guard<std::recursive_mutex> lock(mutex_);
  for (CAudioParam*& entry : paramByController_)
    entry = nullptr;

  CByteBuffer payload;
  CAppData::getLocal().getData(CString(kItemName), payload, kItemTag, false);
  if (payload.size() == 0)
    return nullptr;

  // The store caps payloads far below INT_MAX; the clamp only keeps the
  // reader's signed size honest should that cap ever grow.
  const i32 size = payload.size() > static_cast<u32>(INT_MAX) ? INT_MAX : static_cast<i32>(payload.size());
  CMemoryReader reader(payload.data(), size);
  if (CError* error = readAssignments(reader, &assignFromStore, this))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CAudioCCTable::initChilds() {
  if (CError* error = CObject::initChilds())
    return KEL_TRACE_CTX(error, getFullName());
  listener_.setNotifier(&CAppData::getLocal(), CString(kItemName));
  if (CError* error = load()) {
    logAndDestroyError(error);
  }
  return nullptr;
}

void CAudioCCTable::onRelease() {
  listener_.setNotifier(nullptr, 0);
  CObject::onRelease();
}

} // namespace kel
