/*
 * Drops one reference to a record, deleting it with the last.
 */
#include "Audio/CAudioVizData.h"

namespace kel {

void CAudioVizData::release() noexcept {
  if (refCount >= 2) {
    --refCount;
    return;
  }
  delete this;
}

} // namespace kel
