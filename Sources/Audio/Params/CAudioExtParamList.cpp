/*
 * Mirrors the exposed parameters among the object's children in a pointer list, updated as
 * children come and go.
 */
#include "Audio/Params/CAudioExtParamList.h"

namespace kel {

// Call once the list is complete: removing A from A, B, C moves B from 1 to 0, and removeChild
// passes on no new index.
void CAudioExtParamList::bindHostBridge(CAudioExtParamHostBridge* bridge) noexcept {
  for (i32 i = 0; i < extParams_.count(); ++i)
    extParams_[i]->setHostBridge(bridge, static_cast<u32>(i));
}

CError* CAudioExtParamList::onChildAdded(CObject* child) {
  if (auto* extParam = dynamic_cast<CAudioExtParam*>(child))
    extParams_.add(extParam);
  return nullptr;
}

CError* CAudioExtParamList::removeChild(CObject* child) {
  for (i32 i = 0; i < extParams_.count(); ++i) {
    if (static_cast<CObject*>(extParams_[i]) == child) {
      extParams_.removeAt(i);
      break;
    }
  }
  // Unlisted first, so no entry still points at the child when the base class lets it go.
  return CObject::removeChild(child);
}

const CCreatorEntry kAudioExtParamCreatorTable[] = {
    {"audio:ext-param", &createObjectOf<CAudioExtParam>, &CObject::registerClassInfo},
    {"audio:ext-param-list", &createObjectOf<CAudioExtParamList>, &CObject::registerClassInfo},
    {"", nullptr, nullptr},
};

} // namespace kel
