#pragma once
// CFileDialog: file-open, file-save and folder dialogs for objects of the
// user-interface tree, without blocking the caller.
//
// openDialog registers a request under a new number and posts its handling to
// the main loop; on that later turn the dialog panel (CFileDialogPanel) is
// shown, without blocking the loop; when the user has chosen, on a later turn
// still, the chosen names come back as the options' result event, sent
// on behalf of the requester (by its full name) to the objects that listen to
// it, each listener's call posted through its tree's event bridge. A
// cancelled dialog sends nothing. Either way the request is closed on a
// further turn of the loop. A requester whose tree is gone by then receives
// nothing.
//
// Result event data: the options' event parameters, then
//   "path"      the chosen folder: for files, the text up to and including
//               the last "/" of the (first) file; for a folder, the folder
//   "filename"  one file without multiple selection, and folders (empty)
//   "0", "1"... with multiple selection: the chosen names (an extension-less
//   "count"     name gets the default extension); "count" is their number
// With a folder key the "path" is remembered in the application data (one
// framework string in stream form, record id kFolderRecordId; the global
// store when the key begins with "/", which is then dropped, else the local
// store) and becomes the start folder of later requests with that key.
//
// Panels: the process uses CZenityFileDialogPanel (the desktop's "zenity")
// unless setPanel installs another (tests install a scripted one).
//
// Call sequence (main thread):
//   CFileDialogOptions options; options.mode = ...;
//   CFileDialog::openDialog(requester, options)   registers and posts
//   ... main loop turn: handleEvent -> panel shown
//   ... main loop turns: the user chooses -> answer -> sendResult
//   ... main loop turn: closeRequest
//
// Threads: openDialog and the handling on the main thread; the request table
// has a recursive mutex of its own so getRequest copies are consistent, and
// whichever thread uses it first, every thread gets the same table.

#include "Core/CByteBuffer.h"
#include "Core/Tree/CAttrValue.h"
#include "Core/CError.h"
#include "Core/Tree/CObject.h"
#include "Core/CString.h"
#include "Core/CStringList.h"
#include "Core/CTreeMap.h"
#include "Core/KelTypes.h"

namespace kel {

// What a requester asks for.
struct CFileDialogOptions {
  enum Mode : i32 { kOpenFiles = 0, kSaveFile = 1, kChooseFolder = 2 };

  CFileDialogOptions() = default;
  CFileDialogOptions(const CFileDialogOptions& other);
  CFileDialogOptions& operator=(const CFileDialogOptions& other);
  ~CFileDialogOptions() = default;

  i32 mode = kOpenFiles;
  // Start folder: "." unless set or remembered under folderKey; carried with
  // the request, not shown by the panels.
  CString folder{"."};
  // Proposed name (modes 0 and 1).
  CString fileName;
  // Added to chosen names without an extension; empty: the first file type.
  CString defaultExtension;
  // Allowed file types, extension -> description, in key order.
  CTreeMap<CString, CString> fileTypes;
  // Mode 0: several files may be chosen.
  bool isMultipleSelection = false;
  // The event that carries the result, and parameters copied into its data.
  CString resultEvent;
  CAttrMap eventParams;
  // Application-data item of the remembered folder; empty: not remembered.
  CString folderKey;
};

// One registered request.
struct CFileDialogRequest {
  // False only for the default request (a number that is not registered).
  bool isRegistered = false;
  CFileDialogOptions options;
  CString requesterName;
  u32 requesterRegistryId = 0;
};

// The dialog itself: shows a panel for options without making its caller
// wait for the user.
class CFileDialogPanel {
public:
  CFileDialogPanel() = default;
  virtual ~CFileDialogPanel() = default;
  CFileDialogPanel(const CFileDialogPanel&) = delete;
  CFileDialogPanel& operator=(const CFileDialogPanel&) = delete;

  // Shows the panel of request number for options (mode 0, 1 or 2) and
  // returns. The user's choice comes later on the main thread, through
  // CFileDialog::answer(number, chosen), once: the full paths (several only
  // in mode 0 with multiple selection), none when the user cancelled. An
  // error when no panel could be shown; then nothing is answered.
  [[nodiscard]] virtual CError* show(i32 number, const CFileDialogOptions& options) = 0;
};

class CFileDialog {
public:
  // The record id of the remembered folder's item: the bytes "adat".
  static constexpr u32 kFolderRecordId = 1952539745;

  // The event sent on behalf of a requester whose dialog could not be shown.
  // Its data asks for the editor's message window: "popup-tag"
  // (kFailedPopupTag), "title", "title-message" (the error's message),
  // "is-popup-toggle-always-create" and "window-alignment" ("center").
  static constexpr const char* kFailedEvent = "file-dialog-failed";
  static constexpr const char* kFailedPopupTag = "ui:win-message";

  // Registers a request of requester and posts its handling; fails without a
  // main loop, or when the remembered folder cannot be read (then nothing is
  // registered). A requester that can open popups ("popup-toggle") listens to
  // its own kFailedEvent with it, so the user sees why no dialog came.
  [[nodiscard]] static CError* openDialog(CObject* requester, const CFileDialogOptions& options);
  // The folder a remembered-folder item holds (bytes as the store gives
  // them); a stream error when they do not hold one string.
  [[nodiscard]] static CError* readFolderRecord(const CByteBuffer& bytes, CString& folder);

  // Shows the panel of request number; unregistered numbers do nothing. A
  // mode other than 0, 1 and 2 fails ("Invalid file dialog mode.") and
  // closes the request. A panel that cannot be shown closes the request and
  // tells the user: its error is logged and sent, as kFailedEvent of the
  // requester, to the requester's listeners (see openDialog).
  [[nodiscard]] static CError* handleEvent(i32 number);
  // The panel's answer to request number: the chosen full paths, none for a
  // cancel. Delivers them (sendResult); unregistered numbers do nothing.
  static void answer(i32 number, const CStringList& chosen);
  // Delivers list (a cancelled dialog: empty, or an empty first entry) as
  // the class comment says and posts the close.
  static void sendResult(i32 number, const CStringList& list);
  // Removes request number.
  static void closeRequest(i32 number);
  // A copy of request number, or of the default request.
  static CFileDialogRequest getRequest(i32 number);
  // Requests registered and not yet closed.
  static i32 getRequestCount();

  // The panel later dialogs use; null restores the zenity panel. Returns the
  // previous one. The caller keeps ownership.
  static CFileDialogPanel* setPanel(CFileDialogPanel* panel);
  // Frees the requests and the panel choice; a library calls it at unload,
  // before its memory pool goes, with no dialog open.
  static void releaseAtUnload();
};

// Replaces every occurrence of find in text by replacement, searching on
// after the inserted text; nothing for an empty find. Either width.
void replaceAllSubstrings(CString& text, const char* find, const char* replacement);

} // namespace kel
