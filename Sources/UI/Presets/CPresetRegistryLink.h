#pragma once
// CPresetRegistryLink: how the preset views start and end listening to the
// parameter registry named by their "param-registry". An empty name listens
// to nothing; a name without an interface client is logged and not listened
// to, so the view goes on working from the store alone.
//
// Threads: user-interface thread.

#include "Core/CError.h"
#include "Core/CString.h"
#include "Core/KelTypes.h"

namespace kel {

class CAudioInterfaceClient;
class CObject;
class CParamInterfaceRegistryListener;

class CPresetRegistryLink {
public:
  CPresetRegistryLink() = delete;

  // Listens to owner's "param-registry" through client (may be null) for
  // listener; listenId receives the id (untouched when nothing is listened to).
  [[nodiscard]] static CError* listen(CObject& owner, CAudioInterfaceClient* client,
                                      CParamInterfaceRegistryListener* listener, u32& listenId);
  // Ends a listening started by listen; listenId becomes the id of none.
  static void unlisten(CAudioInterfaceClient* client, u32& listenId);
};

} // namespace kel
