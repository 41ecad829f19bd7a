#pragma once
// CURLOpener (creator tag "ui:url-opener"): opens the web address in its
// attribute "url" in the user's browser when it receives "open-url" (a button's
// view command runs it).
//
// The address is read each time and handed to "xdg-open" as one argument of
// its own, started without a command interpreter (Platform/CProcessSpawn.h),
// so whatever the address holds ("&", ";", "$()", quotes, blanks) reaches the
// browser as text and is never run. Only http, https and mailto addresses are
// opened (the scheme in any case): an address of another kind could start a
// program or open a local file. An empty address does nothing; a refused
// address and a failed start are logged. The handler never fails and does not
// wait for the browser.
//
// Threads: user-interface thread only.

#include "Core/Tree/CObject.h"
#include "Core/CString.h"

namespace kel {

class CURLOpener : public CObject {
public:
  CURLOpener() = default;
  ~CURLOpener() override;

  // CObject's registration, then the event "open-url".
  static void registerClassInfo(CObjectClassInfo* info);

  // True for an address that starts with "http://", "https://" or "mailto:"
  // (the scheme in any case).
  static bool isOpenableAddress(const CString& address);
  // Opens address as "open-url" does.
  static void openAddress(const CString& address);

  // The handler of "open-url": opens the "url" attribute; never fails.
  [[nodiscard]] virtual CError* onOpenUrl();
};

} // namespace kel
