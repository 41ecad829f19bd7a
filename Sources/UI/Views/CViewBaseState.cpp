/*
 * Turns a view's set of active state names into attribute values, and runs the commands bound to
 * the view's events. A state change edits activeStates, then applyStates rebuilds the values from
 * the saved defaults plus the active state objects and passes them to plain attribute writes, to
 * the three attribute morphs or to the colour fade. Morphs that do not arrive at once subscribe to
 * window frames, and onTimer steps them until both running flags are clear. Commands close the
 * loop, since they can change states, which can start morphs, whose arrival runs the "state-ready"
 * commands. State objects must be registered before their attributes are altered, because
 * registration saves the defaults.
 */
#include "UI/Views/CViewBaseState.h"

#include "Core/CLog.h"
#include "Core/CStringList.h"
#include "Core/NumberText.h"
#include "Core/Tree/CMemberHandlers.h"
#include "Core/Tree/CSharedAttribute.h"
#include "UI/Views/CViewState.h"

#include <cmath>
#include <cstdio>
#include <string_view>

namespace kel {

namespace {

// An attribute of a state object as a double; 0.0 when it cannot be read.
f64 stateDouble(CObject* object, const char* name) {
  CAttrValue* value = object->findAttr(CString(name));
  if (value == nullptr || value->kind() == CAttrValue::kKindEmpty)
    return 0.0;
  if (value->kind() == CAttrValue::kKindText) {
    // Text that does not parse gives 0.0, so a malformed duration acts like an absent one.
    bool ok = false;
    const f64 v = parseDoubleText(value->getText(), &ok);
    return ok ? v : 0.0;
  }
  return value->getDouble();
}

// The target is emptied first, so no entry of an earlier use survives the copy.
void copyMap(const CAttrMap& from, CAttrMap& to) {
  to.clear();
  for (auto* n = from.first(); n != nullptr; n = CAttrMap::next(n))
    to.findOrInsert(n->key)->value = n->value;
}

// Compares addresses and does not touch the command itself, so the question can be asked about a
// command that has been detached meanwhile.
bool listHolds(const CViewCommandList& list, const CViewCommand* command) {
  for (const CViewCommand* c : list) {
    if (c == command)
      return true;
  }
  return false;
}

} // namespace

CViewBaseState::~CViewBaseState() {
  delete stateData_;
  stateData_ = nullptr;
}

void CViewBaseState::registerClassInfo(CObjectClassInfo* info) {
  CViewBasePlacement::registerClassInfo(info);
  // These names are the events other objects send. "timer" must match the event name that
  // listenFrames passes to listenObject, or running morphs would get no frames.
  addMemberEvent<&CViewBaseState::onSetState>(info, "set-state");
  addMemberEvent<&CViewBaseState::onTimer>(info, "timer");
  addMemberEvent<&CViewBaseState::onUnsetState>(info, "unset-state");
}

CError* CViewBaseState::init() {
  if (CError* error = CViewBasePlacement::init())
    return KEL_TRACE_CTX(error, getFullName());
  const CString colorState(getAttrString("color-state"));
  const CString range(getAttrString("image-set-range"));
  // Returning here creates no state data. While stateData_ stays null, setting states, applying
  // them and running commands return without effect; a later registration of a state or command
  // creates it.
  if (colorState.isEmpty() && range.isEmpty() && !getAttrBool("has-view-states"))
    return nullptr;
  ensureStateData();
  stateData_->declaredItem.colorState = colorState;
  stateData_->declaredItem.imageSetRange = range;
  // The items start out identical, with empty stateNames, so sameStates reports that no fade is
  // pending and the first startColorMorph may fill nextItem.
  stateData_->currentItem = stateData_->declaredItem;
  stateData_->nextItem = stateData_->declaredItem;
  stateData_->targetItem = stateData_->declaredItem;
  return nullptr;
}

CError* CViewBaseState::initChilds() {
  if (CError* error = CViewBasePlacement::initChilds())
    return KEL_TRACE_CTX(error, getFullName());
  // The first pass comes after the children's initialisation and is not instant, so durations
  // found in the saved defaults or in active states apply to it as well.
  if (CError* error = applyStates(false))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

// May be called repeatedly: existing data is kept. The registration functions rely on this, as
// they can run whether or not init() created the data.
void CViewBaseState::ensureStateData() {
  if (stateData_ == nullptr)
    stateData_ = new CViewStateData();
}

CError* CViewBaseState::onSetState(CAttrMap* data) {
  // An event without data yields an empty name list, which changeStates ignores, so no
  // recomputation takes place.
  const CString names(data != nullptr ? kel::getAttrString(*data, CString("state")) : emptyString);
  if (CError* error = setState(names, false))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CViewBaseState::onUnsetState(CAttrMap* data) {
  const CString names(data != nullptr ? kel::getAttrString(*data, CString("state")) : emptyString);
  if (CError* error = unsetState(names, false))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

// The two kinds of morph are stepped independently, but "state-ready" waits until neither flag is
// set. If the fade ends at one frame and a width morph three frames later, the commands run at the
// later one.
CError* CViewBaseState::onTimer() {
  if (stateData_ == nullptr)
    return nullptr;
  if (stateData_->colorMorphRunning)
    stepColorMorph();
  if (stateData_->attrMorphRunning) {
    if (CError* error = stepAttrMorphs())
      return KEL_TRACE_CTX(error, getFullName());
  }
  if (stateData_->colorMorphRunning || stateData_->attrMorphRunning)
    return nullptr;
  if (CError* error = runCommand(CString("state-ready"), nullptr))
    return KEL_TRACE_CTX(error, getFullName());
  // This must follow the commands: one of them may have set a state and started a new morph, and
  // unlistenFrames then sees the raised flag and keeps the subscription.
  unlistenFrames();
  return nullptr;
}

//==== morphs

namespace {

// Only the names decide whether a fade is pending. Items that differ in colorState or
// imageSetRange but not in names count as the same.
bool sameStates(const CViewStateItem& a, const CViewStateItem& b) {
  return a.stateNames == b.stateNames;
}

// The returned view points into narrowed, so the caller must keep that string alive and unchanged
// for as long as it uses the view. startMorph declares a and b for this purpose.
std::string_view textView(const CString& text, CString& narrowed) {
  narrowed = CString::narrowCopy(text);
  return {reinterpret_cast<const char*>(narrowed.chars8()), static_cast<std::size_t>(narrowed.length())};
}

} // namespace

void CViewBaseState::listenFrames() {
  CViewBasePlacement* root = getRootPlacement();
  // Without a root placement or a "window" attribute there is no sender to listen to, and the call
  // does nothing.
  const CString window(root != nullptr ? root->getAttrString("window") : emptyString);
  if (!window.isEmpty())
    listenObject(window, CString("render"), CString("timer"));
}

void CViewBaseState::unlistenFrames() {
  if (wantsFrames())
    return;
  CViewBasePlacement* root = getRootPlacement();
  const CString window(root != nullptr ? root->getAttrString("window") : emptyString);
  if (!window.isEmpty())
    unlistenObject(window, CString("render"));
}

CError* CViewBaseState::followMorph(bool running) {
  if (running) {
    listenFrames();
    return nullptr;
  }
  if (CError* error = runCommand(CString("state-ready"), nullptr))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

// Starts one morph and takes its first step in the same call. That step covers the other two
// morphs as well, so the running flag afterwards speaks for the three together, and a width that
// arrives at once does not report "state-ready" while opacity is still moving.
CError* CViewBaseState::startMorph(f64 duration, CViewMorph& morph, const CString& name, const CString& targetText) {
  if (stateData_ == nullptr)
    return nullptr;
  const f64 now = getFrameTime();
  CAttrValue* current = findAttr(name);
  // The start is what the attribute holds now, not the default, so a morph redirected halfway
  // continues from its present value instead of jumping.
  const CString startText(current != nullptr ? CString(current->getText()) : CString());
  CString a;
  CString b;
  if (!morph.start(name, textView(startText, a), textView(targetText, b), now, duration)) {
    // A change of unit is not animated.
    if (CError* error = writeMorph(morph))
      return KEL_TRACE_CTX(error, getFullName());
  }
  stateData_->attrMorphRunning = true;
  if (CError* error = stepAttrMorphs())
    return KEL_TRACE_CTX(error, getFullName());
  if (CError* error = followMorph(stateData_->attrMorphRunning))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CViewBaseState::stepAttrMorphs() {
  if (stateData_ == nullptr)
    return nullptr;
  CViewStateData& d = *stateData_;
  // The flag is cleared once and then handed by reference to the three steps. A morph that has
  // arrived must leave it as it is, or it would hide an earlier one that still runs.
  d.attrMorphRunning = false;
  for (CViewMorph* morph : {&d.opacityMorph, &d.widthMorph, &d.heightMorph}) {
    if (CError* error = stepMorph(*morph, d.attrMorphRunning))
      return KEL_TRACE_CTX(error, getFullName());
  }
  return nullptr;
}

CError* CViewBaseState::stepMorph(CViewMorph& morph, bool& running) {
  if (!morph.step(getFrameTime(), running))
    return nullptr;
  if (CError* error = writeMorph(morph))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CViewBaseState::writeMorph(const CViewMorph& morph) {
  // A percentage goes out as text because a bare number would lose its unit, and startMorph reads
  // this same attribute's text as the start of the next morph.
  if (morph.isPercent)
    return setAttrText(morph.attrName, morph.valueText(), true);
  return setAttrDouble(morph.attrName, morph.current, true);
}

CError* CViewBaseState::startColorMorph(f64 morphDuration, const CViewStateItem& item) {
  if (stateData_ == nullptr)
    return nullptr;
  CViewStateData& d = *stateData_;
  // With no fade pending, item becomes the next one and gets a fresh time window. Otherwise the
  // running blend keeps its items and times. Example: while "" fades to "hover", a request for
  // "hover pressed" changes targetItem alone; at the handover "hover" becomes current and "hover
  // pressed" next.
  if (sameStates(d.currentItem, d.nextItem)) {
    d.nextItem = item;
    d.colorMorphStart = getFrameTime();
    d.colorMorphEnd = d.colorMorphStart + morphDuration;
  }
  d.targetItem = item;
  d.colorMorphDuration = morphDuration;
  d.colorMorphRunning = true;
  // If item has the same names as currentItem, this step clears the flag straight away, and
  // followMorph runs "state-ready" without subscribing to frames.
  stepColorMorph();
  if (CError* error = followMorph(d.colorMorphRunning))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

void CViewBaseState::stepColorMorph() {
  if (stateData_ == nullptr)
    return;
  CViewStateData& d = *stateData_;
  // A fade ends one step after its handover: the handover copies targetItem into nextItem, and if
  // the target was not changed meanwhile, the following step finds equal names and stops.
  if (sameStates(d.currentItem, d.nextItem)) {
    d.colorMorphRunning = false;
  } else {
    const f64 now = getFrameTime();
    d.morphProgress = easedMorphProgress(d.colorMorphStart, d.colorMorphEnd, now);
    if (d.morphProgress > 0.95) {
      d.currentItem = d.nextItem;
      d.nextItem = d.targetItem;
      // The next fade gets a full duration counted from now, not from the old end. With a duration
      // of 0.5 and a handover at 2.4, it runs from 2.4 to 2.9. Progress returns to 0.0 because
      // currentItem has just become what was nearly fully shown.
      d.colorMorphStart = now;
      d.colorMorphEnd = now + d.colorMorphDuration;
      d.morphProgress = 0.0;
    }
  }
  invalidate();
}

//==== states

bool CViewBaseState::isStateActive(const CString& name) const {
  // Presence of the key marks a state as active; the stored number is not consulted.
  return stateData_ != nullptr && stateData_->activeStates.find(name) != nullptr;
}

// Updates the whole set before recomputing, so "a b" causes one pass of applyStates and no
// intermediate look with just "a". Setting a name twice or clearing an absent one leaves the set
// unchanged, but the pass still runs.
CError* CViewBaseState::changeStates(const CString& names, bool instant, bool active) {
  if (stateData_ == nullptr || names.isEmpty())
    return nullptr;
  CStringList list;
  names.split(list, ' ', true, true);
  for (const CString* name : list) {
    if (active)
      stateData_->activeStates.findOrInsert(*name)->value = 1;
    else
      (void)stateData_->activeStates.remove(*name);
  }
  if (CError* error = applyStates(instant))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CViewBaseState::setState(const CString& names, bool instant) {
  return changeStates(names, instant, true);
}

CError* CViewBaseState::unsetState(const CString& names, bool instant) {
  return changeStates(names, instant, false);
}

CError* CViewBaseState::toggleState(const CString& name, bool instant) {
  if (stateData_ == nullptr || name.isEmpty())
    return nullptr;
  CError* error = stateData_->activeStates.find(name) != nullptr ? unsetState(name, instant)
                                                                 : setState(name, instant);
  if (error != nullptr)
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

// Besides storing the object, this records the view's own text for the attributes the state can
// change. applyStates later starts from these values, which is how clearing a state restores them.
// If a state has already altered an attribute, the altered text would be saved as the default.
CError* CViewBaseState::registerViewState(const CString& name, CViewState* state) {
  ensureStateData();
  stateData_->stateObjects.findOrInsert(name)->value = state;
  CAttrMap attrs;
  if (CError* error = addViewState(state, attrs))
    return KEL_TRACE_CTX(error, getFullName());
  for (auto* n = attrs.first(); n != nullptr; n = CAttrMap::next(n)) {
    if (n->key == CString("state-name"))
      continue;
    // The set from addViewState includes "duration" and "morph-duration", so the view's own
    // durations are saved too and serve when no active state has an object.
    stateData_->defaultValues.findOrInsert(n->key)->value.setText(getAttrString(n->key));
  }
  return nullptr;
}

void CViewBaseState::unregisterViewState(const CString& name) {
  // The name may remain in activeStates and the defaults are kept. Nothing is recomputed here; the
  // next applyStates simply finds no object for the name.
  if (stateData_ != nullptr)
    (void)stateData_->stateObjects.remove(name);
}

// Replaces the content of out, which lets applyStates reuse one map for successive states. An
// empty "state-attrs" or a reserved name in it is an error.
CError* CViewBaseState::addViewState(CViewState* state, CAttrMap& out) {
  out.clear();
  CStringList names;
  state->getAttrString("state-attrs").split(names, ' ', false, true);
  if (names.count() == 0)
    return KEL_ERROR_CTX(getFullName(),
                         "@kelstr_CViewBaseState_addViewState_NoStateAttrs The state-attrs attribute is empty in %1",
                         state->getFullName());
  // The durations are entered by this function itself, whether or not the state declares them,
  // which is why the names below may not appear in "state-attrs".
  out.findOrInsert(CString("duration"))->value.setDouble(stateDouble(state, "duration"));
  out.findOrInsert(CString("morph-duration"))->value.setDouble(stateDouble(state, "morph-duration"));
  static const char* const kReserved[] = {"full-name", "state-attrs", "state-name", "duration", "morph-duration"};
  for (const CString* name : names) {
    for (const char* reserved : kReserved) {
      if (*name == CString(reserved))
        return KEL_ERROR_CTX(getFullName(),
                             "@kelstr_CViewBaseState_addViewState_ReservedStateName Reserved attribute name "
                             "specified in state-attrs in %1",
                             state->getFullName());
    }
    out.findOrInsert(*name)->value.setText(state->getAttrString(*name));
  }
  return nullptr;
}

// Works in three steps: copy the defaults, lay the active states over them, then hand the result
// to the view. Nothing is applied while the life state is below 3.
CError* CViewBaseState::applyStates(bool instant) {
  if (stateData_ == nullptr || getLifeState() < 3)
    return nullptr;
  CViewStateData& d = *stateData_;
  CAttrMap attrs;
  // Starting from the defaults is what undoes cleared states. With a default opacity of 1 and a
  // state that sets 0.5, clearing it leaves 1 in attrs, and the morph goes back to 1.
  copyMap(d.defaultValues, attrs);
  const auto readDuration = [&attrs](const char* name) {
    CAttrValue* v = findAttrValue(attrs, CString(name));
    if (v == nullptr)
      return 0.0;
    bool ok = false;
    const f64 value = v->kind() == CAttrValue::kKindText ? parseDoubleText(v->getText(), &ok) : v->getDouble();
    return v->kind() == CAttrValue::kKindText && !ok ? 0.0 : value;
  };
  f64 duration = readDuration("duration");
  f64 morphDuration = readDuration("morph-duration");
  CString names;
  CAttrMap stateAttrs;
  for (auto* s = d.activeStates.first(); s != nullptr; s = CTreeMap<CString, i32>::next(s)) {
    if (!names.isEmpty())
      names.append(" ");
    // The name is added before the object is looked up, so a state without a registered object
    // still changes stateNames and can thereby start a fade.
    names.append(s->key);
    CViewState** object = d.stateObjects.lookup(s->key);
    if (object == nullptr || *object == nullptr)
      continue;
    if (CError* error = addViewState(*object, stateAttrs))
      return KEL_TRACE_CTX(error, getFullName());
    // The last active state with an object decides both durations, even when it declares none: its
    // 0.0 then replaces the view's own value.
    duration = stateDouble(*object, "duration");
    morphDuration = stateDouble(*object, "morph-duration");
    for (auto* n = stateAttrs.first(); n != nullptr; n = CAttrMap::next(n)) {
      // Kept out of attrs because the entries there are written to the view below, and the state's
      // durations would overwrite the view's own.
      if (n->key == CString("duration") || n->key == CString("morph-duration"))
        continue;
      if (n->key == CString("color-state")) {
        const CString value(n->value.getText());
        CAttrValue& entry = attrs.findOrInsert(n->key)->value;
        // Example: an own value "x" and a state value "y" give "xy"; a following state with "/z"
        // drops that and leaves "z".
        if (value.charAt(0) == '/') {
          entry.setText(value.mid(1));
        } else {
          CString joined(entry.getText());
          joined.append(value);
          entry.setText(joined);
        }
        continue;
      }
      attrs.findOrInsert(n->key)->value = n->value;
    }
  }
  if (instant) {
    duration = 0.0;
    morphDuration = 0.0;
  }
  // Starting from currentItem keeps its colour state or range when attrs has no entry for it.
  CViewStateItem item = d.currentItem;
  item.stateNames = names;
  bool changed = false;
  for (auto* n = attrs.first(); n != nullptr; n = CAttrMap::next(n)) {
    const CString value(n->value.getText());
    if (n->key == CString("color-state")) {
      item.colorState = value;
      // Set when the entry exists, not when its value differs; startColorMorph and its first step
      // find out from the names whether there is anything to fade.
      changed = true;
    } else if (n->key == CString("image-set-range")) {
      item.imageSetRange = value;
      changed = true;
    } else if (CViewMorph* morph = n->key == CString("opacity")  ? &d.opacityMorph
                                   : n->key == CString("width")  ? &d.widthMorph
                                   : n->key == CString("height") ? &d.heightMorph
                                                                 : nullptr) {
      if (CError* error = startMorph(duration, *morph, n->key, value))
        return KEL_TRACE_CTX(error, getFullName());
    } else if (CError* error = setAttrText(n->key, value, true)) {
      return KEL_TRACE_CTX(error, getFullName());
    }
  }
  // Done after the loop so that the colour state and the image-set range enter the same fade.
  if (changed) {
    if (CError* error = startColorMorph(morphDuration, item))
      return KEL_TRACE_CTX(error, getFullName());
  }
  return nullptr;
}

//==== commands

void CViewBaseState::registerViewCommand(const CString& eventName, CViewCommand* command) {
  ensureStateData();
  CViewCommandList& list = stateData_->commandMap.findOrInsert(eventName)->value;
  // A command is held once per event, so registering it again does not make it run twice.
  if (!listHolds(list, command))
    list.add(command);
}

void CViewBaseState::unregisterViewCommand(const CString& eventName, CViewCommand* command) {
  if (stateData_ == nullptr)
    return;
  CViewCommandList* list = stateData_->commandMap.lookup(eventName);
  if (list == nullptr)
    return;
  for (i32 i = 0; i < list->count(); ++i) {
    if ((*list)[i] == command) {
      list->removeAt(i);
      break;
    }
  }
  // Removing the entry destroys the list, so the pointer must not be used after this.
  if (list->count() == 0)
    (void)stateData_->commandMap.remove(eventName);
}

CError* CViewBaseState::runCommand(const CString& eventName, CAttrMap* data) {
  if (stateData_ == nullptr)
    return nullptr;
  const CViewCommandList* live = stateData_->commandMap.lookup(eventName);
  if (live == nullptr || live->count() == 0)
    return nullptr;
  // A copy: a command may detach commands of this event, emptying and removing the list.
  const CViewCommandList commands(*live);
  for (CViewCommand* command : commands) {
    // The copy may still name commands that an earlier one detached; the live list is asked again
    // before each run.
    if (!isCommandBound(eventName, command))
      continue;
    if (CError* error = runOneCommand(command, eventName, data))
      return KEL_TRACE_CTX(error, getFullName());
  }
  return nullptr;
}

bool CViewBaseState::isCommandBound(const CString& eventName, const CViewCommand* command) const {
  const CViewCommandList* live = stateData_ != nullptr ? stateData_->commandMap.lookup(eventName) : nullptr;
  return live != nullptr && listHolds(*live, command);
}

// Carries out the parts in a fixed order: run-event, set-state, unset-state, toggle-state,
// set-attr, toggle-attr, reset-shared-attr. A command with a state condition is skipped while a
// morph runs, even if the condition holds; one without conditions runs regardless.
CError* CViewBaseState::runOneCommand(CViewCommand* command, const CString& eventName, CAttrMap* data) {
  const bool morphing = stateData_->colorMorphRunning || stateData_->attrMorphRunning;
  const CString setCondition(command->getAttrString("condition-state-set"));
  if (!setCondition.isEmpty() && (!isStateActive(setCondition) || morphing))
    return nullptr;
  const CString unsetCondition(command->getAttrString("condition-state-unset"));
  if (!unsetCondition.isEmpty() && (isStateActive(unsetCondition) || morphing))
    return nullptr;
  // Each part may run events that detach this very command: what follows a
  // part runs only while the command is still bound.
  const auto bound = [this, &eventName, command]() { return isCommandBound(eventName, command); };
  if (!command->getAttrString("run-event").isEmpty()) {
    KEL_TRY(runEventOnTargets(command, eventName, data));
    if (!bound())
      return nullptr;
  }
  const struct {
    const char* attr;
    CError* (CViewBaseState::*change)(const CString&, bool);
  } stateParts[] = {
      {"set-state", &CViewBaseState::setState},
      {"unset-state", &CViewBaseState::unsetState},
      {"toggle-state", &CViewBaseState::toggleState},
  };
  for (const auto& part : stateParts) {
    const CString names(command->getAttrString(part.attr));
    if (names.isEmpty())
      continue;
    auto* target = dynamic_cast<CViewBaseState*>(findObject(CString(command->getAttrString("state-target"))));
    // A target that is missing or is not a CViewBaseState skips this part without an error, unlike
    // the attribute parts below, which fall back to this view.
    if (target == nullptr)
      continue;
    KEL_TRY((target->*part.change)(names, false));
    if (!bound())
      return nullptr;
  }
  const CString setAttr(command->getAttrString("set-attr"));
  if (!setAttr.isEmpty()) {
    CObject* target = findObject(CString(command->getAttrString("set-attr-target")));
    if (target == nullptr)
      target = this;
    KEL_TRY(target->setAttrText(setAttr, CString(command->getAttrString("set-attr-value")), true));
    if (!bound())
      return nullptr;
  }
  const CString toggleAttr(command->getAttrString("toggle-attr"));
  if (!toggleAttr.isEmpty()) {
    CObject* target = findObject(CString(command->getAttrString("toggle-attr-target")));
    if (target == nullptr)
      target = this;
    KEL_TRY(target->setAttrInt(toggleAttr, target->getAttrBool(toggleAttr) ? 0 : 1, true));
    if (!bound())
      return nullptr;
  }
  const CString shared(command->getAttrString("reset-shared-attr"));
  if (!shared.isEmpty()) {
    if (auto* attribute = dynamic_cast<CSharedAttribute*>(findObject(shared)))
      KEL_TRY(attribute->storeValue(CString(attribute->getAttrString("def-value"))));
  }
  return nullptr;
}

CError* CViewBaseState::runEventOnTargets(CViewCommand* command, const CString& eventName, CAttrMap* data) {
  const CString event(command->getAttrString("run-event"));
  CStringList targets;
  command->getAttrString("run-event-target").split(targets, ' ', true, true);
  const CString paramsPath(command->getAttrString("run-event-params"));
  CStringList forwarded;
  command->getAttrString("run-event-forward-params").split(forwarded, ' ', true, true);
  const bool bridged = command->getAttrBool("is-run-event-bridged");
  for (const CString* path : targets) {
    // An event sent to an earlier target may have detached the command. The attributes read from
    // it from here on need it to be bound still, and the caller repeats the check after returning.
    if (!isCommandBound(eventName, command))
      return nullptr;
    CObject* target = findObject(*path);
    // Built afresh for each target, so changes a handler makes to the map do not reach the next
    // target.
    CAttrMap params;
    if (CObject* paramObject = paramsPath.isEmpty() ? nullptr : command->findObject(paramsPath)) {
      for (CObject* child : paramObject->getChildren()) {
        if (child->getTag() != CString("ui:param-data"))
          return KEL_ERROR_CTX(getFullName(),
                               "@kelstr_CViewBaseState_runCommand_NoParamData Unexpected tag '%1', expected <param>.",
                               child->getTag());
        params.findOrInsert(CString(child->getAttrString("attr")))
            ->value.setFromText(CString(child->getAttrString("value")));
      }
      const CString popupTag(paramObject->getAttrString("popup-tag"));
      if (!popupTag.isEmpty())
        params.findOrInsert(CString("popup-tag"))->value.setFromText(popupTag);
    }
    if (data != nullptr) {
      // Forwarded values are entered last and replace a declared parameter of the same name. Names
      // the event data lacks are skipped.
      for (const CString* name : forwarded) {
        if (CAttrValue* value = data->lookup(*name))
          params.findOrInsert(*name)->value = *value;
      }
    }
    // A missing target is logged and the remaining ones are still served, whereas an error from
    // runEvent below ends the loop.
    if (target == nullptr) {
      char line[1024];
      const CString& self = getFullName();
      if (self.isEmpty())
        std::snprintf(line, sizeof line, "Target not found: '%s' (command %s)", path->toStdString().c_str(),
                      eventName.toStdString().c_str());
      else
        std::snprintf(line, sizeof line, "Target not found: '%s' (command %s) // %s", path->toStdString().c_str(),
                      eventName.toStdString().c_str(), self.toStdString().c_str());
      logMessage(line, true);
      continue;
    }
    if (bridged) {
      target->postBridgedEvent(getFullName(), event, &params);
      continue;
    }
    if (CError* error = target->runEvent(event, &params))
      return KEL_TRACE_CTX(error, getFullName());
  }
  return nullptr;
}

} // namespace kel
