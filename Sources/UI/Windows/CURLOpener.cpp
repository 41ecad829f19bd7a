/*
 * Passes an address to the desktop's opener program. The "open-url" event runs onOpenUrl, which
 * copies the attribute and calls openAddress; that checks the scheme through isOpenableAddress and
 * then starts xdg-open. Refusals and failed starts end in the log, so the event handler returns no
 * error.
 */
#include "UI/Windows/CURLOpener.h"

#include "Core/CLog.h"
#include "Core/Tree/CObjectClassInfo.h"
#include "Platform/CProcessSpawn.h"

#include <string>

namespace kel {

CURLOpener::~CURLOpener() = default;

void CURLOpener::registerClassInfo(CObjectClassInfo* info) {
  CObject::registerClassInfo(info);
  CEventHandler openUrl;
  // The cast relies on this handler being registered for CURLOpener and classes derived from it.
  openUrl.handler = [](CObject* object) -> CError* { return static_cast<CURLOpener*>(object)->onOpenUrl(); };
  info->addEventHandler(CString("open-url"), openUrl);
}

bool CURLOpener::isOpenableAddress(const CString& address) {
  static const char* const kPrefixes[] = {"http://", "https://", "mailto:"};
  const CString lower = address.toLower();
  for (const char* prefix : kPrefixes)
    if (lower.startsWith(CString(prefix)))
      return true;
  return false;
}

void CURLOpener::openAddress(const CString& address) {
  if (address.isEmpty())
    return;
  const std::string text = address.toStdString();
  if (!isOpenableAddress(address)) {
    logMessage(("URL opener: '" + text + "' is not an http, https or mailto address; not opened.").c_str(), true);
    return;
  }
  // argv holds a pointer into text, so text must stay alive and unchanged until the spawn call
  // returns.
  const char* const argv[] = {"xdg-open", text.c_str(), nullptr};
  pid_t pid = -1;
  int errorNumber = 0;
  if (!posix::spawnProgram(argv, pid, errorNumber))
    logMessage(("URL opener: xdg-open could not be started for '" + text + "' (error " +
                std::to_string(errorNumber) + ").")
                   .c_str(),
               true);
}

CError* CURLOpener::onOpenUrl() {
  // A copy: the attribute may change while the address is in use.
  const CString address(getAttrString("url"));
  openAddress(address);
  return nullptr;
}

} // namespace kel
