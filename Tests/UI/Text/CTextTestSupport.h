#pragma once
// Fonts and image sets for the text tests, declared in a shared tree as the
// product declares them: a synthetic font object "shared::font.synthetic"
// whose styles tell themselves apart by their advances (regular 10, bold 12,
// bold-italic 14, superscript 6 pixels at scale 1; no italic, which falls
// back to regular), the product's own "base" font from the embedded
// resources, and an image set "is.button" with the ranges "HR" (a 100 x 2
// rule), "Icon" (20 x 24) and "Small" (8 x 6).

#include "Core/System/CApplication.h"
#include "Core/IO/CMemoryReader.h"
#include "Core/IO/CResourceMap.h"
#include "Other/Graphics/CFont.h"
#include "UI/Resources/CFontObject.h"
#include "UI/Resources/CImageSetObject.h"

#include "../../Core/CTempFolderTestSupport.h"
#include "../../Core/Tree/CObjectTestSupport.h"
#include "../../Other/Graphics/CImageTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kel {
extern const CEmbeddedResource gKelGfxResources[];

namespace testing_text {

using testing_images::LayerFields;
using testing_images::layerRecord;
using testing_images::put;

// One 1-byte layer at scale 1 with the advance, width and height given.
inline CImage* makeImage(f64 advance, i16 width, i16 height) {
  std::vector<u8> record;
  put(record, u16{1});
  LayerFields f;
  f.scale = 1.0;
  f.width = width;
  f.height = height;
  f.advance = advance;
  f.bytesPerPixel = 1;
  const std::vector<u8> layer =
      layerRecord(f, std::vector<u8>(static_cast<std::size_t>(width) * height, 255));
  record.insert(record.end(), layer.begin(), layer.end());
  CMemoryReader in(record.data(), static_cast<i32>(record.size()));
  auto* image = new CImage();
  EXPECT_EQ(image->load(in), nullptr);
  return image;
}

// Glyphs for ' '..'~' and U+00A4 (the fallback), all advance wide.
inline void fillSyntheticFont(CFont& font, f64 advance) {
  font.setMetrics({8.0, 2.0, 1.0, 6.0});
  for (i32 c = ' '; c <= '~'; ++c)
    font.setImage(c, makeImage(advance, 2, 2));
  font.setImage(0xA4, makeImage(advance, 2, 2));
}

class CTextTest : public test::CTempFolderTest {
protected:
  CTextTest() : CTempFolderTest("text") {}

  static void SetUpTestSuite() {
    static const bool registered = [] {
      CResourceMap::registerResources(gKelGfxResources);
      CError* e1 = CCreatorRegistry::find(CString("core:object")) == nullptr
                       ? CApplication::registerCreatorTable(kObjectCreatorTable)
                       : nullptr;
      CError* e2 = CCreatorRegistry::find(CString("imageset")) == nullptr
                       ? CApplication::registerCreatorTable(kUIResourceCreatorTable)
                       : nullptr;
      EXPECT_EQ(e1, nullptr);
      EXPECT_EQ(e2, nullptr);
      return true;
    }();
    (void)registered;
  }

  void SetUp() override {
    CTempFolderTest::SetUp();
    root_ = CObject::create();
    root_->makeTreeRoot(nullptr);
    CObject* fonts = add(root_, "core:object", "font");
    synthetic_ = addFont(fonts, "synthetic",
                         {{"regular", writeFont("r.fnt", 10)},
                          {"bold", writeFont("b.fnt", 12)},
                          {"bold-italic", writeFont("bi.fnt", 14)},
                          {"superscript", writeFont("s.fnt", 6)}});
    base_ = addFont(fonts, "base",
                    {{"regular", "../../../Gfx/Fonts/base.fnt"},
                     {"bold", "../../../Gfx/Fonts/base_b.fnt"},
                     {"superscript", "../../../Gfx/Fonts/small.fnt"}});
    CObject* is = add(root_, "core:object", "is");
    CObject* button = add(is, "imageset", "button");
    EXPECT_EQ(set(button, "file", writeSet("button.is")), nullptr);
    EXPECT_EQ(stages(root_), nullptr);
    CObject::setSharedTreeRoot(root_);
  }

  void TearDown() override {
    CObject::setSharedTreeRoot(nullptr);
    root_->releaseObject();
    CTempFolderTest::TearDown();
  }

  std::string writeFont(const char* name, f64 advance) {
    CFont font;
    fillSyntheticFont(font, advance);
    const std::string file = path(name);
    EXPECT_EQ(font.saveToFile(CString(file.c_str())), nullptr);
    return file;
  }

  std::string writeSet(const char* name) {
    CImageSet set;
    set.setImage(0, makeImage(0, 4, 4));
    set.setImage(1, makeImage(0, 100, 2));
    set.setImage(2, makeImage(0, 20, 24));
    set.setImage(3, makeImage(0, 8, 6));
    set.setRange(CString("HR"), 1, 1);
    set.setRange(CString("Icon"), 2, 2);
    set.setRange(CString("Small"), 3, 3);
    const std::string file = path(name);
    EXPECT_EQ(set.saveToFile(CString(file.c_str())), nullptr);
    return file;
  }

  CObject* add(CObject* owner, const char* tag, const char* name) {
    CObject* child = nullptr;
    EXPECT_EQ(owner->addChild(&child, CString(tag), CString(name), false), nullptr);
    return child;
  }

  static CError* set(CObject* object, const char* name, const std::string& text) {
    return object->setAttrText(CString(name), CString(text.c_str()), true);
  }

  CFontObject* addFont(CObject* owner, const char* name,
                       const std::vector<std::pair<const char*, std::string>>& styles) {
    auto* font = static_cast<CFontObject*>(add(owner, "font", name));
    for (const auto& [style, file] : styles) {
      CObject* child = add(font, "core:object", style);
      EXPECT_EQ(set(child, "is-font-style", "true"), nullptr);
      EXPECT_EQ(set(child, "file", file), nullptr);
    }
    return font;
  }

  static CError* stages(CObject* object) {
    KEL_TRY(object->init());
    KEL_TRY(object->initAttrs());
    for (CObject* child : object->getChildren())
      KEL_TRY(stages(child));
    KEL_TRY(object->initChilds());
    return nullptr;
  }

  CImage* buttonImage(i32 number) const {
    return static_cast<CImageSetObject*>(root_->findObject(CString("is.button")))->imageSet()->image(number);
  }

  CObject* root_ = nullptr;
  CFontObject* synthetic_ = nullptr;
  CFontObject* base_ = nullptr;
};

} // namespace testing_text
} // namespace kel
