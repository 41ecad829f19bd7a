#pragma once
// CAudioInterfaceLink: what the plug-in wrapper tells the user interfaces of
// its instance through the audio interface base ("plugin.interface-base",
// which implements it beside its parameter-link base): the data provider it
// answers from, processing start and stop, clearing of shown data, and
// changed channel counts and sample rate. The wrapper lives below the
// parameter link's library and reaches the base only through this interface.
//
// Client ids are those of the base connector; -1 means every client. The
// senders never wait for a user interface and may run on the audio thread;
// with no user interface connected they have no visible effect.

#include "Core/KelTypes.h"

namespace kel {

class CAudioInterfaceDataProvider;

class CAudioInterfaceLink {
public:
  virtual ~CAudioInterfaceLink() = default;

  virtual void setDataProvider(CAudioInterfaceDataProvider* provider) = 0;
  virtual void sendStartViz(i32 clientId) = 0;
  virtual void sendStopViz(i32 clientId) = 0;
  virtual void sendClearClient() = 0;
  virtual void sendIOChannelCounts(i32 clientId) = 0;
  virtual void sendSampleRate(i32 clientId) = 0;
};

} // namespace kel
