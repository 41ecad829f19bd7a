#pragma once
// CAudioInstanceContext: the four references the plug-in wrapper keeps for one
// instance and hands to every process of its graph, in this order: the audio
// environment, the kernel engine context, the parameter collector and the
// visualisation collector. The wrapper owns the context and the objects it
// names; processes only keep a pointer to it. Any thread may read it; it is
// filled before the graph is made and not changed while the graph lives.

namespace kel {

class CAudioEnv;
class CAudioParamCollector;
class CAudioVizCollector;
class CTALVOContext;

struct CAudioInstanceContext {
  CAudioEnv* env = nullptr;
  CTALVOContext* kernelContext = nullptr;
  CAudioParamCollector* paramCollector = nullptr;
  CAudioVizCollector* vizCollector = nullptr;
};

} // namespace kel
