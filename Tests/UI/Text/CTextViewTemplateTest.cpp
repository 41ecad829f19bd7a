// The text view's templates of the user-interface document, loaded as the
// editor loads it: the defaults every run-time text view starts from, the
// sub-list popup a dynamic-list item opens (with the arrow that marks such
// an item), the edit box of a paragraph, the two on-screen keyboards, and
// the image-set glyphs the lists and templates name.

#include "UI/Text/CDynList.h"
#include "UI/Text/CDynListValueList.h"
#include "UI/Text/CTextView.h"
#include "UI/Text/CTextWrapper.h"
#include "UI/Text/CValueList.h"
#include "UI/Views/CUIViewCreatorTable.h"
#include "UI/Windows/CUISystemCreatorTable.h"
#include "UI/Windows/CWindowRenderer.h"
#include "UI/Windows/CWindowSharedData.h"

#include "../Palette/CPaletteTestSupport.h"
#include "CTextTestSupport.h"

namespace kel::test {
namespace {

// "test:sub-lists": a list whose item 1 opens the sub-list 1 ("One", "Two").
class CSubLists : public CDynListObject {
public:
  i32 getSubListId(i32 listId, i32 item) override {
    if (listId == -1)
      return 0;
    return listId == 0 && item == 1 ? 1 : -1;
  }
  void getItems(i32 listId, CStringList& out) override {
    cacheOf(listId);
    const std::vector<const char*> items =
        listId == 0 ? std::vector<const char*>{"Alpha", "Beta", "Gamma"} : std::vector<const char*>{"One", "Two"};
    for (const char* item : items)
      out.add(item);
  }
};

const CCreatorEntry kTemplateTestCreatorTable[] = {
    {"test:sub-lists", &createObjectOf<CSubLists>, &CObject::registerClassInfo},
    {"", nullptr, nullptr},
};

class CTextViewTemplateTest : public CPaletteTreeTest {
protected:
  void SetUp() override {
    static const bool registered = [] {
      for (const CCreatorEntry* table : {kUIViewCreatorTable, kTextViewCreatorTable, kDynListCreatorTable,
                                         kUISystemCreatorTable, kTemplateTestCreatorTable})
        if (CCreatorRegistry::find(CString(table[0].tag)) == nullptr) {
          EXPECT_EQ(takeMessage(CApplication::registerCreatorTable(table)), "");
        }
      return true;
    }();
    (void)registered;
    ASSERT_NO_FATAL_FAILURE(CPaletteTreeTest::SetUp());
    // The fonts of the text tests, and the product's own button image set.
    resources_.declare(shared_, folder_);
    shared_->findObject(CString("is"))->releaseObject();
    CObject* is = testing_text::addChild(shared_, "core:object", "is");
    ASSERT_EQ(testing_text::setText(testing_text::addChild(is, "imageset", "button"), "file", "../../../Gfx/Imagesets/button.is"), nullptr);
    ASSERT_EQ(testing_text::runStages(is), nullptr);
    ui_ = loadUI();
    ASSERT_NE(ui_, nullptr);
    windowShared_ = dynamic_cast<CWindowSharedData*>(ui_->findObject(CString("ui.window-shared-data")));
    main_ = dynamic_cast<CView*>(ui_->findObject(CString("ui.main-window")));
    ASSERT_NE(main_, nullptr);
    ASSERT_NE(windowShared_, nullptr);
    window_ = main_->getWindow();
    ASSERT_NE(window_, nullptr);
    window_->markOpen();
  }

  void TearDown() override {
    ui_ = nullptr;
    releaseTrees();
    loop_.runUntilIdle();
    CPaletteTreeTest::TearDown();
  }

  // A text view made at run time in the main window, as code makes one.
  CTextView* textView(const char* name, std::initializer_list<std::pair<const char*, const char*>> attrs) {
    CAttrMap map;
    for (const auto& [attr, text] : attrs)
      map.findOrInsert(CString(attr))->value.setFromText(CString(text));
    CTextView* made = nullptr;
    EXPECT_EQ(takeMessage(main_->createChild(made, CString("ui:textview"), CString(name), false, &map, nullptr)), "");
    return made;
  }
  std::string layout() {
    windowShared_->updateTime();
    return takeMessage(window_->flushLayout());
  }
  static std::vector<std::string> texts(CTextView* v) {
    std::vector<std::string> out;
    for (i32 i = 0; i < v->getTextWrapper()->paragraphCount(); ++i)
      out.push_back(v->getTextWrapper()->paragraph(i)->text.toStdString());
    return out;
  }
  // The root view of the popup window a view opened last.
  CObject* popupOf(CView* v) {
    const CString& name = v->getPopupState().localPopupName;
    CObject* window = name.isEmpty() ? nullptr : v->findObject(name);
    return window != nullptr ? window->getOwner() : nullptr;
  }

  testing_text::CTextResources resources_;
  CObject* ui_ = nullptr;
  CView* main_ = nullptr;
  CWindowRenderer* window_ = nullptr;
  CWindowSharedData* windowShared_ = nullptr;
};

TEST_F(CTextViewTemplateTest, RunTimeTextViewsStartFromTheDocumentDefaults) {
  CTextView* v = textView("plain", {{"placement", "top"}, {"width", "200"}, {"height", "40"}});
  ASSERT_NE(v, nullptr);
  const std::pair<const char*, const char*> defaults[] = {
      {"disabled-paragraph-opacity", "0.33"}, {"editbox-popup-tag", "ui:editbox-popup"},
      {"editbox-placement", "match"},         {"editbox-text-alignment", "inherit"},
      {"virtual-keyboard-tag", "ui:virtual-keyboard"}, {"interval-timer-tag", "ui:interval-timer"},
      {"value-list-manual-tag", "ui:value-list-manual"}, {"paragraph-click-edit-delay", "0.5"},
      {"font-name", "shared::font.base"},     {"is-read-only", "true"},
      {"selected-paragraph", "-1"},           {"label-full-name", "ui.main-window.plain"},
  };
  for (const auto& [name, value] : defaults)
    EXPECT_EQ(v->getAttrString(name).toStdString(), value) << name;
  // What the code gives wins over the template.
  EXPECT_EQ(v->getAttrString("placement").toStdString(), "top");
}

TEST_F(CTextViewTemplateTest, AnItemWithASubListShowsTheArrowAndOpensThePopupList) {
  CObject* lists = nullptr;
  ASSERT_EQ(takeMessage(main_->createChild(lists, CString("test:sub-lists"), CString("menu-items"), false, nullptr,
                                           nullptr)),
            "");
  CTextView* menu = textView("menu", {{"text-source", "^menu-items"},
                                      {"placement", "top"},
                                      {"width", "200"},
                                      {"height", "60"},
                                      {"is-paragraph-selectable", "true"}});
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(layout(), "");
  EXPECT_EQ(texts(menu), (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));
  ASSERT_TRUE(menu->prepareDraw());
  std::vector<bool> arrows;
  for (const auto& line : menu->getDrawnLines())
    arrows.push_back(line.hasArrow);
  EXPECT_EQ(arrows, (std::vector<bool>{false, true, false}));

  bool opened = true;
  ASSERT_EQ(takeMessage(menu->openSubListPopup(0, opened)), "");
  EXPECT_FALSE(opened);
  EXPECT_EQ(popupOf(menu), nullptr);
  (void)menu->getTextWrapper()->setSelectedParagraph(1);
  ASSERT_EQ(takeMessage(menu->openSubListPopup(1, opened)), "");
  EXPECT_TRUE(opened);
  CObject* popup = popupOf(menu);
  ASSERT_NE(popup, nullptr);
  EXPECT_EQ(popup->getTag().toStdString(), "ui:view");
  auto* list = dynamic_cast<CTextView*>(popup->findObject(CString(".list")));
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(texts(list), (std::vector<std::string>{"One", "Two"}));
  EXPECT_EQ(list->getAttrInt("dynamic-list-parent-item"), 1);
  EXPECT_EQ(list->getAttrString("result-target-redirect-attr").toStdString(), "original-opener");
  EXPECT_NE(dynamic_cast<CWindowRenderer*>(popup->findObject(CString(".window-renderer"))), nullptr);
}

TEST_F(CTextViewTemplateTest, TheEditBoxReadoutEditsTheParagraph) {
  CValueList* items = nullptr;
  ASSERT_EQ(takeMessage(main_->createChild(items, CString("ui:value-list-manual"), CString("items"), false, nullptr,
                                           nullptr)),
            "");
  CStringList values;
  for (const char* value : {"alpha", "beta"})
    values.add(value);
  ASSERT_EQ(items->setValues(values), nullptr);
  CTextView* list = textView("list", {{"text-source", "^items"},
                                      {"placement", "top"},
                                      {"width", "200"},
                                      {"height", "40"},
                                      {"is-paragraph-selectable", "true"},
                                      {"selected-paragraph", "1"}});
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(layout(), "");
  ASSERT_EQ(takeMessage(list->editParagraph(-1, false)), "");
  ASSERT_EQ(layout(), "");
  auto* readout = dynamic_cast<CTextView*>(windowShared_->getKeyFocusView());
  ASSERT_NE(readout, nullptr);
  EXPECT_EQ(readout->getName().toStdString(), "readout");
  EXPECT_EQ(texts(readout), (std::vector<std::string>{"beta"}));
  EXPECT_FALSE(readout->getTextWrapper()->readOnly);
  for (u32 code : {u32{'z'}, u32{CTextWrapper::kKeyEnter}}) {
    CAttrMap key;
    key.findOrInsert(CString("keycode"))->value.setInt(static_cast<i32>(code));
    ASSERT_EQ(takeMessage(window_->runEvent(CString("key-press"), &key)), "");
  }
  EXPECT_EQ(texts(list), (std::vector<std::string>{"alpha", "z"}));
}

TEST_F(CTextViewTemplateTest, TheKeyboardsOpenOnFocusAndTheirKeysType) {
  ASSERT_EQ(takeMessage(ui_->findObject(CString("ui.global-settings"))
                            ->setAttrText(CString("show-virtual-keyboard"), CString("true"))),
            "");
  struct Case {
    const char* tag;
    std::vector<std::string> frames;
    std::vector<const char*> keys;
    std::string typed;
  };
  const Case cases[] = {
      {"ui:virtual-keyboard", {"alpha", "digits", "special"}, {"alpha.kq", "alpha.caps", "alpha.kq", "digits.k7"},
       "qQ7"},
      {"ui:virtual-keyboard-digital", {"digits", "special"}, {"digits.k1", "digits.kdot", "digits.k5"}, "1.5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    CTextView* field = textView(c.tag + 3, {{"placement", "top"},
                                            {"width", "200"},
                                            {"height", "20"},
                                            {"title", "x"},
                                            {"is-read-only", "false"},
                                            {"is-focusable", "true"},
                                            {"is-virtual-keyboard-allowed", "true"},
                                            {"virtual-keyboard-tag", c.tag}});
    ASSERT_NE(field, nullptr);
    ASSERT_EQ(layout(), "");
    // By Tab: the keys replace the selected "x".
    ASSERT_EQ(takeMessage(windowShared_->setKeyFocusView(field, true)), "");
    ASSERT_EQ(layout(), "");
    CObject* keyboard = popupOf(field);
    ASSERT_NE(keyboard, nullptr);
    CObject* main = keyboard->findObject(CString(".main"));
    ASSERT_NE(main, nullptr);
    std::vector<std::string> frames;
    for (i32 i = 0; i < main->getChildCount(); ++i)
      frames.push_back(main->getChild(i)->getName().toStdString());
    EXPECT_EQ(frames, c.frames);
    for (const char* key : c.keys) {
      CObject* button = main->findObject(CString((std::string(".") + key).c_str()));
      ASSERT_NE(button, nullptr) << key;
      CAttrMap data;
      ASSERT_EQ(takeMessage(button->runEvent(CString("mouse-release"), &data)), "") << key;
    }
    EXPECT_EQ(texts(field), std::vector<std::string>{c.typed});
    ASSERT_EQ(takeMessage(windowShared_->setKeyFocusView(nullptr, false)), "");
  }
}

// The glyphs the lists and the templates name are drawn by the image-set tool.
TEST_F(CTextViewTemplateTest, TheNamedGlyphsExistInTheButtonSet) {
  for (const char* name : {"HR", "DynListArrow", "DynListCircle", "Color", "ListArrow", "GlyphCloseSm"})
    EXPECT_NE(CImageSetObject::findImage(CString("is.button"), CString(name), false), nullptr) << name;
}

} // namespace
} // namespace kel::test
