/*
 * Turns the routing parameter into a table of routes, each naming one output slot and the input
 * signals that feed it. The preparation builds the table first, since the published group counts
 * and the announced layout are both read from it. The block work then walks two linked lists
 * through the same table, one for routes that pass a buffer on and one for routes that average.
 * Routes hold signals, not buffers, so the buffer pointers are read anew in each block.
 */
#include "Audio/Processes/CModRouter.h"

#include "Audio/Graph/CAudioBufferPool.h"
#include "Audio/Params/CAudioParam.h"
#include "Audio/Params/CAudioParamCollector.h"
#include "Audio/Processes/ModOutputs.h"
#include "Audio/Processes/ModParamIndex.h"
#include "Core/Tree/CObject.h"

#include <algorithm>

namespace kel {

namespace {

constexpr i32 kMaxRouting = 16;

} // namespace

void CModRouter::bindParams() {
  allocParam(0, &routing_, &routingMask_);
  allocParam(1, &grouping_, &groupingMask_);
}

CError* CModRouter::init() {
  const CObject* declaration = getDeclaration();
  if (declaration == nullptr)
    return nullptr;
  isOutput_ = declaration->getAttrBool("is-output") ? 1 : 0;
  const CString& countsName = declaration->getAttrString("channel-counts-param");
  const CAudioInstanceContext* context = getInstanceContext();
  if (!countsName.isEmpty() && context != nullptr && context->paramCollector != nullptr)
    countsParam_ = context->paramCollector->getParamRemapped(countsName);
  // No count can be -1, so the first publication writes all groups, even those with 0 channels.
  std::fill(std::begin(published_), std::end(published_), -1);
  return nullptr;
}

//==== routes

CModRouter::CRoute* CModRouter::routeOf(i32 key) noexcept {
  // Returns the route of this key or opens the next free one, so several sources with one key
  // gather in one route. The source count is cleared because table places are reused at every
  // preparation.
  for (i32 i = 0; i < routeCount_; ++i)
    if (routes_[i].key == key)
      return &routes_[i];
  if (routeCount_ >= kMaxRoutes)
    return nullptr;
  CRoute* route = &routes_[routeCount_];
  route->key = key;
  route->index = routeCount_++;
  route->sourceCount = 0;
  return route;
}

void CModRouter::buildRoutes() noexcept {
  routeCount_ = 0;
  single_ = multi_ = nullptr;
  const CAudioProcessPort* port = getPortCount() > 0 ? getMainPort() : nullptr;
  const u32 slots = port != nullptr ? port->getSlotCount() : 0;
  const bool hasRouting = hasParamValues(routing_) && routing_->getGroupCount() > 0;
  const i32 elements = hasRouting ? routing_->getElementCount(0) : 0;
  const f64* values = hasRouting ? routing_->getGroupValues(0) : nullptr;
  const i32 stride = routing_->getElementSize();
  auto routingAt = [&](i32 e) { return paramIndex(values[static_cast<std::size_t>(e) * stride], 0, kMaxRouting); };
  if (isOutput_ == 0) {
    for (u32 i = 0; i < slots; ++i) {
      const i32 s = port->getSlot(i).channel;
      if (s < 0 || s >= elements)
        continue;
      const i32 r = routingAt(s);
      // A routing value of 3 selects key 2. Values end at 16, so there are at most 16 different
      // keys and the table has room for all of them.
      CRoute* route = r >= 1 ? routeOf(r - 1) : nullptr;
      if (route != nullptr)
        route->sources[route->sourceCount++] = port->getSource(i);
    }
  } else {
    for (i32 e = 0; e < std::min(elements, kMaxRoutes); ++e) {
      const i32 r = routingAt(e);
      for (u32 i = 0; r >= 1 && i < slots; ++i)
        if (port->getSlot(i).channel == r - 1) {
          // Each element opens its own route and the loop stops at 16 elements, so routeOf cannot
          // return null here. The break leaves the route with one source.
          CRoute* route = routeOf(e);
          route->sources[route->sourceCount++] = port->getSource(i);
          break;
        }
    }
  }
  for (i32 i = 0; i < routeCount_; ++i) {
    CRoute& route = routes_[i];
    // A route is opened only when a source is about to be added, so the divisor is at least 1; two
    // sources give a gain of 0.5.
    route.gain = 1.0 / route.sourceCount;
    route.group = paramIndex(readParam(grouping_, 0, route.key, 0.0), 0, kGroups - 1);
    CRoute*& list = route.sourceCount == 1 ? single_ : multi_;
    // Linking at the head reverses the order, which does no harm because delivery goes by the
    // route's index.
    route.next = list;
    list = &route;
  }
}

void CModRouter::publishCounts() noexcept {
  i32 counts[kGroups] = {};
  for (i32 i = 0; i < routeCount_; ++i)
    ++counts[routes_[i].group];
  // With no route the router still puts out one silent channel in group 0, and the count has to
  // agree with that layout.
  if (routeCount_ == 0)
    counts[0] = 1;
  if (countsParam_ == nullptr)
    return;
  for (i32 g = 0; g < kGroups; ++g)
    if (counts[g] != published_[g]) {
      countsParam_->setValue(g, nullptr, nullptr, static_cast<f64>(counts[g]));
      published_[g] = counts[g];
    }
}

void CModRouter::prepare() noexcept {
  buildRoutes();
  CAudioLayoutEntry layout[kMaxRoutes];
  const u32 latency = getInputLatency();
  // Layout place i belongs to the route with index i, the number that process delivers to.
  for (i32 i = 0; i < routeCount_; ++i)
    layout[i] = {static_cast<u32>(routes_[i].key), static_cast<u32>(routes_[i].group), latency};
  if (routeCount_ == 0)
    layout[0] = {0, 0, latency};
  publishCounts();
  setOutputLayout(layout, static_cast<u32>(std::max(routeCount_, 1)), getInputSampleRate());
}

//==== block

f64* CModRouter::averageSources(const CRoute& route, u32 n) noexcept {
  // Four sources at a time into the sum, then the route's gain.
  f64* sum = getBufferPool()->allocSamples(n);
  std::fill(sum, sum + n, 0.0);
  // Six sources take two passes, of 4 and 2, and the gain of 1/6 is applied once at the end.
  for (i32 first = 0; first < route.sourceCount; first += 4) {
    const f64* x[4] = {};
    const i32 count = std::min(4, route.sourceCount - first);
    for (i32 k = 0; k < count; ++k)
      x[k] = route.sources[first + k]->buffer;
    for (u32 i = 0; i < n; ++i) {
      f64 v = x[0][i];
      for (i32 k = 1; k < count; ++k)
        v += x[k][i];
      sum[i] += v;
    }
  }
  for (u32 i = 0; i < n; ++i)
    sum[i] *= route.gain;
  return sum;
}

void CModRouter::process() noexcept {
  const u32 n = getBlockLength();
  // Fills the single slot that prepare announces when the table is empty.
  if (routeCount_ == 0) {
    f64* zeros = getBufferPool()->allocSamples(n);
    std::fill(zeros, zeros + n, 0.0);
    deliverOutput(0, zeros, n);
    return;
  }
  for (const CRoute* route = single_; route != nullptr; route = route->next) {
    deliverOutput(static_cast<u32>(route->index), shareBuffer(route->sources[0]->buffer), n);
  }
  for (const CRoute* route = multi_; route != nullptr; route = route->next)
    deliverOutput(static_cast<u32>(route->index), averageSources(*route, n), n);
}

} // namespace kel
