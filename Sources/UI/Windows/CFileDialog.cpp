/*
 * Runs file dialogs as numbered requests held in one table that the whole process shares.
 * openDialog stores a copy of the options and posts only the number; each later step looks the
 * request up again and stops if it has been closed. handleEvent shows the panel, answer reshapes
 * the chosen paths into a list, and sendResult turns that list into event data, remembers the
 * folder, dispatches the event and posts the close. A panel that fails to show takes the same way
 * out with an empty list, so the request is still closed.
 */
#include "UI/Windows/CFileDialog.h"

#include "Core/System/CAppData.h"
#include "Core/CByteBuffer.h"
#include "Core/Tree/CEventListenerRegistry.h"
#include "Core/System/CMainLoop.h"
#include "Core/IO/CMemoryReader.h"
#include "Core/Tree/CObjectEventBridge.h"
#include "Core/IO/CWriteSeqBuffer.h"
#include "UI/Windows/CZenityFileDialogPanel.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>

namespace kel {

namespace {

// The process's requests. Made on first use; no static destructor frees
// them, since that would free pool strings after the pool has gone: a
// library that unloads releases them first (CFileDialog::releaseAtUnload).
struct CFileDialogState {
  std::recursive_mutex mutex;
  // Keeps isRegistered false. getRequest returns a copy of it for an unknown number, so callers
  // test that flag instead of a pointer.
  CFileDialogRequest defaultRequest;
  std::map<i32, CFileDialogRequest> requests; // mutex
  // Counts up and does not go back when a request closes, so a late call that carries a closed
  // number finds no newer request under it.
  i32 nextRequestId = 1;                      // mutex
  CFileDialogPanel* panel = nullptr;          // main thread
};

// The atomic pointer is a function-local static that starts as null, so it is ready whenever the
// first caller arrives, whatever the order of static initialisation.
std::atomic<CFileDialogState*>& stateInstance() {
  static std::atomic<CFileDialogState*> instance{nullptr};
  return instance;
}

// Threads that reach the first use together each make a table; the first to
// publish its own wins and the others free theirs, so every thread shares one.
CFileDialogState& state() {
  std::atomic<CFileDialogState*>& instance = stateInstance();
  CFileDialogState* current = instance.load(std::memory_order_acquire);
  if (current != nullptr)
    return *current;
  auto* made = new CFileDialogState();
  // On failure the exchange writes the winner's pointer into current, which is what the last
  // return uses. The release half publishes the finished table to threads that load the pointer
  // with acquire.
  if (instance.compare_exchange_strong(current, made, std::memory_order_acq_rel, std::memory_order_acquire))
    return *made;
  delete made;
  return *current;
}

// Looks the panel up at each call, so a request that was posted but not yet shown uses whatever
// setPanel installed in the meantime.
CFileDialogPanel* activePanel() {
  static CZenityFileDialogPanel zenity;
  CFileDialogState& s = state();
  return s.panel != nullptr ? s.panel : &zenity;
}

// Clears target first, so keys missing from source do not survive. Passing one map as both
// arguments would empty it; the self-assignment test in operator= keeps that from happening.
void copyTextMap(CTreeMap<CString, CString>& target, const CTreeMap<CString, CString>& source) {
  target.clear();
  for (auto* n = source.first(); n != nullptr; n = CTreeMap<CString, CString>::next(n))
    target.findOrInsert(n->key)->value = n->value;
}

void copyAttrMap(CAttrMap& target, const CAttrMap& source) {
  target.clear();
  for (auto* n = source.first(); n != nullptr; n = CAttrMap::next(n))
    target.findOrInsert(n->key)->value.assignValue(n->value);
}

// Numbers travel through the main loop as the context pointer itself.
void* numberToContext(i32 number) noexcept {
  // Going through u32 keeps the upper half of a 64-bit pointer zero, and contextToNumber reverses
  // the steps: 7 becomes address 7 and comes back as 7. Nothing is allocated, so a post that fails
  // leaves nothing to free.
  return reinterpret_cast<void*>(static_cast<std::uintptr_t>(static_cast<u32>(number)));
}
i32 contextToNumber(void* context) noexcept {
  return static_cast<i32>(static_cast<u32>(reinterpret_cast<std::uintptr_t>(context)));
}

// The loop's callback returns nothing, so an error from handleEvent has to end here.
void handleEventCall(void* context) {
  if (CError* error = CFileDialog::handleEvent(contextToNumber(context)))
    logAndDestroyError(error);
}

void closeRequestCall(void* context) {
  CFileDialog::closeRequest(contextToNumber(context));
}

// Logs error and sends its message as the requester's kFailedEvent, which a
// requester that opens popups shows in a message window.
void reportFailure(const CFileDialogRequest& request, CError* error) {
  // The text is copied out before logAndDestroyError, because the error is gone afterwards. Only
  // its first line is used; an error without lines gives an empty message.
  CString message;
  if (error->lines().count() > 0)
    message = error->lines()[0];
  logAndDestroyError(error);
  CAttrMap* data = newEventRecord();
  data->findOrInsert(CString("popup-tag"))->value.setText(CString(CFileDialog::kFailedPopupTag));
  data->findOrInsert(CString("title"))->value.setText(CString("File dialog"));
  data->findOrInsert(CString("title-message"))->value.setText(message);
  data->findOrInsert(CString("is-popup-toggle-always-create"))->value.setBool(true);
  data->findOrInsert(CString("window-alignment"))->value.setText(CString("center"));
  // A failed dispatch is only logged, not reported through this function again, and the record is
  // destroyed on both paths.
  if (CError* sent = CEventListenerRegistry::dispatchById(request.requesterRegistryId, request.requesterName,
                                                          CString(CFileDialog::kFailedEvent), data,
                                                          CObject::kNotifyThroughBridge))
    logAndDestroyError(KEL_TRACE(sent));
  destroyEventRecord(data);
}

// The store and item name of a folder key.
CAppData& folderStore(const CString& folderKey, CString& itemName) {
  // "/samples" gives the global store and item "samples"; "samples" gives the local store and the
  // same item name. openDialog reads and sendResult writes through this one function, so both
  // reach the same item.
  if (folderKey.startsWith(CString("/"))) {
    itemName = folderKey.mid(1);
    return CAppData::getGlobal();
  }
  itemName = folderKey;
  return CAppData::getLocal();
}

// The -1 for a path without "/" suits the callers: mid(slash + 1) then starts at 0 and yields the
// whole text as the name.
i32 lastSlash(const CString& path) {
  for (i32 i = path.length() - 1; i >= 0; --i)
    if (path.charAt(i) == '/')
      return i;
  return -1;
}

// name with "." and the default extension when it has none.
void addDefaultExtension(CString& name, const CString& defaultExtension) {
  if (name.isEmpty() || defaultExtension.isEmpty())
    return;
  // Scans back to the last ".". With default "wav", "take" becomes "take.wav", while "take.1"
  // stays as it is because "1" counts as an extension. An empty name has already returned, which
  // keeps the name of a chosen folder empty.
  i32 dot = name.length() - 1;
  while (dot >= 0 && name.charAt(dot) != '.')
    --dot;
  if (dot >= 0 && dot + 1 < name.length())
    return; // text after the last "." is an extension
  name.appendChar('.');
  name.append(defaultExtension);
}

} // namespace

//==== options

CFileDialogOptions::CFileDialogOptions(const CFileDialogOptions& other) {
  *this = other;
}

// Requests are copied into and out of the table through this operator, so a new option field needs
// a line here or it falls back to its default on the way. The two maps are copied node by node by
// the helpers above.
CFileDialogOptions& CFileDialogOptions::operator=(const CFileDialogOptions& other) {
  if (this == &other)
    return *this;
  mode = other.mode;
  folder = other.folder;
  fileName = other.fileName;
  defaultExtension = other.defaultExtension;
  copyTextMap(fileTypes, other.fileTypes);
  isMultipleSelection = other.isMultipleSelection;
  resultEvent = other.resultEvent;
  copyAttrMap(eventParams, other.eventParams);
  folderKey = other.folderKey;
  return *this;
}

//==== text

void replaceAllSubstrings(CString& text, const char* find, const char* replacement) {
  const CString needle(find);
  if (needle.isEmpty())
    return;
  const CString inserted(replacement);
  i32 from = 0;
  for (i32 at = text.find(needle, from); at >= 0; at = text.find(needle, from)) {
    CString result = text.mid(0, at);
    result.append(inserted);
    result.append(text.mid(at + needle.length()));
    text = result;
    // Skipping the inserted text is what ends the loop when the replacement contains find:
    // replacing "a" by "aa" in "ab" gives "aab" with from at 2, so the new letters are not matched
    // again.
    from = at + inserted.length();
  }
}

//==== requests

CError* CFileDialog::openDialog(CObject* requester, const CFileDialogOptions& options) {
  // The steps that can fail before the post come ahead of registration, so their errors leave no
  // entry in the table. The changes below are made to the request's own copy; the caller's options
  // stay untouched.
  CFileDialogRequest request;
  request.isRegistered = true;
  request.options = options;
  request.requesterName = requester->getFullName();
  request.requesterRegistryId = requester->getListenerRegistryId();
  CFileDialogOptions& o = request.options;
  const CTreeMap<CString, CEventHandler>* events = requester->getClassEventHandlers();
  if (events != nullptr && events->lookup(CString("popup-toggle")) != nullptr)
    requester->listenObject(request.requesterName, CString(kFailedEvent), CString("popup-toggle"));

  // Each of these characters in the proposed name becomes a space, so "mix 1/2?" is proposed as
  // "mix 1 2 ". Names for opening are left alone.
  if (o.mode == CFileDialogOptions::kSaveFile)
    for (const char* c : {"|", "\\", "/", "*", "\"", ">", "<", "?"})
      replaceAllSubstrings(o.fileName, c, " ");
  // The map is in key order, so with types "wav" and "aif" the default is "aif", whichever was
  // added first.
  if (o.defaultExtension.isEmpty() && o.fileTypes.first() != nullptr)
    o.defaultExtension = o.fileTypes.first()->key;

  // A remembered folder replaces the one given in the options; when the store yields no bytes, the
  // given one stays.
  if (!o.folderKey.isEmpty()) {
    CString itemName;
    CByteBuffer bytes;
    folderStore(o.folderKey, itemName).getData(itemName, bytes, kFolderRecordId, false);
    if (!bytes.isEmpty()) {
      CString folder;
      if (CError* error = readFolderRecord(bytes, folder))
        return KEL_TRACE(error);
      o.folder = folder;
    }
  }

  CMainLoop* loop = CMainLoop::getMain();
  if (loop == nullptr)
    return KEL_ERROR("@kelstr_CFileDialog_openDialog_NoMainLoop No main loop to run the file dialog on.");
  CFileDialogState& s = state();
  i32 number = 0;
  {
    // Taking the number and inserting the request under one lock keeps two callers from getting
    // the same number. The lock is released before the post.
    const std::lock_guard<std::recursive_mutex> lock(s.mutex);
    number = s.nextRequestId++;
    s.requests[number] = request;
  }
  // Without a posted call nothing would ever show or close this request, so it is taken out again
  // before the error is returned.
  if (CError* error = loop->post(&handleEventCall, numberToContext(number))) {
    closeRequest(number);
    return KEL_TRACE(error);
  }
  return nullptr;
}

CError* CFileDialog::readFolderRecord(const CByteBuffer& bytes, CString& folder) {
  // The reader takes a signed 32-bit length; 0x7FFFFFFF is the largest value that survives the
  // cast below.
  if (bytes.size() > 0x7FFFFFFFu)
    return KEL_ERROR("@kelstr_CFileDialog_readFolderRecord_TooLarge Remembered folder of %1 bytes.",
                     CString::fromInt64(bytes.size()));
  CMemoryReader reader(bytes.data(), static_cast<i32>(bytes.size()));
  KEL_TRY(reader.readString(folder));
  return nullptr;
}

CError* CFileDialog::handleEvent(i32 number) {
  // A copy, so the options passed to the panel stay valid even if the request is closed while show
  // runs.
  const CFileDialogRequest request = getRequest(number);
  if (!request.isRegistered)
    return nullptr;
  const CFileDialogOptions& o = request.options;
  if (o.mode != CFileDialogOptions::kOpenFiles && o.mode != CFileDialogOptions::kSaveFile &&
      o.mode != CFileDialogOptions::kChooseFolder) {
    // Nothing can ever answer it, so it does not wait for an answer.
    closeRequest(number);
    return KEL_ERROR("@kelstr_CFileDialog_handleEvent_InvalidMode Invalid file dialog mode.");
  }

  // A panel that fails gives no answer, so the empty list sent here does the closing. The result
  // is then null because reportFailure has already logged and destroyed the error.
  if (CError* error = activePanel()->show(number, o)) {
    reportFailure(request, KEL_TRACE(error));
    sendResult(number, CStringList());
  }
  return nullptr;
}

// Builds the two list shapes that sendResult tells apart by count. With multiple selection,
// "/a/x.wav" and "/a/y.wav" become "/a", "x.wav", "y.wav"; otherwise the list is the first path,
// unsplit, and further paths are ignored.
void CFileDialog::answer(i32 number, const CStringList& chosen) {
  const CFileDialogRequest request = getRequest(number);
  if (!request.isRegistered)
    return;
  const CFileDialogOptions& o = request.options;
  CStringList list;
  if (chosen.count() > 0) {
    if (o.mode == CFileDialogOptions::kOpenFiles && o.isMultipleSelection) {
      // The first file's folder, then every file's name.
      for (i32 i = 0; i < chosen.count(); ++i) {
        const i32 slash = lastSlash(chosen[i]);
        if (i == 0)
          list.add(slash >= 0 ? chosen[i].mid(0, slash) : CString());
        list.add(chosen[i].mid(slash + 1));
      }
    } else {
      list.add(chosen[0]);
    }
  }
  sendResult(number, list);
}

void CFileDialog::sendResult(i32 number, const CStringList& list) {
  const CFileDialogRequest request = getRequest(number);
  if (!request.isRegistered)
    return;
  const CFileDialogOptions& o = request.options;
  if (list.count() > 0 && !list[0].isEmpty()) {
    CString path = list[0];
    // The result is written into a copy, so the request's parameters stay unchanged. The keys set
    // below replace parameters of the same name.
    CAttrMap* data = copyEventRecord(o.eventParams);
    if (list.count() == 1) {
      CString name;
      if (o.mode != CFileDialogOptions::kChooseFolder) {
        // "/a/b/x.wav" has its last slash at 4, giving name "x.wav" and path "/a/b/". A chosen
        // folder skips this and keeps its whole text as the path.
        const i32 slash = lastSlash(path);
        name = path.mid(slash + 1);
        path = slash >= 0 ? path.mid(0, slash + 1) : CString();
      }
      addDefaultExtension(name, o.defaultExtension);
      if (o.isMultipleSelection) {
        data->findOrInsert(CString("count"))->value.setInt(1);
        data->findOrInsert(CString("0"))->value.setFromText(name);
      } else {
        data->findOrInsert(CString("filename"))->value.setFromText(name);
      }
    } else {
      // Puts back the slash that answer cut off, so "path" has the same form for one file and for
      // several.
      path.appendChar('/');
      // Counts only the names that are kept, so the keys have no gaps: "/a", "x.wav", "", "y.wav"
      // gives "0" and "1" with a count of 2.
      i32 n = 0;
      for (i32 i = 1; i < list.count(); ++i) {
        if (list[i].isEmpty())
          continue;
        CString name = list[i];
        addDefaultExtension(name, o.defaultExtension);
        data->findOrInsert(CString::fromInt(n))->value.setFromText(name);
        ++n;
      }
      data->findOrInsert(CString("count"))->value.setInt(n);
    }
    data->findOrInsert(CString("path"))->value.setFromText(path);

    if (!o.folderKey.isEmpty()) {
      CWriteSeqBuffer buffer;
      // Failing to encode the folder costs only the memory of it; the error is logged and the
      // result event still goes out.
      if (CError* error = buffer.writeString(path)) {
        logAndDestroyError(KEL_TRACE(error));
      } else {
        CByteBuffer bytes;
        buffer.getBytes(bytes);
        CString itemName;
        folderStore(o.folderKey, itemName).setData(itemName, bytes, &state(), kFolderRecordId);
      }
    }
    if (CError* error = CEventListenerRegistry::dispatchById(request.requesterRegistryId, request.requesterName,
                                                             o.resultEvent, data, CObject::kNotifyThroughBridge))
      logAndDestroyError(KEL_TRACE(error));
    destroyEventRecord(data);
  }
  // Reached for cancelled dialogs too. Until the posted call runs, the request stays registered
  // and getRequestCount still includes it.
  CMainLoop* loop = CMainLoop::getMain();
  if (loop == nullptr || !loop->tryPost(&closeRequestCall, numberToContext(number)))
    closeRequest(number); // answered already: nothing is lost by closing now
}

// Erasing a number that is not in the table does nothing, so closing twice is harmless.
void CFileDialog::closeRequest(i32 number) {
  CFileDialogState& s = state();
  const std::lock_guard<std::recursive_mutex> lock(s.mutex);
  s.requests.erase(number);
}

// The copy is made while the lock is held, so callers can read it afterwards without locking.
CFileDialogRequest CFileDialog::getRequest(i32 number) {
  CFileDialogState& s = state();
  const std::lock_guard<std::recursive_mutex> lock(s.mutex);
  const auto found = s.requests.find(number);
  return found != s.requests.end() ? found->second : s.defaultRequest;
}

i32 CFileDialog::getRequestCount() {
  CFileDialogState& s = state();
  const std::lock_guard<std::recursive_mutex> lock(s.mutex);
  return static_cast<i32>(s.requests.size());
}

// The pointer is swapped for null before the delete, so a second call deletes null, which does
// nothing. Any later use would build a fresh table, with numbers starting at 1 again.
void CFileDialog::releaseAtUnload() {
  delete stateInstance().exchange(nullptr, std::memory_order_acq_rel);
}

// Changes the panel without taking the mutex, which guards only the table and the next number;
// call it on the main thread, where activePanel reads the pointer.
CFileDialogPanel* CFileDialog::setPanel(CFileDialogPanel* panel) {
  CFileDialogState& s = state();
  CFileDialogPanel* previous = s.panel;
  s.panel = panel;
  return previous;
}

} // namespace kel
