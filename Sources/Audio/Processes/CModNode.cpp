/*
 * The node mirrors its main port's layout and passes the port's buffers on, while the output
 * process only reports its input latency to the environment.
 */
#include "Audio/Processes/CModNode.h"

#include "Audio/Graph/CAudioBufferPool.h"
#include "Audio/Graph/CAudioEnv.h"

namespace kel {

void CModNode::prepare() noexcept {
  if (!haveInputsChanged())
    return;
  CAudioLayoutEntry layout[kAudioPortMaxSlots];
  const u32 count = getPortCount() > 0 ? getMainPort()->getLayout(layout) : 0;
  setOutputLayout(layout, count, getInputSampleRate());
  sourceCount_ = count;
  // Refreshed together with sourceCount_, since getRestingSources hands out both as a pair.
  for (u32 i = 0; i < count; ++i)
    slotPlaces_[i] = getMainPort()->getSourcePlace(i);
}

void CModNode::process() noexcept {
  if (getPortCount() == 0)
    return;
  const CAudioProcessPort* port = getMainPort();
  for (u32 i = 0; i < port->getSlotCount(); ++i) {
    f64* buffer = port->getSource(i)->buffer;
    if (buffer == nullptr)
      continue;
    // The buffer now also serves as this node's output, so it gains a reference before delivery.
    CAudioBufferPool::addRef(buffer);
    deliverOutput(i, buffer, getBlockLength());
  }
}

void CModOutput::prepare() noexcept {
  if (haveInputsChanged() && getInstanceContext() != nullptr && getInstanceContext()->env != nullptr)
    getInstanceContext()->env->setGraphLatency(getInputLatency());
}

} // namespace kel
