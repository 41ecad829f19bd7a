#pragma once
// CWindowOpener (creator tag "ui:window-opener"): keeps the requests to open
// windows and popups. Declared once as "ui.window-shared-data.window-opener"
// with "interval-timer-tag", "update-interval" and "wait-timeout".
//
// A request names the opener view, the window template's tag, the new
// window's name, its parameters, the window that must close first (may be
// empty) and whether errors are shown. The window layer takes the requests
// it can serve (takeRequest); "update-timer" is the event its timer sends.
//
// Ownership: requests are owned copies. Threads: user-interface thread only.

#include "Core/CObject.h"
#include "Core/CSmallArray.h"

namespace kel {

struct CWindowOpenRequest : public CKelMemAllocator {
  CString opener;
  CString templateTag;
  CString windowName;
  CAttrMap parameters;
  CString closingWindow;
  bool showErrors = false;
};

class CWindowOpener : public CObject {
public:
  CWindowOpener() = default;
  ~CWindowOpener() override;

  // CObject's registration, then the event "update-timer".
  static void registerClassInfo(CObjectClassInfo* info);

  // Appends a request (copied).
  void addRequest(const CString& opener, const CString& templateTag, const CString& windowName,
                  const CAttrMap& parameters, const CString& closingWindow, bool showErrors);
  i32 getRequestCount() const noexcept;
  const CWindowOpenRequest* getRequest(i32 index) const noexcept;
  // Removes the oldest request and hands it to the caller (null when none).
  CWindowOpenRequest* takeRequest();

  //==== event handlers
  [[nodiscard]] virtual CError* onUpdateTimer();

private:
  CPtrArray<CWindowOpenRequest> requests_;
};

} // namespace kel
