/*
 * Lets a parameter choose which declared process runs inside this one. The declaration parses its
 * process list into entries by index; prepare compares the index and count values with the current
 * ones and, on a change, tears the old children down and builds new ones. Children form a chain:
 * input port 0 and the side inputs feed the first, and the last one feeds the outputs. sidePorts_
 * records which side inputs are linked, so that building, updating and tearing down stay in step.
 */
#include "Audio/Processes/CModProcessSwitch.h"

#include "Audio/Graph/CAudioProcessRun.h"
#include "Core/CError.h"
#include "Core/Tree/CObjectLookup.h"
#include "Core/CStringList.h"
#include "Core/NumberText.h"

namespace kel {

//==== CModProcessSwitchDef

CError* CModProcessSwitchDef::initChilds() {
  if (CError* error = CAudioProcessDefBaseInit::initChilds())
    return KEL_TRACE_CTX(error, getFullName());
  entries_.clear();
  const CString defChildName(getAttrString("def-child-name"));
  defIndex_ = getAttrInt("def-index");
  allpassBank_ = getAttrBool("is-allpass-bank");
  CStringList items;
  getAttrString("process-list").split(items, ';', true, true);
  for (i32 i = 0; i < items.count(); ++i) {
    const CString& item = items[i];
    const i32 colon = item.find(CString(":"));
    if (colon < 0)
      return KEL_ERROR_CTX(getFullName(),
                           "@kelstr_CModProcessSwitchDef_init_NoIndex No index delimiter ':' found in item #%1.",
                           CString::fromInt(i));
    const CString indexText = item.mid(0, colon);
    const i32 index = indexText.parseInt(-1);
    if (index < 0)
      return KEL_ERROR_CTX(getFullName(),
                           "@kelstr_CModProcessSwitchDef_init_IndexError Invalid index value '%1' in item #%2.",
                           indexText, CString::fromInt(i));
    // Checked before operator[] below, which would return the existing entry and let the later
    // item overwrite the earlier one.
    if (entries_.count(index) != 0)
      return KEL_ERROR_CTX(getFullName(),
                           "@kelstr_CModProcessSwitchDef_init_IndexDupeError Duplicate index value '%1' used in "
                           "item #%2.",
                           indexText, CString::fromInt(i));
    CEntry& entry = entries_[index];
    // An item reads index:path=name, the name being optional. For "3:a=b" the index is 3, the path
    // "a" and the child name "b"; for "3:a" the name comes from def-child-name.
    CString path = item.mid(colon + 1);
    const i32 equals = path.find(CString("="));
    if (equals >= 0) {
      entry.childName = path.mid(equals + 1);
      path = path.mid(0, equals);
    }
    if (entry.childName.isEmpty())
      entry.childName = defChildName;
    CAudioProcessDefBase* found = nullptr;
    if (CError* error = findObjectChecked(found, path))
      return KEL_TRACE_CTX(error, getFullName());
    entry.declaration = found;
  }
  return nullptr;
}

CAudioProcessBase* CModProcessSwitchDef::makeProcess(const CString&, const CAudioInstanceContext*, i32, i32,
                                                     CAudioBufferPool*, bool, bool) const {
  return new CModProcessSwitch;
}

const CModProcessSwitchDef::CEntry* CModProcessSwitchDef::findEntry(i32 index) const noexcept {
  auto it = entries_.find(index);
  // An index without an entry falls back to def-index. If that has no entry either, the result is
  // null and prepare builds no child.
  if (it == entries_.end())
    it = entries_.find(defIndex_);
  return it != entries_.end() ? &it->second : nullptr;
}

//==== CModProcessSwitch

CModProcessSwitch::CModProcessSwitch() {
  setLeaf(false);
  setInputsOnlyPassedOn();
  // The storages point at a valid empty one from the start, so they are never null before
  // bindParams.
  indexStorage_ = &emptyStorage();
  countStorage_ = &emptyStorage();
}

CModProcessSwitch::~CModProcessSwitch() {
  for (i32 i = children_.count() - 1; i >= 0; --i)
    delete children_[i];
}

void CModProcessSwitch::bindParams() {
  allocParam(0, &indexStorage_, &indexMask_);
  allocParam(1, &countStorage_, &countMask_);
}

void CModProcessSwitch::reset() noexcept {
  CAudioProcessBase::reset();
  for (CAudioProcessBase* child : children_)
    child->reset();
}

void CModProcessSwitch::process() noexcept {
  // Nearly every switch holds one child: its block without the loop keeps
  // fewer registers across the child's calls.
  const i32 count = children_.count();
  if (count == 1) {
    runProcessBlock(*children_[0]);
    return;
  }
  // Runs in chain order, so each child finds its predecessor's output of the same block.
  for (i32 i = 0; i < count; ++i)
    runProcessBlock(*children_[i]);
}

void CModProcessSwitch::disconnect() {
  // The child reads no more through the switch's input before its links go.
  endLeaveOutAtRest();
  for (CAudioProcessBase* child : children_)
    child->disconnect();
  CAudioProcessBase::disconnect();
}

// Brings the first child's side links in line with the current ports. At least one child must
// exist, which prepare checks before calling.
void CModProcessSwitch::updateSidePorts() {
  CAudioProcessBase* first = children_[0];
  // The index advances only when an entry stays, because removeAt moves the next one into the
  // current place.
  for (i32 i = 0; i < sidePorts_.count();) {
    const u32 port = static_cast<u32>(sidePorts_[i]);
    if (isSideInput(findPort(port))) {
      ++i;
      continue;
    }
    disconnectInputPort(port, first, port);
    sidePorts_.removeAt(i);
  }
  for (i32 p = 0; p < getPortCount(); ++p) {
    const u32 id = getPortAt(p)->getId();
    // Ports that are not side inputs count as known, so the loop below links only side inputs
    // missing from sidePorts_.
    bool known = !isSideInput(getPortAt(p));
    for (const i32 side : sidePorts_)
      known = known || static_cast<u32>(side) == id;
    if (known)
      continue;
    connectInputPort(id, first, id);
    sidePorts_.add(static_cast<i32>(id));
  }
}

void CModProcessSwitch::prepare() noexcept {
  // A new child or new inputs may let the switch be left out again.
  noteRestChange();
  if (haveInputsChanged() && children_.count() > 0)
    updateSidePorts();
  // The value -99999 means no index has been applied yet, so the first preparation goes on even
  // when neither parameter reports a change.
  const bool first = currentIndex_ == -99999;
  if (indexMask_ == 0 && countMask_ == 0 && !first)
    return;
  const i32 group = getGroupIndex();
  const i32 element = getElementIndex();
  const i32 index = static_cast<i32>(roundAwayFromZero(readParam(indexStorage_, group, element, 0.0)));
  const i32 count = static_cast<i32>(roundAwayFromZero(readParam(countStorage_, group, element, 0.0)));
  // A reported change that rounds to the same two numbers keeps the children, and with them their
  // running state.
  if (index == currentIndex_ && count == currentCount_)
    return;
  currentIndex_ = index;
  currentCount_ = count;
  // Runs before the lookup, so an index without an entry or a child count of zero leaves the
  // switch empty.
  tearDown();
  const auto* declaration = static_cast<const CModProcessSwitchDef*>(getDeclaration());
  const CModProcessSwitchDef::CEntry* entry = declaration != nullptr ? declaration->findEntry(index) : nullptr;
  // In an allpass bank an element gets one child for each element above it. With a count of 4,
  // element 0 gets 3 children, element 2 gets 1 and element 3 none.
  const i32 childCount = declaration != nullptr && declaration->isAllpassBank() ? count - 1 - element : 1;
  if (entry != nullptr && childCount > 0)
    build(*entry, childCount);
}

void CModProcessSwitch::tearDown() {
  if (children_.count() == 0)
    return;
  // All links go before any child is deleted: first the inputs, then the links between neighbours,
  // then the output, so no link is left pointing at a freed child.
  CAudioProcessBase* first = children_[0];
  disconnectInputPort(0, first, 0);
  for (const i32 side : sidePorts_)
    disconnectInputPort(static_cast<u32>(side), first, static_cast<u32>(side));
  sidePorts_.clear();
  for (i32 i = 0; i + 1 < children_.count(); ++i)
    children_[i]->removeOutputLink(children_[i + 1], 0, 0);
  removeOutputChild(children_[children_.count() - 1]);
  for (CAudioProcessBase* child : children_)
    child->disconnect();
  for (i32 i = children_.count() - 1; i >= 0; --i)
    delete children_[i];
  children_.clear();
}

void CModProcessSwitch::build(const CModProcessSwitchDef::CEntry& entry, i32 childCount) {
  childName_ = getFullName();
  if (!entry.childName.isEmpty()) {
    childName_.append(".");
    childName_.append(entry.childName);
  }
  const auto* declaration = static_cast<const CModProcessSwitchDef*>(getDeclaration());
  // Bank children take the element indexes after the switch's own: in element 1 with a count of 4
  // they are elements 2 and 3. Otherwise the single child shares the switch's element.
  const i32 shift = declaration->isAllpassBank() ? 1 : 0;
  for (i32 i = 0; i < childCount; ++i) {
    CAudioProcessBase* child = nullptr;
    if (CError* error = entry.declaration->createProcess(&child, childName_, getInstanceContext(), getGroupIndex(),
                                                         getElementIndex() + i + shift, getBufferPool(),
                                                         isStackChild(), false)) {
      // A child that fails to be created is logged and skipped, and the chain is linked from those
      // that remain. If all fail, the switch stays empty and nothing is connected.
      logAndDestroyError(error);
      delete child;
      continue;
    }
    children_.add(child);
  }
  if (children_.count() == 0)
    return;
  CAudioProcessBase* first = children_[0];
  connectInputPort(0, first, 0);
  for (i32 p = 0; p < getPortCount(); ++p) {
    const u32 id = getPortAt(p)->getId();
    if (!isSideInput(getPortAt(p)))
      continue;
    connectInputPort(id, first, id);
    // Recorded so that updateSidePorts does not link the port again and tearDown knows to unlink
    // it.
    sidePorts_.add(static_cast<i32>(id));
  }
  // Joins neighbours through port 0. With a single child the loop does nothing, and that child is
  // both the first and the last.
  for (i32 i = 0; i + 1 < children_.count(); ++i)
    children_[i]->addOutputLink(children_[i + 1], 0, 0);
  addOutputChild(children_[children_.count() - 1]);
}

} // namespace kel
