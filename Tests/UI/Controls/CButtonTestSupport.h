/*
 * Turns what a button does into lines of text that a test can compare. run() sends an event to the
 * button, the view commands made by bind() pass it on to the probe, and the probe appends a line
 * to its log until take() empties it. State changes and popup results reach the same log by a
 * listener and a target attribute. SetUp must come first, because it registers the creator tags
 * and makes the probe that all of these name. The helpers return errors as text, and empty text
 * means success.
 */
#pragma once
// Fixture of the button tests: the drawn-control fixture plus a probe object
// "ui.root.probe" that logs what reaches it, one line per event:
//   "press", "release", "cancel", "enter", "exit", "xrel", "copy", "state"
//   the event's name
//   "result <index>[ <text>][ c<combine>]"  for "popup-result"
// Buttons are made with their commands bound to the probe.

#include "UI/Controls/CButton.h"
#include "UI/Text/CDynListValueList.h"
#include "UI/Text/CValueList.h"

#include "Support/CControlTestSupport.h"

#include <string>
#include <vector>

namespace kel::test {

class CButtonProbe : public CObject {
public:
  // The position in this array is the template argument of note(), and registerClassInfo counts to
  // 8, so a new name needs a larger count there as well.
  static constexpr const char* kNames[] = {"press", "release", "cancel", "enter", "exit", "xrel", "copy", "state"};

  // The handler receives the object but not the event's name, so each name gets its own
  // instantiation that knows which line to write.
  template <i32 I> static CError* note(CObject* object) {
    static_cast<CButtonProbe*>(object)->log.emplace_back(kNames[I]);
    return nullptr;
  }
  // The index is written in each line, the text only when it is not empty, and the combine mark
  // only when the attribute is present. A step to item 2 reads "result 2 B c1", a plain release
  // "result 1".
  static CError* result(CObject* object, CAttrMap* data) {
    std::string line = "result " + std::to_string(kel::getAttrInt(*data, CString("index")));
    if (const CString& text = kel::getAttrString(*data, CString("text")); !text.isEmpty())
      line += " " + text.toStdString();
    if (findAttrValue(*data, CString("combine-changes")) != nullptr)
      line += " c" + std::to_string(kel::getAttrInt(*data, CString("combine-changes")));
    static_cast<CButtonProbe*>(object)->log.push_back(line);
    return nullptr;
  }
  template <i32... I> static void addNotes(CObjectClassInfo* info, std::integer_sequence<i32, I...>) {
    CEventHandler entry;
    // Kind 0 goes with a handler that takes no data, kind 1 below with one that does. In the fold
    // the handler is assigned before each registration, as the one entry is reused.
    entry.kind = 0;
    ((entry.handler = &note<I>, info->addEventHandler(CString(kNames[I]), entry)), ...);
  }
  static void registerClassInfo(CObjectClassInfo* info) {
    CObject::registerClassInfo(info);
    addNotes(info, std::make_integer_sequence<i32, 8>());
    CEventHandler withData;
    withData.kind = 1;
    withData.handlerWithData = &result;
    info->addEventHandler(CString("popup-result"), withData);
  }
  std::vector<std::string> take() {
    // Swapping hands over the lines and leaves the log empty in one step.
    std::vector<std::string> out;
    out.swap(log);
    return out;
  }
  std::vector<std::string> log;
};

inline const CCreatorEntry kButtonTestCreatorTable[] = {
    {"test:button-probe", &createObjectOf<CButtonProbe>, &CButtonProbe::registerClassInfo},
    {"", nullptr, nullptr},
};

using Lines = std::vector<std::string>;

class CButtonTest : public CControlTest {
protected:
  void SetUp() override {
    // SetUp runs for each test but the registry belongs to the process, so the static makes this
    // happen once. A table counts as registered when its first tag is known.
    static const bool registered = [] {
      for (const CCreatorEntry* table : {kButtonTestCreatorTable, kDynListCreatorTable}) {
        if (CCreatorRegistry::find(CString(table[0].tag)) == nullptr) {
          EXPECT_EQ(takeMessage(CApplication::registerCreatorTable(table)), "");
        }
      }
      return true;
    }();
    (void)registered;
    ASSERT_NO_FATAL_FAILURE(CControlTest::SetUp());
    // The probe needs root_, which the base set-up provides.
    ASSERT_EQ(create(probe_, root_, "test:button-probe", "probe", {}), "");
  }

  // A view command on view: on event, run probeEvent on the probe.
  void bind(CObject* view, const char* event, const char* probeEvent) {
    CObject* command = nullptr;
    // The event is part of the name, so one view can hold a command for each of several events.
    const std::string name = std::string("cmd-") + event;
    EXPECT_EQ(create(command, view, "ui:view-command", name.c_str(),
                     {{"on-event", event}, {"run-event", probeEvent}, {"run-event-target", "ui.root.probe"}}),
              "");
  }

  // A button under the root with attrs; its mouse and "state-changed"
  // events go to the probe, and so do its popup results.
  template <class T = CButton>
  T* button(const char* name, std::initializer_list<std::pair<const char*, const char*>> attrs,
            const char* tag = "ui:button-base") {
    T* made = nullptr;
    EXPECT_EQ(create(made, root_, tag, name, attrs), "");
    if (made == nullptr)
      return nullptr;
    for (const auto& [event, note] : {std::pair{"mouse-press", "press"}, {"mouse-release", "release"},
                                      {"mouse-cancel", "cancel"}, {"mouse-enter", "enter"}, {"mouse-exit", "exit"},
                                      {"mouse-xbutton-release", "xrel"}})
      bind(made, event, note);
    EXPECT_EQ(takeMessage(made->setAttrText(CString("popup-result-target"), CString("ui.root.probe"))), "");
    // The listener runs "state" on the probe, so state changes need no view command.
    probe_->listenObject(made->getFullName(), CString("state-changed"), CString("state"));
    return made;
  }

  CValueList* valueList(const char* name, std::initializer_list<const char*> items) {
    CValueList* list = nullptr;
    EXPECT_EQ(create(list, root_, "ui:value-list-manual", name, {}), "");
    CStringList texts;
    for (const char* t : items)
      texts.add(CString(t));
    EXPECT_EQ(takeMessage(list->setValues(texts)), "");
    return list;
  }

  static std::string states(CView* v) {
    std::string out;
    // The order is fixed here, so expected texts must read "hover pushed" and not the other way
    // round.
    for (const char* s : {"hover", "pushed", "active", "temp-pushed"})
      if (v->isStateActive(CString(s)))
        out += (out.empty() ? "" : " ") + std::string(s);
    return out;
  }
  static std::string run(CObject* v, const char* event, CAttrMap* data = nullptr) {
    // Handlers that take data receive an empty map and not a null pointer when the test has none
    // to give.
    CAttrMap empty;
    return takeMessage(v->runEvent(CString(event), data != nullptr ? data : &empty));
  }
  static std::string set(CObject* v, const char* attr, const char* text) {
    return takeMessage(v->setAttrText(CString(attr), CString(text)));
  }

  CButtonProbe* probe_ = nullptr;
};

} // namespace kel::test
