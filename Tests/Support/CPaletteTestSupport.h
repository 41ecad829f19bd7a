#pragma once
// Fixture of the palette tests: the product's user-interface document and
// its built-in application-data items, loaded as the editor loads them, with
// the process stores in a settings folder of the test's own (empty unless a
// test writes it), a recording log and a link that stands for the palette
// parameter's bridge.

#include "Platform/CPollMainLoop.h"
#include "Support/CEnvironmentTestSupport.h"
#include "Support/CObjectTestSupport.h"
#include "Support/CTempFolderTestSupport.h"

#include "Core/System/CAppData.h"
#include "Core/System/CApplication.h"
#include "Core/IO/CResourceMap.h"
#include "UI/Palette/CDynamicColor.h"
#include "UI/Palette/CDynamicColorData.h"
#include "UI/Palette/CDynamicPalette.h"
#include "UI/Palette/CUIColorCreatorTable.h"
#include "UI/Windows/CUIWindowCreatorTable.h"
#include "UI/Windows/CUpdateTimer.h"
#include "Core/Tree/CEventListenerRegistry.h"
#include "Other/Link/CParamInterfaceUni.h"
#include "UI/Binding/CUIBindingCreatorTable.h"
#include "UI/Binding/CUIParam.h"
#include "UI/Controls/CUIControlCreatorTable.h"
#include "UI/Meters/CUIMeterCreatorTable.h"
#include "UI/Presets/CUIPresetsCreatorTable.h"
#include "UI/Resources/CFontObject.h"
#include "UI/Text/CDynListValueList.h"
#include "UI/Text/CTextView.h"
#include "UI/Views/CUIViewCreatorTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kel {

extern const CEmbeddedResource gKelUIDocuments[];
extern const CEmbeddedResource gKelUIAppData[];
extern const CEmbeddedResource gKelGfxResources[];

namespace test {

// Counts the palette's two notifications ("test:palette-counter").
class CPaletteCounter : public CObject {
public:
  static void registerClassInfo(CObjectClassInfo* info) {
    CObject::registerClassInfo(info);
    CEventHandler updated;
    updated.handler = [](CObject* object) -> CError* {
      ++static_cast<CPaletteCounter*>(object)->updated;
      return nullptr;
    };
    info->addEventHandler(CString("count-updated"), updated);
    CEventHandler fromParam;
    fromParam.handler = [](CObject* object) -> CError* {
      ++static_cast<CPaletteCounter*>(object)->fromParam;
      return nullptr;
    };
    info->addEventHandler(CString("count-from-param"), fromParam);
  }
  i32 updated = 0;
  i32 fromParam = 0;
};

// The palette parameter as its bridge would carry it: every change the
// palette sends is kept, and deliver hands data to the ui-param as a change
// from the plug-in parameter.
class CTestParamLink : public CUIParamLink {
public:
  void sendChange(CUIParam&, i32 mode, i32 element, const CTreeMap<i64, CByteBuffer>& blocks) override {
    ++sends;
    lastMode = mode;
    lastElement = element;
    if (const CByteBuffer* block = blocks.lookup(0))
      lastData = *block;
  }
  i32 sends = 0;
  i32 lastMode = 0;
  i32 lastElement = 0;
  CByteBuffer lastData;
};

inline const CCreatorEntry kPaletteTestCreatorTable[] = {
    {"test:palette-counter", &createObjectOf<CPaletteCounter>, &CPaletteCounter::registerClassInfo},
    {"", nullptr, nullptr},
};

class CPaletteTreeTest : public CTempFolderTest {
protected:
  CPaletteTreeTest() : CTempFolderTest("palette") {}

  void SetUp() override {
    static const bool registered = [] {
      for (const CCreatorEntry* const* table = kCoreCreatorTables; *table != nullptr; ++table) {
        if (CCreatorRegistry::find(CString((*table)[0].tag)) == nullptr) {
          EXPECT_EQ(takeMessage(CApplication::registerCreatorTable(*table)), "");
        }
      }
      for (const CCreatorEntry* table : {kUIColorCreatorTable, kUIWindowCreatorTable, kUpdateTimerCreatorTable}) {
        if (CCreatorRegistry::find(CString(table[0].tag)) == nullptr) {
          EXPECT_EQ(takeMessage(CApplication::registerCreatorTable(table)), "");
        }
      }
      // The link's and the binding's classes the document declares; the
      // binding table's last row repeats a core tag, which is refused.
      for (const CCreatorEntry* table : {kParamInterfaceCreatorTable, kUIBindingCreatorTable})
        if (CCreatorRegistry::find(CString(table[0].tag)) == nullptr)
          destroyError(CApplication::registerCreatorTable(table));
      // The main window's views and controls, as the plug-in registers them.
      for (const CCreatorEntry* table :
           {kUIViewCreatorTable, kUIControlCreatorTable, kTextViewCreatorTable, kDynListCreatorTable,
            kUIMeterCreatorTable, kUIPresetsCreatorTable, kUIResourceCreatorTable})
        if (CCreatorRegistry::find(CString(table[0].tag)) == nullptr)
          destroyError(CApplication::registerCreatorTable(table));
      EXPECT_EQ(takeMessage(CApplication::registerCreatorTable(kPaletteTestCreatorTable)), "");
      CResourceMap::registerResources(gKelGfxResources);
      CResourceMap::registerResources(gKelUIDocuments);
      CResourceMap::registerResources(gKelUIAppData);
      return true;
    }();
    (void)registered;
    ASSERT_NO_FATAL_FAILURE(CTempFolderTest::SetUp());
    environment_.save("XDG_CONFIG_HOME");
    setenv("XDG_CONFIG_HOME", (folder_ + "/config").c_str(), 1);
    CAppData::destroyStores();
    CAppData::createStores();
    // The product's document has the editor's main window, whose timers
    // need a main loop.
    CMainLoop::setMain(&loop_);
    savedShared_ = CObject::getSharedTreeRoot();
    shared_ = CObject::create();
    shared_->makeTreeRoot(nullptr);
    CObject::setSharedTreeRoot(shared_);
  }

  // The shared fonts and image sets the main window's views name, where the
  // test has not declared its own under those names.
  void declareEditorResources() {
    auto add = [](CObject* owner, const char* tag, const char* name,
                  std::initializer_list<std::pair<const char*, const char*>> attrs) {
      CObject* made = owner->findObject(CString(name));
      if (made != nullptr)
        return static_cast<CObject*>(nullptr);
      EXPECT_EQ(takeMessage(owner->addChild(&made, CString(tag), CString(name), false)), "");
      for (const auto& [attr, value] : attrs) {
        if (made != nullptr) {
          EXPECT_EQ(takeMessage(made->setAttrText(CString(attr), CString(value))), "");
        }
      }
      return made;
    };
    std::vector<CObject*> made;
    for (const char* name : {"font", "is"}) {
      if (CObject* owner = add(shared_, "core:object", name, {}))
        made.push_back(owner);
    }
    CObject* fonts = shared_->findObject(CString("font"));
    CObject* sets = shared_->findObject(CString("is"));
    ASSERT_NE(fonts, nullptr);
    ASSERT_NE(sets, nullptr);
    for (const char* name : {"base", "small", "title"}) {
      if (CObject* font = add(fonts, "font", name, {})) {
        add(font, "core:object", "regular", {{"is-font-style", "true"}, {"file", "../../../Gfx/Fonts/base.fnt"}});
        made.push_back(font);
      }
    }
    for (const char* name : {"button", "csurface", "framex1", "framex2", "knob4"}) {
      const std::string file = std::string("../../../Gfx/Imagesets/") + name + ".is";
      if (CObject* set = add(sets, "imageset", name, {{"file", file.c_str()}}))
        made.push_back(set);
    }
    for (CObject* object : made) {
      if (object->getOwner() != shared_ && std::find(made.begin(), made.end(), object->getOwner()) != made.end())
        continue; // staged with its owner
      EXPECT_EQ(takeMessage(object->init()), "");
      EXPECT_EQ(takeMessage(object->initAttrs()), "");
      EXPECT_EQ(takeMessage(object->initChilds()), "");
    }
  }

  void TearDown() override {
    releaseTrees();
    if (instance_ != nullptr)
      instance_->releaseObject();
    instance_ = nullptr;
    CMainLoop::setMain(nullptr);
    CObject::setSharedTreeRoot(savedShared_);
    shared_->releaseObject();
    CAppData::destroyStores();
    environment_.restore();
    CTempFolderTest::TearDown();
  }

  // The product's document in a new editor tree, joined as the editor view
  // joins it to an instance: here to the instance's end of the link alone
  // ("plugin.interface-base-connector"), which nothing answers, so the
  // parameters' bridges stay without information.
  CObject* loadUI() {
    declareEditorResources();
    if (instance_ == nullptr) {
      instance_ = CObject::create();
      instance_->makeTreeRoot(new CEventListenerRegistry());
      CObject* plugin = nullptr;
      CObject* connector = nullptr;
      EXPECT_EQ(takeAllLines(instance_->addChild(&plugin, CString("core:object"), CString("plugin"), false)), "");
      if (plugin != nullptr) {
        EXPECT_EQ(takeAllLines(plugin->addChild(&connector, CString("other:param-interface-base-connector-uni"),
                                                CString("interface-base-connector"), false)),
                  "");
      }
      for (CObject* object : {plugin, connector})
        if (object != nullptr) {
          EXPECT_EQ(takeAllLines(object->init()), "");
          EXPECT_EQ(takeAllLines(object->initAttrs()), "");
          EXPECT_EQ(takeAllLines(object->initChilds()), "");
        }
    }
    CObject* root = nullptr;
    CError* error = CApplication::initRootObject(&root, CString());
    EXPECT_EQ(error, nullptr) << takeAllLines(error);
    if (root == nullptr)
      return nullptr;
    roots_.push_back(root);
    error = root->setAttrPointer(CString("BaseConnectorRootPtr"), instance_);
    if (error == nullptr)
      error = root->loadXMLData(CString("UserInterface.xml"), true);
    EXPECT_EQ(error, nullptr) << takeAllLines(error);
    return error == nullptr ? root : nullptr;
  }

  CObject* loadDocument(const char* name) {
    CObject* root = nullptr;
    CError* error = CApplication::initRootObject(&root, CString(name));
    EXPECT_EQ(error, nullptr) << takeAllLines(error);
    if (root != nullptr)
      roots_.push_back(root);
    return root;
  }

  // Releases the trees (a dirty palette writes its cache).
  void releaseTrees() {
    for (CObject* root : roots_)
      root->releaseObject();
    roots_.clear();
  }

  static CDynamicPalette* paletteOf(CObject* root) {
    return root != nullptr ? dynamic_cast<CDynamicPalette*>(root->findObject(CString("ui.palette"))) : nullptr;
  }

  static CByteBuffer builtInParamData() {
    CByteBuffer bytes;
    CAppData::getLocal().getData(CString("uicolor-palette"), bytes, kAppDataTagData, false);
    return bytes;
  }

  // Connects link to the palette's ui-param and delivers data as the
  // parameter's value.
  static void connect(CDynamicPalette* palette, CTestParamLink& link, const CByteBuffer& data) {
    CUIParam* uiParam = palette->getUIParam(palette->getPaletteParamId());
    ASSERT_NE(uiParam, nullptr);
    // The document's bridge has no audio side here: the ui-param leaves it
    // for the test's direct link.
    ASSERT_EQ(takeMessage(uiParam->setAttrText(CString("bridge"), CString())), "");
    ASSERT_EQ(takeMessage(uiParam->setLink(&link)), "");
    ASSERT_EQ(takeMessage(uiParam->receiveData(0, 0, data)), "");
  }

  // Under "ui", whose event bridge delivers the notifications.
  CPaletteCounter* addCounter(CObject* root) {
    CObject* child = nullptr;
    EXPECT_EQ(takeMessage(root->findObject(CString("ui"))->addChild(&child, CString("test:palette-counter"), CString("counter"), false)), "");
    child->listenObject(CString("ui.palette"), CString("dynamic-palette-updated"), CString("count-updated"));
    child->listenObject(CString("ui.palette"), CString("palette-updated-from-param"), CString("count-from-param"));
    return static_cast<CPaletteCounter*>(child);
  }

  // Fills counted by the colours of every record since they were made or read.
  static i32 computedColors(const CDynamicPalette& palette) {
    i32 count = 0;
    const auto& map = palette.getDataMap();
    for (auto* n = map.first(); n != nullptr; n = map.next(n)) {
      for (i32 i = 0; i < n->value->gradientSize(); ++i)
        count += n->value->color(i)->changeCount();
      if (n->value->hoverColor() != nullptr)
        count += n->value->hoverColor()->changeCount();
    }
    return count;
  }

  CEnvironmentGuard environment_;
  CPollMainLoop loop_;
  CObject* savedShared_ = nullptr;
  CObject* shared_ = nullptr;
  std::vector<CObject*> roots_;
  CObject* instance_ = nullptr; // the instance end loadUI joins the editor trees to
};

// The palette tree with a main loop of the test's own, run once more after
// the trees go, so that the calls they posted run while the loop is there.
class CPaletteLoopTest : public CPaletteTreeTest {
protected:
  void SetUp() override {
    CPaletteTreeTest::SetUp();
    CMainLoop::setMain(&loop_);
  }
  void TearDown() override {
    CPaletteTreeTest::TearDown();
    loop_.runUntilIdle();
    CMainLoop::setMain(nullptr);
  }

  CPollMainLoop loop_;
};

// Every object of type T at or below object, in tree order.
template <class T> void collectAll(CObject* object, std::vector<T*>& found) {
  if (auto* match = dynamic_cast<T*>(object))
    found.push_back(match);
  for (CObject* child : object->getChildren())
    collectAll(child, found);
}

} // namespace test
} // namespace kel
