/*
 * Builds a row of buttons of which at most one is active, and ties that choice to a value in two
 * derived selectors. Each button is a child with command records that send its mouse events back
 * to the selector along with its index. A release ends in the virtual setActiveButton with
 * fromUser true, while attribute changes and rebuilds pass false. The derived classes override it
 * to store the choice in a shared attribute for user changes only, and translate their "value"
 * back into "active-button". All paths share buttons_ and activeIndex_, and the buttons must be
 * built before an index can be made active.
 */
#include "UI/Controls/CSelector.h"

#include "Core/Tree/CAttrValue.h"
#include "Core/Tree/CMemberHandlers.h"
#include "Core/Tree/CObjectClassInfo.h"
#include "Core/Tree/CObjectLookup.h"
#include "Core/Tree/CSharedAttribute.h"
#include "UI/Support/AttrMapFields.h"
#include "UI/Text/CValueList.h"

namespace kel {

namespace {

// The identity part of a title: after its last separator (whole without one).
CString identityOf(const CString& title, const CString& separator) {
  if (separator.isEmpty())
    return title;
  // With the separator "|", "Cam|7" has it at 3 and gives "7".
  const i32 at = findLast(title, separator);
  return at < 0 ? title : title.mid(at + separator.length());
}

} // namespace

//==== CSelector

CSelector::~CSelector() = default;

void CSelector::registerClassInfo(CObjectClassInfo* info) {
  CView::registerClassInfo(info);
  // The event names below must match the run-event names in rebuildButtons and the one given to
  // titleList_.listen, or the buttons and the title list would reach no handler.
  info->addAttrHandler(CString("active-button"), &callMemberAttr<&CSelector::attrActiveButton>);
  addMemberEvent<&CSelector::onButtonReleased>(info, "button-released");
  addMemberEvent<&CSelector::onButtonEnter>(info, "button-enter");
  addMemberEvent<&CSelector::onButtonExit>(info, "button-exit");
  addMemberEvent<&CSelector::onButtonCancelledR>(info, "button-cancelled-r");
  addMemberEvent<&CSelector::onButtonPressedR>(info, "button-pressed-r");
  addMemberEvent<&CSelector::onButtonReleasedR>(info, "button-released-r");
  addMemberEvent<&CSelector::onButtonXButton>(info, "button-xbutton");
  addMemberEvent<&CSelector::onRebuildButtons>(info, "rebuild-buttons");
}

CError* CSelector::initChilds() {
  if (CError* error = CView::initChilds())
    return KEL_TRACE_CTX(error, getFullName());
  // Read before the first rebuild, which splits the titles with it.
  separator_ = getAttrString("separator-char");
  titleList_.listen(CString("values-changed"), CString("rebuild-buttons"));
  titleList_.bind(this, CString(), CString(), nullptr, CString("button-title-list"));
  if (CError* error = rebuildButtons())
    return KEL_TRACE_CTX(error, getFullName());
  // Comes after the rebuild because setActiveButton accepts only an index that has a button.
  if (CError* error = setActiveButton(getAttrInt("active-button"), false))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

// Replaces all buttons with new ones made from the title list or, without a list, from
// "button-count". The active index is carried over and then checked against the title it stood
// for.
CError* CSelector::rebuildButtons() {
  CString previousRealTitle;
  for (std::size_t k = 0; k < buttons_.size(); ++k) {
    CView* old = buttons_[k];
    // The title has to be taken now; once buttons_ is cleared, nothing here leads to the old
    // button.
    if (static_cast<i32>(k) == activeIndex_)
      previousRealTitle = old->getAttrString("real-title");
    // The release below is only requested, so hiding keeps the old button from showing beside the
    // new ones until it is gone.
    if (CError* error = old->setAttrInt(CString("is-hidden"), 1))
      return KEL_TRACE_CTX(error, getFullName());
    // The rebuild may run inside an event of the old button.
    old->requestReleaseBridged();
  }
  buttons_.clear();

  i32 count = getAttrInt("button-count");
  CStringList titles;
  // A title list overrides "button-count", even when it is empty and leaves the selector without
  // buttons.
  if (CValueList* list = titleList_.resolve()) {
    titles = list->getValues();
    count = titles.count();
  }

  // Attributes that are equal for all buttons are gathered once. Border, height and colour are
  // left out when empty, so no empty text is handed to the button.
  CAttrMap shared;
  if (const CString& border = getAttrString("button-inner-border"); !border.isEmpty())
    putText(shared, "inner-border", border);
  putInt(shared, "is-right-click-allowed", getAttrBool("is-right-click-allowed") ? 1 : 0);
  putText(shared, "placement", CString("left"));
  putText(shared, "width", getAttrString("button-width"));
  if (const CString& height = getAttrString("button-height"); !height.isEmpty())
    putText(shared, "height", height);
  if (const CString& colour = getAttrString("button-color"); !colour.isEmpty())
    putText(shared, "color", colour);

  const CString buttonTag = getAttrString("button-tag");
  const CString paramsTag = getAttrString("run-event-params-tag");
  const CString paramTag = getAttrString("param-data-tag");
  const CString commandTag = getAttrString("view-command-tag");
  struct Command {
    const char* name;
    const char* onEvent;
    const char* runEvent;
  };
  // Each row becomes one command child: when the button gets onEvent, it runs runEvent on the
  // selector.
  static constexpr Command kCommands[] = {
      {"cmd-release", "mouse-release", "button-released"},
      {"cmd-cancel", "mouse-cancel-r", "button-cancelled-r"},
      {"cmd-press-r", "mouse-press-r", "button-pressed-r"},
      {"cmd-release-r", "mouse-release-r", "button-released-r"},
      {"cmd-enter", "mouse-enter", "button-enter"},
      {"cmd-exit", "mouse-exit", "button-exit"},
      {"cmd-xbutton", "mouse-xbutton-release", "button-xbutton"},
  };
  for (i32 i = 0; i < count; ++i) {
    CAttrMap attrs;
    // Each button gets its own copy, because the active mark and the titles added below differ
    // from button to button.
    for (auto* n = shared.first(); n != nullptr; n = CAttrMap::next(n))
      attrs.findOrInsert(n->key)->value = n->value;
    // The old index is marked at creation; restoreActiveByTitle decides at the end whether it
    // still holds.
    putInt(attrs, "is-active", i == activeIndex_ ? 1 : 0);
    // Stays "?" when there is no title for this index, as for buttons made from "button-count"
    // alone.
    CString real("?");
    CString shown("?");
    if (i < titles.count()) {
      real = titles[i];
      shown = real;
      // The visible title is the text before the last separator, and identityOf takes the text
      // after it. With "|", "Cam|7" shows "Cam" while "real-title" keeps the whole text.
      if (!separator_.isEmpty()) {
        const i32 at = findLast(real, separator_);
        if (at >= 0)
          shown = real.mid(0, at);
      }
    }
    putText(attrs, "real-title", real);
    putText(attrs, "title", shown);

    CString name("button");
    name.append(CString::fromInt(i));
    CView* button = nullptr;
    if (CError* error = createChild(button, buttonTag, name, hasRuntimeTemplate(buttonTag), &attrs, nullptr))
      return KEL_TRACE_CTX(error, getFullName());
    // Holds the parameters that all commands of this button send. It is made before them because
    // they refer to it by its full name.
    CObject* holder = nullptr;
    if (CError* error = button->createChild(holder, paramsTag, CString("run-event-params"),
                                            hasRuntimeTemplate(paramsTag), nullptr, nullptr))
      return KEL_TRACE_CTX(error, getFullName());
    CAttrMap param;
    // This index is what onButtonReleased reads to learn which button was used.
    putText(param, "attr", CString("index"));
    putInt(param, "value", i);
    CObject* record = nullptr;
    if (CError* error =
            holder->createChild(record, paramTag, CString("param"), hasRuntimeTemplate(paramTag), &param, nullptr))
      return KEL_TRACE_CTX(error, getFullName());
    for (const Command& c : kCommands) {
      CAttrMap command;
      putText(command, "on-event", CString(c.onEvent));
      putText(command, "run-event", CString(c.runEvent));
      putText(command, "run-event-target", getFullName());
      putText(command, "run-event-params", holder->getFullName());
      // This command also passes on the event's own "xbutton" value, which is not known when the
      // button is built.
      if (CString::equals(CString(c.name), CString("cmd-xbutton")))
        putText(command, "run-event-forward-params", CString("xbutton"));
      CObject* made = nullptr;
      if (CError* error = button->createChild(made, commandTag, CString(c.name), hasRuntimeTemplate(commandTag),
                                              &command, nullptr))
        return KEL_TRACE_CTX(error, getFullName());
    }
    // Added only once its commands exist, so a failure above leaves no half-built button in
    // buttons_.
    buttons_.push_back(button);
  }
  if (CError* error = performLayout())
    return KEL_TRACE_CTX(error, getFullName());
  if (CError* error = refreshActiveButton())
    return KEL_TRACE_CTX(error, getFullName());
  // Comes last because it compares the old title with those of the new buttons.
  if (CError* error = restoreActiveByTitle(previousRealTitle))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CSelector::refreshActiveButton() {
  if (CError* error = setActiveButton(activeIndex_, false))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

// Switches every button on or off to match the index. An index without a button switches all of
// them off and leaves activeIndex_ at -1: with three buttons, 5 has the same result as -1. The
// unnamed flag matters only to the overrides.
CError* CSelector::setActiveButton(i32 index, bool) {
  // Lets the overrides see an unchanged index when the active button is chosen again, so they
  // store nothing.
  if (index == activeIndex_)
    return nullptr;
  activeIndex_ = -1;
  for (std::size_t k = 0; k < buttons_.size(); ++k) {
    const bool on = static_cast<i32>(k) == index;
    if (on)
      activeIndex_ = index;
    if (CError* error = buttons_[k]->setAttrInt(CString("is-active"), on ? 1 : 0))
      return KEL_TRACE_CTX(error, getFullName());
  }
  return nullptr;
}

// Keeps the active index after a rebuild if its button still has the same identity, and otherwise
// falls back to button 0. With the separator "|", a change from "Cam|7" to "Camera|7" keeps it,
// while "Mic|3" at that index does not.
CError* CSelector::restoreActiveByTitle(const CString& previousRealTitle) {
  if (activeIndex_ < 0 || previousRealTitle.isEmpty())
    return nullptr;
  // A list that became shorter leaves no button at the old index: that
  // counts as a changed identity.
  if (activeIndex_ < getButtonCount()) {
    const CString now = buttons_[static_cast<std::size_t>(activeIndex_)]->getAttrString("real-title");
    if (identityOf(previousRealTitle, separator_) == identityOf(now, separator_))
      return nullptr;
  }
  // Any value other than 0 makes setActiveButton do its work, even when button 0 was the active
  // one. If there are no buttons, the index ends at -1.
  activeIndex_ = -2;
  if (CError* error = setActiveButton(0, false))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CSelector::attrActiveButton(CAttrValue& value) {
  // Passing false marks this as no user action, so a derived selector does not write the value
  // back to its shared attribute.
  if (CError* error = setActiveButton(value.getInt(), false))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CSelector::onButtonReleased(CAttrMap* data) {
  // Without data, without an "index" or with text that is no number, the index stays -1 and all
  // buttons are switched off.
  i32 index = -1;
  if (data != nullptr) {
    if (CAttrValue* value = data->lookup(CString("index"))) {
      CAttrValue copy;
      // The text is read from a copy, so the value in the event data is left as it was.
      copy.assignValue(*value);
      index = copy.getText().parseInt(-1);
    }
  }
  if (CError* error = setActiveButton(index, true))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

// The buttons send these events as well; the handlers here accept them and leave the selection
// alone.
CError* CSelector::onButtonEnter(CAttrMap*) { return nullptr; }
CError* CSelector::onButtonExit(CAttrMap*) { return nullptr; }
CError* CSelector::onButtonCancelledR(CAttrMap*) { return nullptr; }
CError* CSelector::onButtonPressedR(CAttrMap*) { return nullptr; }
CError* CSelector::onButtonReleasedR(CAttrMap*) { return nullptr; }
CError* CSelector::onButtonXButton(CAttrMap*) { return nullptr; }

CError* CSelector::onRebuildButtons() {
  if (CError* error = rebuildButtons())
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

//==== CSelectorFPS

CSelectorFPS::~CSelectorFPS() = default;

void CSelectorFPS::registerClassInfo(CObjectClassInfo* info) {
  CSelector::registerClassInfo(info);
  info->addAttrHandler(CString("value"), &callMemberAttr<&CSelectorFPS::attrValue>);
}

CError* CSelectorFPS::initChilds() {
  // Builds the buttons whose titles syncFromValue searches, so it has to run first.
  if (CError* error = CSelector::initChilds())
    return KEL_TRACE_CTX(error, getFullName());
  sharedAttribute_.bind(this, CString(), CString(), nullptr, CString("shared-attribute"));
  if (CError* error = syncFromValue())
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

// Activates the first button whose visible title, read as a number, equals "value". With the
// titles "24", "30" and "60", a value of 30 gives index 1. Without a match the index is -1 and no
// button is active. A title that is no number counts as 0.
CError* CSelectorFPS::syncFromValue() {
  const i32 value = getAttrInt("value");
  i32 found = -1;
  for (std::size_t k = 0; k < buttons_.size() && found < 0; ++k)
    if (buttons_[k]->getAttrString("title").parseInt(0) == value)
      found = static_cast<i32>(k);
  if (CError* error = setAttrInt(CString("active-button"), found))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

// The argument is unused because syncFromValue reads the attribute itself.
CError* CSelectorFPS::attrValue(CAttrValue&) {
  if (CError* error = syncFromValue())
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CSelectorFPS::setActiveButton(i32 index, bool fromUser) {
  // Taken before the base class changes activeIndex_, to tell a real change from a repeated
  // choice.
  const i32 before = activeIndex_;
  if (CError* error = CSelector::setActiveButton(index, fromUser))
    return KEL_TRACE_CTX(error, getFullName());
  if (activeIndex_ == before || !fromUser)
    return nullptr;
  CSharedAttribute* shared = sharedAttribute_.resolve();
  // An index without a button has no title to store, so the shared attribute keeps its value.
  if (shared == nullptr || index < 0 || index >= getButtonCount())
    return nullptr;
  // Stores the visible title as text, the same text syncFromValue reads as a number.
  if (CError* error = shared->storeValue(getButton(index)->getAttrString("title")))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

//==== CSelectorSharedAttr

CSelectorSharedAttr::~CSelectorSharedAttr() = default;

void CSelectorSharedAttr::registerClassInfo(CObjectClassInfo* info) {
  CSelector::registerClassInfo(info);
  info->addAttrHandler(CString("value"), &callMemberAttr<&CSelectorSharedAttr::attrValue>);
}

CError* CSelectorSharedAttr::init() {
  if (CError* error = CSelector::init())
    return KEL_TRACE_CTX(error, getFullName());
  // Read here because initChilds and the handlers below need it to convert between value and
  // index.
  valueIncrement_ = getAttrInt("value-incr");
  return nullptr;
}

CError* CSelectorSharedAttr::initChilds() {
  if (CError* error = CSelector::initChilds())
    return KEL_TRACE_CTX(error, getFullName());
  sharedAttribute_.bind(this, CString(), CString(), nullptr, CString("shared-attribute"));
  // The value is the index plus the increment: with an increment of 1, a value of 3 selects button
  // 2.
  if (CError* error = setAttrInt(CString("active-button"), getAttrInt("value") - valueIncrement_))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CSelectorSharedAttr::attrValue(CAttrValue& value) {
  // A new value only moves the selection. It passes through "active-button" as no user action, so
  // it is not stored again.
  if (CError* error = setAttrInt(CString("active-button"), value.getInt() - valueIncrement_))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

CError* CSelectorSharedAttr::setActiveButton(i32 index, bool fromUser) {
  const i32 before = activeIndex_;
  if (CError* error = CSelector::setActiveButton(index, fromUser))
    return KEL_TRACE_CTX(error, getFullName());
  if (activeIndex_ == before || !fromUser)
    return nullptr;
  CSharedAttribute* shared = sharedAttribute_.resolve();
  if (shared == nullptr)
    return nullptr;
  // The reverse of attrValue: with an increment of 1, choosing button 2 stores "3".
  if (CError* error = shared->storeValue(CString::fromInt(index + valueIncrement_)))
    return KEL_TRACE_CTX(error, getFullName());
  return nullptr;
}

} // namespace kel
