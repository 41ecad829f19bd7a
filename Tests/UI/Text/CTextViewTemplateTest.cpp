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
#include "UI/Windows/CWindowRenderer.h"
#include "UI/Windows/CWindowSharedData.h"

#include "UI/Windows/CWinNativeWindow.h"
#include "Other/Graphics/CImage.h"
#include "Other/Graphics/CImageLayer.h"

#include "Support/CPaletteTestSupport.h"
#include "Support/CRecordingUIPlatform.h"
#include "Support/CTextTestSupport.h"

#include "Platform/CX11UIPlatform.h"

// After GoogleTest: Xlib's macros would break its headers.
#include "Support/CX11ClipboardTestLock.h"
#include "Support/CX11TestDisplay.h"
#include "Support/CX11Pixels.h"
#include "Support/CShotFile.h"

#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace kel::test {
namespace {

// "test:sub-lists": a list whose item 1 opens the sub-list 1 ("One", "Two").
class CSubLists : public CDynListObject {
public:
  // A parent of -1 asks for the top list, which is 0. Item 1 of list 0 leads to list 1; any other
  // pair gives -1, no sub-list, so (0, 0) and (1, 1) both end there.
  i32 getSubListId(i32 listId, i32 item) override {
    if (listId == -1)
      return 0;
    return listId == 0 && item == 1 ? 1 : -1;
  }
  void getItems(i32 listId, CStringList& out) override {
    cacheOf(listId);
    // Every id other than 0 gets the sub-list's items, which is enough because getSubListId hands
    // out no id but 0, 1 and -1.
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

// Loads the user-interface document afresh for each test and keeps plain pointers into its tree.
// Tests add their own text views to the main window, run a layout pass and look at the views or
// the popups they opened.
class CTextViewTemplateTest : public CPaletteTreeTest {
protected:
  void SetUp() override {
    // The static runs the registration once per process, and the lookup inside also skips tables
    // that another fixture in the same program registered. The lambda returns a value, so it can
    // only use EXPECT.
    static const bool registered = [] {
      for (const CCreatorEntry* table :
           {kUIViewCreatorTable, kTextViewCreatorTable, kDynListCreatorTable, kTemplateTestCreatorTable})
        if (CCreatorRegistry::find(CString(table[0].tag)) == nullptr) {
          EXPECT_EQ(takeMessage(CApplication::registerCreatorTable(table)), "");
        }
      return true;
    }();
    (void)registered;
    ASSERT_NO_FATAL_FAILURE(CPaletteTreeTest::SetUp());
    // The fonts of the text tests, and the product's own button image set.
    resources_.declare(shared_, folder_);
    // The base fixture already has an object named "is"; it is released first so that lookups of
    // is.button find the set added here. This comes before loadUI, so the document is loaded with
    // the real glyphs in place.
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
    // The text views made here stand alone in the main window: every view
    // the product puts there (its panel, controls, hint line and the light
    // over them) is hidden, so the window's ground is one plain colour.
    i32 hidden = 0;
    // Children that are not views, such as the window's renderer, have nothing to hide and are
    // passed over.
    for (CObject* child : main_->getChildren())
      if (dynamic_cast<CView*>(child) != nullptr) {
        ASSERT_EQ(takeMessage(child->setAttrText(CString("is-hidden"), CString("true"))), "")
            << child->getFullName().toStdString();
        ++hidden;
      }
    // Guards the loop itself: if the document's views were no longer direct children of the main
    // window, nothing would be hidden and the pixel counts of the X server test would include
    // them.
    ASSERT_GT(hidden, 0);
  }

  void TearDown() override {
    // The pointer is dropped before the tree it points into is released. The loop then runs until
    // idle so that work still queued by the release is done before the base fixture is torn down.
    ui_ = nullptr;
    releaseTrees();
    loop_.runUntilIdle();
    CPaletteTreeTest::TearDown();
  }

  // A text view made at run time in the main window, as code makes one.
  CTextView* textView(const char* name, std::initializer_list<std::pair<const char*, const char*>> attrs) {
    // Unlike a fixture that fills in defaults, this passes on just the caller's attributes, so
    // whatever else the view has comes from the document's template or the class.
    CAttrMap map;
    for (const auto& [attr, text] : attrs)
      map.findOrInsert(CString(attr))->value.setFromText(CString(text));
    CTextView* made = nullptr;
    // The function returns a pointer, so a failure is only recorded here and callers assert that
    // the result is not null.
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
    // The name is empty while the view has opened no popup, and the result is then null. Otherwise
    // it names the popup's window renderer, which is a child of the popup's root view, so the
    // owner is the view wanted.
    const CString& name = v->getPopupState().localPopupName;
    CObject* window = name.isEmpty() ? nullptr : v->findObject(name);
    return window != nullptr ? window->getOwner() : nullptr;
  }

  testing_text::CTextResources resources_;
  // None of these pointers owns its object; they are valid from SetUp until releaseTrees.
  CObject* ui_ = nullptr;
  CView* main_ = nullptr;
  CWindowRenderer* window_ = nullptr;
  CWindowSharedData* windowShared_ = nullptr;
};

TEST_F(CTextViewTemplateTest, RunTimeTextViewsStartFromTheDocumentDefaults) {
  // Only placement and size are given, so each value in the table below except the last must have
  // come from somewhere other than this call. The label's full name is the main window's name
  // followed by the view's own, "plain".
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
  // The list object has to exist before the menu is made, because the menu's text-source refers to
  // it by name.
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
  // The drawn lines are built by prepareDraw, so they can be read only after it.
  ASSERT_TRUE(menu->prepareDraw());
  std::vector<bool> arrows;
  for (const auto& line : menu->getDrawnLines())
    arrows.push_back(line.hasArrow);
  // Only Beta is marked, since getSubListId(0, 1) gives 1 while items 0 and 2 give -1.
  EXPECT_EQ(arrows, (std::vector<bool>{false, true, false}));

  // Starts as true so that the check for false proves the call wrote it. An item without a
  // sub-list is no error: the message is empty and no popup appears.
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
  // The popup's list remembers which item of the parent it was opened from; with item 1 the list
  // object resolves it to sub-list 1, hence "One" and "Two" above.
  EXPECT_EQ(list->getAttrInt("dynamic-list-parent-item"), 1);
  // This attribute holds the name of another attribute, the one that says which object a chosen
  // result is passed on to, rather than the name of an object.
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
  // -1 stands for the selected paragraph, here 1. The call only asks for the edit box; it opens
  // and takes the key focus in the layout pass that follows, so the readout cannot be looked up
  // before that.
  ASSERT_EQ(takeMessage(list->editParagraph(-1, false)), "");
  ASSERT_EQ(layout(), "");
  auto* readout = dynamic_cast<CTextView*>(windowShared_->getKeyFocusView());
  ASSERT_NE(readout, nullptr);
  EXPECT_EQ(readout->getName().toStdString(), "readout");
  EXPECT_EQ(texts(readout), (std::vector<std::string>{"beta"}));
  EXPECT_FALSE(readout->getTextWrapper()->readOnly);
  // The box opens with its text selected, so z replaces "beta" as a whole and Enter commits "z",
  // not "betaz". Both codes are spelled as u32 because the list needs a single element type.
  for (u32 code : {u32{'z'}, u32{CTextWrapper::kKeyEnter}}) {
    CAttrMap key;
    key.findOrInsert(CString("keycode"))->value.setInt(static_cast<i32>(code));
    // The keys are sent to the main window, which passes them on to the readout as the view with
    // the key focus.
    ASSERT_EQ(takeMessage(window_->runEvent(CString("key-press"), &key)), "");
  }
  EXPECT_EQ(texts(list), (std::vector<std::string>{"alpha", "z"}));
}

TEST_F(CTextViewTemplateTest, TheKeyboardsOpenOnFocusAndTheirKeysType) {
  // The test turns on this global setting as well as the field's own is-virtual-keyboard-allowed
  // before it gives the field the focus.
  ASSERT_EQ(takeMessage(ui_->findObject(CString("ui.global-settings"))
                            ->setAttrText(CString("show-virtual-keyboard"), CString("true"))),
            "");
  // frames are the names of the children of the keyboard's main view in their order, keys are
  // button paths below that view, and typed is the field's whole text after those keys.
  struct Case {
    const char* tag;
    std::vector<std::string> frames;
    std::vector<const char*> keys;
    std::string typed;
  };
  // In the first row kq types q, caps switches to upper case, the second kq types Q and k7 adds 7,
  // giving "qQ7". The old title x must be gone in every row.
  const Case cases[] = {
      {"ui:virtual-keyboard", {"alpha", "digits", "special"}, {"alpha.kq", "alpha.caps", "alpha.kq", "digits.k7"},
       "qQ7"},
      {"ui:virtual-keyboard-digital", {"digits", "special"}, {"digits.k1", "digits.kdot", "digits.k5"}, "1.5"},
      {"ui:virtual-keyboard-ratio", {"digits", "special"}, {"digits.k4", "digits.kcolon", "digits.k1"}, "4:1"},
      // Without a CAPS key a letter types in lower case.
      {"ui:virtual-keyboard-freq", {"digits", "special"}, {"digits.k2", "digits.kdot", "digits.k5", "digits.kkilo"},
       "2.5k"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    // Skips the three characters "ui:", so the field for the first row is named virtual-keyboard.
    // The tags differ, so the fields, which all stay in the main window, get different names.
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
    // The order is compared as well as the names, so moving a frame in the template fails here.
    for (i32 i = 0; i < main->getChildCount(); ++i)
      frames.push_back(main->getChild(i)->getName().toStdString());
    EXPECT_EQ(frames, c.frames);
    for (const char* key : c.keys) {
      CObject* button = main->findObject(CString((std::string(".") + key).c_str()));
      ASSERT_NE(button, nullptr) << key;
      CAttrMap data;
      // The event goes straight to the button and needs no position, so a key can be used
      // whichever frame it belongs to. The release alone makes the button act.
      ASSERT_EQ(takeMessage(button->runEvent(CString("mouse-release"), &data)), "") << key;
    }
    EXPECT_EQ(texts(field), std::vector<std::string>{c.typed});
    // Taking the focus away ends this field's editing, so the next row starts with no focused
    // view.
    ASSERT_EQ(takeMessage(windowShared_->setKeyFocusView(nullptr, false)), "");
  }
}

// The glyphs the lists and the templates name are drawn by the image-set
// tool, each with some covered pixels.
TEST_F(CTextViewTemplateTest, TheNamedGlyphsExistInTheButtonSet) {
  for (const char* name : {"HR", "DynListArrow", "DynListCircle", "Color", "ListArrow", "GlyphCloseSm"}) {
    SCOPED_TRACE(name);
    // The set is the product's own, declared in SetUp, so a glyph renamed or dropped there is
    // noticed here rather than as a blank spot in a list.
    CImage* image = CImageSetObject::findImage(CString("is.button"), CString(name), false);
    ASSERT_NE(image, nullptr);
    ASSERT_GT(image->layerCount(), 0);
    const CImageLayer* layer = image->layer(0);
    // The loop below reads the bytes as plain pixels, which holds only for a layer that is not
    // encoded.
    ASSERT_FALSE(layer->isEncoded());
    // The alpha byte ends each pixel.
    const u8* pixels = layer->pixels();
    const u32 step = static_cast<u32>(layer->bytesPerPixel());
    // A step of 0 would keep the loop from advancing, and a single byte per pixel would leave no
    // separate alpha. With 4 bytes the loop visits offsets 3, 7, 11 and so on.
    ASSERT_GT(step, 1u);
    i32 covered = 0;
    for (u32 i = step - 1; i < layer->pixelBytes(); i += step)
      covered += pixels[i] != 0 ? 1 : 0;
    EXPECT_GT(covered, 0);
  }
}


// Showing windows starts the X platform's thread.
using CTextViewTemplateThreads = CTextViewTemplateTest;

// On the X server: the item with a sub-list carries the arrow at the right
// edge of the main window's menu, and the popup list and the keyboard show
// their texts. With TREMBALORN_SHOT_FOLDER set, each window is saved there.
TEST_F(CTextViewTemplateThreads, OnTheXServerTheArrowThePopupListAndTheKeyboardDraw) {
  // Comes before any setup of the test's own, as everything below is there to be drawn on a real X
  // display.
  REQUIRE_DISPLAY();
  CObject* lists = nullptr;
  ASSERT_EQ(takeMessage(main_->createChild(lists, CString("test:sub-lists"), CString("menu-items"), false, nullptr,
                                           nullptr)),
            "");
  CTextView* menu = textView("menu", {{"text-source", "^menu-items"},
                                      {"placement", "top"},
                                      {"width", "200"},
                                      {"height", "60"},
                                      {"is-paragraph-selectable", "true"},
                                      {"text-color", "PanelText"},
                                      {"paragraph-select-color", "Selection"},
                                      {"paragraph-select-text-color", "SelectionText"},
                                      {"paragraph-hover-color", "HoveredParagraph"}});
  ASSERT_NE(menu, nullptr);
  CTextView* field = textView("field", {{"placement", "top"},
                                        {"width", "200"},
                                        {"height", "20"},
                                        {"title", "12.5"},
                                        {"text-color", "PanelText"},
                                        {"is-read-only", "false"},
                                        {"is-focusable", "true"},
                                        {"is-virtual-keyboard-allowed", "true"},
                                        {"virtual-keyboard-tag", "ui:virtual-keyboard-digital"}});
  ASSERT_EQ(takeMessage(ui_->findObject(CString("ui.global-settings"))
                            ->setAttrText(CString("show-virtual-keyboard"), CString("true"))),
            "");
  ASSERT_EQ(layout(), "");
  (void)menu->getTextWrapper()->setSelectedParagraph(1);
  bool opened = false;
  ASSERT_EQ(takeMessage(menu->openSubListPopup(1, opened)), "");
  ASSERT_TRUE(opened);
  // Focusing the field is what opens its keyboard; the popup list opened just before stays open,
  // so both can be captured together.
  ASSERT_EQ(takeMessage(windowShared_->setKeyFocusView(field, false)), "");
  // Unselected, the item's line and arrow take the text colour on the plain ground.
  (void)menu->getTextWrapper()->setSelectedParagraph(-1);
  // Asks for a new drawing, so that the menu is painted without the selection that was needed to
  // open the sub-list.
  menu->invalidate();
  ASSERT_EQ(layout(), "");
  auto* popup = dynamic_cast<CView*>(popupOf(menu));
  auto* keyboard = dynamic_cast<CView*>(popupOf(field));
  ASSERT_NE(popup, nullptr);
  ASSERT_NE(keyboard, nullptr);

  Display* display = openTestDisplay();
  ASSERT_NE(display, nullptr);
  struct CShot {
    std::string name;
    i32 width = 0;
    i32 height = 0;
    std::vector<u32> pixels;
    // Pixels are stored row by row: at width 200, the point (3, 2) is element 403. There is no
    // range check, so callers must stay inside the picture.
    u32 at(i32 x, i32 y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
  };
  std::vector<CShot> shots;
  {
    // The block ends the installation first and the platform second, both before XCloseDisplay,
    // since the platform works on that connection.
    CX11UIPlatform platform(display);
    CUIPlatformInstallation installed(&platform);
    // The order here fixes the indexes used further down: 0 is the main window, 1 the popup list,
    // 2 the keyboard.
    for (CView* root : {static_cast<CView*>(main_), popup, keyboard}) {
      CWindowRenderer* window = root->getWindow();
      ASSERT_NE(window, nullptr);
      f64 area[4];
      root->getViewArea(area);
      CShot shot;
      shot.name = root == main_ ? "main" : root == popup ? "popup-list" : "keyboard";
      shot.width = static_cast<i32>(area[2]);
      shot.height = static_cast<i32>(area[3]);
      ASSERT_GT(shot.width, 10) << shot.name;
      ASSERT_GT(shot.height, 10) << shot.name;
      // Being local to the loop body, each native window is gone before the next one opens, so no
      // two of them overlap on the screen.
      CWinNativeWindow native(window);
      ASSERT_TRUE(native.open(0, 0, 0, shot.width, shot.height)) << shot.name;
      const i32 painted = window->getPaintCount();
      // Waits for one paint beyond those counted after opening. It sleeps 5 ms only when no event
      // was handled, so an idle wait is given up after 400 steps, about 2 seconds of sleep, and
      // the pixel checks below then decide.
      for (int step = 0; step < 400 && window->getPaintCount() <= painted; ++step) {
        XSync(display, False);
        if (platform.pump() == 0)
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      // XSync makes the server finish the drawing requests already sent before the pixels are read
      // back.
      XSync(display, False);
      platform.pump();
      shot.pixels =
          test::readX11Pixels(display, native.getNativeWindow()->getNativeId(), 0, 0, shot.width, shot.height);
      ASSERT_FALSE(shot.pixels.empty());
      if (const char* folder = test::shotFolder()) {
        const std::string path = std::string(folder) + "/" + shot.name + ".ppm";
        test::writeShotFile(path, shot.width, shot.height, shot.pixels, test::EShotRed::HighByte);
      }
      shots.push_back(std::move(shot));
    }
  }
  XCloseDisplay(display);

  // Pixels that differ from the window's top-left corner, in a rectangle.
  const auto marked = [](const CShot& shot, i32 x0, i32 y0, i32 w, i32 h) {
    i32 count = 0;
    // The rectangle is clipped to the picture, so one that reaches past an edge counts only its
    // inner part. The corner pixel stands for the ground, which works because SetUp hid the
    // product's own views.
    for (i32 y = std::max(y0, 0); y < std::min(y0 + h, shot.height); ++y)
      for (i32 x = std::max(x0, 0); x < std::min(x0 + w, shot.width); ++x)
        count += shot.at(x, y) != shot.at(0, 0) ? 1 : 0;
    return count;
  };
  // The arrow sits at the right end of the text area on the item's line only.
  const auto& lines = menu->getDrawnLines();
  // Three lines are needed: the second carries the arrow and the third gives the line height by
  // the distance between their tops.
  ASSERT_GE(lines.size(), 3u);
  ASSERT_TRUE(lines[1].hasArrow);
  const i32 ax = lines[1].arrowX;
  const i32 ay = lines[1].arrowY;
  f64 menuArea[4];
  menu->getViewArea(menuArea);
  const i32 lineHeight = static_cast<i32>(lines[2].top - lines[1].top);
  // The arrow image is centred on its position.
  EXPECT_GT(marked(shots[0], ax - 6, ay - 6, 12, 12), 4);
  // The same 12 by 12 square one line lower falls on Gamma, which has no sub-list. It must be
  // entirely plain, which also shows that no text reaches that far right.
  EXPECT_EQ(marked(shots[0], ax - 6, ay - 6 + lineHeight, 12, 12), 0);
  // The left 60 of the menu's 200 pixels hold the beginnings of the texts and leave out the arrow
  // at the right end, so this checks the text alone.
  EXPECT_GT(marked(shots[0], static_cast<i32>(menuArea[0]), static_cast<i32>(menuArea[1]), 60, 60), 20);
  // The popup list and the keyboard show their texts.
  EXPECT_GT(marked(shots[1], 0, 0, shots[1].width, shots[1].height), 20);
  EXPECT_GT(marked(shots[2], 0, 0, shots[2].width, shots[2].height), 100);
}

} // namespace
} // namespace kel::test
