/*
 * Starts and ends a view's listening to a parameter registry. The caller owns the id: listen fills
 * it in, unlisten needs it back with the same client and resets it, so a second unlisten does
 * nothing.
 */
#include "UI/Presets/CPresetRegistryLink.h"

#include "Core/CLog.h"
#include "Core/Tree/CObject.h"
#include "Other/Link/CAudioInterfaceClient.h"

#include <string>

namespace kel {

CError* CPresetRegistryLink::listen(CObject& owner, CAudioInterfaceClient* client,
                                    CParamInterfaceRegistryListener* listener, u32& listenId) {
  const CString registry(owner.getAttrString("param-registry"));
  if (registry.isEmpty())
    return nullptr;
  if (client == nullptr) {
    const std::string line = owner.getFullName().toStdString() + ": registry " + registry.toStdString() +
                             " named without an interface client; not listened to";
    logMessage(line.substr(0, 1000).c_str(), true);
    return nullptr;
  }
  if (CError* error = client->listenRegistry(registry, listener, listenId))
    return KEL_TRACE_CTX(error, owner.getFullName());
  return nullptr;
}

void CPresetRegistryLink::unlisten(CAudioInterfaceClient* client, u32& listenId) {
  if (client != nullptr && listenId != CParamInterfaceClient::kNoId)
    client->unlistenRegistry(listenId);
  // Reset even without a client, so callers that compare with kNoId see the listening as ended.
  listenId = CParamInterfaceClient::kNoId;
}

} // namespace kel
