/*
 * Applies a copy or a reset to a list of bridges under one shared undo id. initChilds builds the
 * list, and the event handlers registered here walk it. Both working handlers follow the same
 * path: resolve selector and client, build a title, open an undo record, pass its id to each
 * bridge that resolves, then submit the record. If the selector or the client is null, the handler
 * returns before anything changes.
 */
#include "UI/Controls/CParamGroupController.h"

#include "Core/CLog.h"
#include "Core/Tree/CMemberHandlers.h"
#include "Other/Link/CAudioInterfaceClient.h"
#include "UI/Binding/CParamBridge.h"
#include "UI/Binding/CParamGroupSelector.h"

namespace kel {

namespace {

// Stands for "no undo record". openUndo returns it after a failure, and the handlers test for it
// before they submit.
constexpr u32 kNoUndo = 0xFFFFFFFFu;

} // namespace

// Covers a controller destroyed without onRelease; after onRelease the list is empty and this does
// nothing.
CParamGroupController::~CParamGroupController() {
  dropBridges();
}

void CParamGroupController::registerClassInfo(CObjectClassInfo* info) {
  CObject::registerClassInfo(info);
  addMemberEvent<&CParamGroupController::onCopyGroupFrom>(info, "copy-group-from");
  addMemberEvent<&CParamGroupController::onGroupChange>(info, "group-change");
  addMemberEvent<&CParamGroupController::onResetGroup>(info, "reset-group");
}

CError* CParamGroupController::initChilds() {
  if (CError* error = CObject::initChilds())
    return KEL_TRACE_CTX(error, getFullName());
  client_.bind(this, CString(), CString(), nullptr, CString("interface-client"));
  client_.setRequired(true);
  groupSelector_.bind(this, CString(), CString(), nullptr, CString("group-selector"));
  groupSelector_.setRequired(true);
  for (CObject* child : getChildren()) {
    // A non-empty "bridge" takes precedence: the child's "object" is then not read.
    const CString& path = child->getAttrString("bridge");
    if (!path.isEmpty()) {
      auto* ref = new CTarget<CParamBridge*>();
      ref->bind(child, path, CString(), nullptr, CString());
      bridges_.add(ref);
      continue;
    }
    const CString& other = child->getAttrString("object");
    if (other.isEmpty())
      continue;
    auto* source = dynamic_cast<CParamGroupController*>(findObject(other));
    // The cast also gives null for an object of another class. The controller itself is excluded
    // because the loop below would append to the very list it is walking.
    if (source == nullptr || source == this)
      continue;
    for (const CTarget<CParamBridge*>* from : source->bridges_) {
      // Each entry becomes a new reference with the same owner, path, event, listener and
      // attribute. Sharing the pointer instead would delete it twice, since each controller
      // deletes its own list. Bridges added to the source later do not appear here.
      auto* ref = new CTarget<CParamBridge*>();
      ref->bind(from->getOwner(), from->getDefaultPath(), from->getChangeEvent(), from->getListener(),
                from->getAttrName());
      ref->setRequired(from->isRequired());
      bridges_.add(ref);
    }
  }
  return nullptr;
}

void CParamGroupController::dropBridges() {
  for (i32 i = bridges_.count() - 1; i >= 0; --i)
    delete bridges_[i];
  // Resetting the count after the deletes makes a second call harmless, as happens when the
  // destructor follows onRelease.
  bridges_.setCount(0);
}

void CParamGroupController::onRelease() {
  dropBridges();
  CObject::onRelease();
}

// A failure is logged and not passed on, so the copy or reset still runs, with kNoUndo as its id.
u32 CParamGroupController::openUndo(CAudioInterfaceClient* client, const CString& title) {
  u32 id = kNoUndo;
  if (CError* error = client->createUndoData(title, false, static_cast<i32>(kNoUndo), id)) {
    logAndDestroyError(error);
    return kNoUndo;
  }
  return id;
}

CError* CParamGroupController::onCopyGroupFrom(CAttrMap* data) {
  CString text = data != nullptr ? kel::getAttrString(*data, CString("text")) : CString();
  // Cuts up to the first ';' until none is left: "a;b;3" becomes "b;3" and then "3".
  for (i32 at = text.find(CString(";")); at >= 0; at = text.find(CString(";")))
    text = text.mid(at + 1);
  const i32 n = text.parseInt(0);
  CParamGroupSelector* selector = groupSelector_.resolve();
  CAudioInterfaceClient* client = client_.resolve();
  if (selector == nullptr || client == nullptr)
    return nullptr;
  const i32 current = selector->getSelectedGroup();
  // The text counts from 1 and the selector from 0, hence n - 1. With group 0 selected, "1" would
  // copy the group onto itself and is ignored, and "2" copies from index 1.
  if (n <= 0 || n - 1 == current)
    return nullptr;
  const i32 source = n - 1;
  CString title("Group ");
  title.append(client->getGroupName(source));
  title.append(" to ");
  title.append(client->getGroupName(current));
  title.append(" copy");
  const CString& section = getAttrString("title");
  if (!section.isEmpty()) {
    title.append(" (");
    title.append(section);
    title.append(")");
  }
  const u32 id = openUndo(client, title);
  // References are resolved at the moment of use, and one without a bridge is passed over while
  // the others still run.
  for (CTarget<CParamBridge*>* ref : bridges_)
    if (CParamBridge* bridge = ref->resolve())
      bridge->copyGroupValues(source, current, id);
  if (id != kNoUndo)
    client->submitUndoData(id, CString());
  return nullptr;
}

CError* CParamGroupController::onGroupChange(CAttrMap*) {
  return nullptr;
}

CError* CParamGroupController::onResetGroup() {
  CParamGroupSelector* selector = groupSelector_.resolve();
  CAudioInterfaceClient* client = client_.resolve();
  if (selector == nullptr || client == nullptr)
    return nullptr;
  const i32 current = selector->getSelectedGroup();
  const CString& section = getAttrString("title");
  CString title;
  // Without a section the title reads "Group 1 reset", so the group name appears in both forms.
  if (section.isEmpty()) {
    title.append("Group ");
    title.append(client->getGroupName(current));
  } else {
    title.append(section);
    title.append(" (");
    title.append(client->getGroupName(current));
    title.append(")");
  }
  title.append(" reset");
  const u32 id = openUndo(client, title);
  for (CTarget<CParamBridge*>* ref : bridges_)
    if (CParamBridge* bridge = ref->resolve())
      bridge->resetValue(current, -1, id, false, false);
  // Submitted after the loop, once all bridges have had the id.
  if (id != kNoUndo)
    client->submitUndoData(id, CString());
  return nullptr;
}

} // namespace kel
