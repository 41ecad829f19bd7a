#pragma once
// CModRouter ("audio:modRouter"): maps channels between the host's channel
// numbering and the internal channels, and gives every internal channel one
// of 8 channel groups. One input port, one output port, no latency.
//
//   slot 0 "routing"   per element: 0 = off, n = internal channel n - 1
//                      input router: element = host input channel (the
//                      input slot), several host channels on one internal
//                      channel are averaged
//                      output router: element = host output channel, which
//                      carries the internal channel named (first match)
//   slot 1 "grouping"  per internal channel: its group (0 ... 7)
//
//   "is-output"             false: input router, true: output router
//   "channel-counts-param"  full name of the parameter the router publishes
//                           the number of output channels per group into
//                           (group g, first element), only when a count
//                           changed
//
// Routes are rebuilt at every preparation into a fixed table of 16 routes
// of up to 16 sources each. A route with one source hands its buffer on by
// reference; with no route at all the router outputs one channel (slot 0,
// group 0) of exact zeros. Routing values are used within 0 ... 16, at most
// 16 output elements, and groups within 0 ... 7, whatever presets or host
// state stored.
//
// Threads: the audio thread, as every process; publishing a count takes the
// parameter's update scope.

#include "Audio/Graph/CAudioProcessBase.h"
#include "Audio/Graph/CAudioProcessDefBase.h"
#include "Core/KelTypes.h"

namespace kel {

class CAudioParam;

class CModRouter : public CAudioProcessBase {
public:
  static constexpr i32 kMaxRoutes = 16;
  static constexpr i32 kGroups = 8;

  struct CRoute {
    i32 key = 0;   // output slot
    i32 group = 0; // output group
    i32 index = 0; // place in the output layout
    i32 sourceCount = 0;
    f64 gain = 1.0;
    CAudioSignal* sources[kAudioPortMaxSlots] = {};
    CRoute* next = nullptr;
  };

  //==== inspection
  i32 getRouteCount() const noexcept { return routeCount_; }
  const CRoute& getRoute(i32 i) const noexcept { return routes_[i]; }
  bool isOutputRouter() const noexcept { return isOutput_ != 0; }

  //==== overrides
  [[nodiscard]] CError* init() override;
  void prepare() noexcept override;
  void process() noexcept override;
  void bindParams() override;

private:
  void buildRoutes() noexcept;
  CRoute* routeOf(i32 key) noexcept;
  void publishCounts() noexcept;
  // The averaged sources of a route in a new buffer.
  f64* averageSources(const CRoute& route, u32 n) noexcept;

  const CAudioParamStorage* routing_ = &emptyStorage();
  u32 routingMask_ = 0;
  const CAudioParamStorage* grouping_ = &emptyStorage();
  u32 groupingMask_ = 0;
  u8 isOutput_ = 0;
  CAudioParam* countsParam_ = nullptr;
  i32 published_[kGroups] = {-1, -1, -1, -1, -1, -1, -1, -1};
  CRoute routes_[kMaxRoutes];
  i32 routeCount_ = 0;
  CRoute* single_ = nullptr;
  CRoute* multi_ = nullptr;
};

using CModRouterDef = CAudioProcessDefOf<CModRouter>;

} // namespace kel
