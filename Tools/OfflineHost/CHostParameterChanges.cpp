/*
 * Holds one block's parameter changes in storage made up front, and records what a plug-in reports
 * through the component handler. addParameterData finds or takes a queue for a parameter, addPoint
 * fills it, and getParameterData and getPoint read it back. used_ and count_ mark how much of the
 * fixed storage is in use, so reusing it needs no allocation.
 */
#include "CHostParameterChanges.h"

#include "Audio/VST/VST3InterfaceId.h"

namespace kel {

using namespace Steinberg;
using namespace Steinberg::Vst;

//==== one queue

CHostParamValueQueue::CHostParamValueQueue(int32 capacity) : points_(static_cast<size_t>(capacity)) {}

// The old points stay in memory, but count_ = 0 puts them out of reach of getPoint.
void CHostParamValueQueue::reset(ParamID id) {
  id_ = id;
  count_ = 0;
}

tresult PLUGIN_API CHostParamValueQueue::getPoint(int32 index, int32& sampleOffset, ParamValue& value) {
  if (index < 0 || index >= count_)
    return kResultFalse;
  sampleOffset = points_[static_cast<size_t>(index)].offset;
  value = points_[static_cast<size_t>(index)].value;
  return kResultOk;
}

tresult PLUGIN_API CHostParamValueQueue::addPoint(int32 sampleOffset, ParamValue value, int32& index) {
  // A full queue refuses the point and leaves index as it was; it does not grow.
  if (count_ >= static_cast<int32>(points_.size()))
    return kResultFalse;
  // Points are kept in the order of the calls, not sorted by offset.
  points_[static_cast<size_t>(count_)] = {sampleOffset, value};
  index = count_++;
  return kResultOk;
}

tresult PLUGIN_API CHostParamValueQueue::queryInterface(const TUID interfaceId, void** obj) {
  return answerOwnInterface<IParamValueQueue>(this, interfaceId, obj);
}

//==== the block's queues

CHostParameterChanges::CHostParameterChanges() {
  // Room for the full number at once, so that no queue is moved while the others are added.
  queues_.reserve(kMaxQueues);
  for (int32 i = 0; i < kMaxQueues; ++i)
    queues_.emplace_back(kMaxPoints);
}

IParamValueQueue* PLUGIN_API CHostParameterChanges::getParameterData(int32 index) {
  if (index < 0 || index >= used_)
    return nullptr;
  return &queues_[static_cast<size_t>(index)];
}

IParamValueQueue* PLUGIN_API CHostParameterChanges::addParameterData(const ParamID& id, int32& index) {
  for (int32 i = 0; i < used_; ++i) {
    // A parameter has one queue at most: asking again for its id returns the same queue with its
    // points kept.
    if (queues_[static_cast<size_t>(i)].getParameterId() == id) {
      index = i;
      return &queues_[static_cast<size_t>(i)];
    }
  }
  if (used_ >= kMaxQueues)
    return nullptr;
  // The slot may hold an earlier use's id and points, so it is reset before it is handed out.
  queues_[static_cast<size_t>(used_)].reset(id);
  index = used_++;
  return &queues_[static_cast<size_t>(index)];
}

tresult PLUGIN_API CHostParameterChanges::queryInterface(const TUID interfaceId, void** obj) {
  return answerOwnInterface<IParameterChanges>(this, interfaceId, obj);
}

tresult PLUGIN_API CHostEventList::queryInterface(const TUID interfaceId, void** obj) {
  return answerOwnInterface<IEventList>(this, interfaceId, obj);
}

//==== component handler

tresult PLUGIN_API CHostComponentHandler::beginEdit(ParamID) {
  beginCount.fetch_add(1);
  return kResultOk;
}

tresult PLUGIN_API CHostComponentHandler::performEdit(ParamID id, ParamValue value) {
  // Identifier and value are stored before the count goes up, so that whoever waits for
  // performCount finds them in place.
  lastPerformId.store(id);
  lastPerformValue.store(value);
  performCount.fetch_add(1);
  return kResultOk;
}

tresult PLUGIN_API CHostComponentHandler::endEdit(ParamID) {
  endCount.fetch_add(1);
  return kResultOk;
}

tresult PLUGIN_API CHostComponentHandler::restartComponent(int32 flags) {
  // Flags gather over several calls: 1 and then 4 leaves 5, while restartCount tells how many
  // calls there were.
  restartFlags.fetch_or(flags);
  restartCount.fetch_add(1);
  return kResultOk;
}

tresult PLUGIN_API CHostComponentHandler::queryInterface(const TUID interfaceId, void** obj) {
  return answerOwnInterface<IComponentHandler>(this, interfaceId, obj);
}

} // namespace kel
