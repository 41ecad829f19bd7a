/*
 * Turns the two mode attributes into codes and rebuilds the listener list from the object's
 * children. Modes and routing lists are read before the old list is cleared, so an error in any of
 * them returns with the previous listeners still in place. Each listener is then attached with its
 * index and the two lists, which stay null unless routing is on.
 */
#include "UI/Meters/CLevelMeterListenerOwner.h"

#include "Core/Tree/CObject.h"
#include "Core/Tree/CObjectLookup.h"
#include "UI/Meters/CLevelMeterListener.h"
#include "UI/Text/CValueList.h"

namespace kel {

i32 CLevelMeterListenerOwner::comboModeOf(const CString& name) noexcept {
  // The order must match the kCombo codes, because the index is returned as the mode: "avg" gives
  // 3, kComboAvg.
  static const char* const kNames[] = {"sum", "max", "min", "avg", "rms"};
  for (i32 i = 0; i < 5; ++i)
    if (name == CString(kNames[i]))
      return i;
  return -1;
}

CError* CLevelMeterListenerOwner::initOwner(CObject* object) {
  dirty = 1;
  const i32 level = comboModeOf(object->getAttrString("combo-mode"));
  if (level < 0)
    return KEL_ERROR_CTX(object->getFullName(), "@kelstr_CLevelMeterBase_init_InvalidComboMode Invalid combo mode.");
  levelMode = level;
  const i32 peak = comboModeOf(object->getAttrString("combo-mode-peak"));
  if (peak < 0)
    return KEL_ERROR_CTX(object->getFullName(),
                         "@kelstr_CLevelMeterBase_init_InvalidComboModePeak Invalid peak combo mode.");
  peakMode = peak;
  CValueList* channels = nullptr;
  CValueList* labels = nullptr;
  if (object->getAttrBool("use-channel-routing")) {
    KEL_TRY(object->findObjectByAttr(channels, CString("audio-channels-list"), true));
    KEL_TRY(object->findObjectByAttr(labels, CString("audio-in-channel-labels"), true));
  }
  listeners.clear();
  for (i32 i = 0; i < object->getChildCount(); ++i) {
    auto* listener = dynamic_cast<CLevelMeterListener*>(object->getChild(i));
    if (listener == nullptr)
      continue;
    listeners.add(listener);
    listener->attachToOwner(listeners.count() - 1, channels, labels);
  }
  return nullptr;
}

} // namespace kel
