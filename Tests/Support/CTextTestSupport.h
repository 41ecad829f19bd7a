/*
 * Supplies a ready shared tree with fonts of known widths, so that text tests can work out the
 * expected layout by hand. CTextTest makes a temporary folder and a root object, and
 * CTextResources writes the synthetic font and image set files into that folder, declares objects
 * that name those files and then runs their stages. The tree becomes the shared root only after
 * that, and stops being it before it is released. The other helpers build images in memory or wrap
 * tree calls.
 */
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

#include "Support/CTempFolderTestSupport.h"
#include "Support/CObjectTestSupport.h"
#include "Support/CImageTestSupport.h"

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
  // The image is written as a serialised record and loaded back, so its fields are set the way a
  // stored image sets them.
  std::vector<u8> record;
  put(record, u16{1});
  LayerFields f;
  f.scale = 1.0;
  f.width = width;
  f.height = height;
  f.advance = advance;
  f.bytesPerPixel = 1;
  // Each pixel is the single byte 255, so a 100 x 2 image carries 200 of them.
  const std::vector<u8> layer =
      layerRecord(f, std::vector<u8>(static_cast<std::size_t>(width) * height, 255));
  record.insert(record.end(), layer.begin(), layer.end());
  CMemoryReader in(record.data(), static_cast<i32>(record.size()));
  auto* image = new CImage();
  // A fatal assertion needs a void function, so a failed load marks the test as failed and the
  // image is still returned.
  EXPECT_EQ(image->load(in), nullptr);
  return image;
}

// Glyphs for ' '..'~' and U+00A4 (the fallback), all advance wide.
inline void fillSyntheticFont(CFont& font, f64 advance) {
  // Each synthetic font has the same metrics and the same 2 x 2 glyph bodies, so only the advance
  // tells two of them apart.
  font.setMetrics({8.0, 2.0, 1.0, 6.0});
  // Both ends are included, which makes 95 glyphs, each with an image object of its own.
  for (i32 c = ' '; c <= '~'; ++c)
    font.setImage(c, makeImage(advance, 2, 2));
  font.setImage(0xA4, makeImage(advance, 2, 2));
}

// The tag needs a registered creator. A failure is reported here, and the child is then still null
// unless the call filled it in.
inline CObject* addChild(CObject* owner, const char* tag, const char* name) {
  CObject* child = nullptr;
  EXPECT_EQ(owner->addChild(&child, CString(tag), CString(name), false), nullptr);
  return child;
}

// Hands the error back unchecked, so each caller wraps the call in its own expectation and the
// failure points at the caller's line.
inline CError* setText(CObject* object, const char* name, const std::string& text) {
  return object->setAttrText(CString(name), CString(text.c_str()), true);
}

// A parent's init and initAttrs run before its children start, and its initChilds runs after they
// have finished all their stages. A font can therefore rely on its style children being complete.
// The first error ends the walk.
inline CError* runStages(CObject* object) {
  KEL_TRY(object->init());
  KEL_TRY(object->initAttrs());
  for (CObject* child : object->getChildren())
    KEL_TRY(runStages(child));
  KEL_TRY(object->initChilds());
  return nullptr;
}

// Each style becomes a child object named after it. The stages are left to the caller, because
// they have to follow the setting of the attributes.
inline CFontObject* addFont(CObject* owner, const char* name,
                            const std::vector<std::pair<const char*, std::string>>& styles) {
  auto* font = static_cast<CFontObject*>(addChild(owner, "font", name));
  for (const auto& [style, file] : styles) {
    CObject* child = addChild(font, "core:object", style);
    EXPECT_EQ(setText(child, "is-font-style", "true"), nullptr);
    EXPECT_EQ(setText(child, "file", file), nullptr);
  }
  return font;
}

// Returns the path it was given, so the call can stand directly in a style list.
inline std::string writeSyntheticFont(const std::string& file, f64 advance) {
  CFont font;
  fillSyntheticFont(font, advance);
  EXPECT_EQ(font.saveToFile(CString(file.c_str())), nullptr);
  return file;
}

// Image 0 belongs to no range, so a range's position never equals the image number in the set:
// "HR" starts at 1.
inline std::string writeButtonSet(const std::string& file) {
  CImageSet set;
  set.setImage(0, makeImage(0, 4, 4));
  set.setImage(1, makeImage(0, 100, 2));
  set.setImage(2, makeImage(0, 20, 24));
  set.setImage(3, makeImage(0, 8, 6));
  set.setRange(CString("HR"), 1, 1);
  set.setRange(CString("Icon"), 2, 2);
  set.setRange(CString("Small"), 3, 3);
  EXPECT_EQ(set.saveToFile(CString(file.c_str())), nullptr);
  return file;
}

// Declares "font.synthetic", "font.base" and "is.button" under root and runs
// their stages; the files go into folder.
struct CTextResources {
  CFontObject* synthetic = nullptr;
  CFontObject* base = nullptr;
  CObject* button = nullptr;

  void declare(CObject* root, const std::string& folder) {
    // Registration lasts for the whole process, so it runs once however many tests call declare.
    // Each table is probed by one of its tags first, because other test support may have
    // registered it already.
    static const bool registered = [] {
      CResourceMap::registerResources(gKelGfxResources);
      if (CCreatorRegistry::find(CString("core:object")) == nullptr) {
        EXPECT_EQ(CApplication::registerCreatorTable(kObjectCreatorTable), nullptr);
      }
      if (CCreatorRegistry::find(CString("imageset")) == nullptr) {
        EXPECT_EQ(CApplication::registerCreatorTable(kUIResourceCreatorTable), nullptr);
      }
      return true;
    }();
    (void)registered;
    CObject* fonts = addChild(root, "core:object", "font");
    // The font files are written while these arguments are evaluated, before any stage can ask for
    // them. Three regular glyphs advance 30 pixels at scale 1, three bold ones 36.
    synthetic = addFont(fonts, "synthetic",
                        {{"regular", writeSyntheticFont(folder + "/r.fnt", 10)},
                         {"bold", writeSyntheticFont(folder + "/b.fnt", 12)},
                         {"bold-italic", writeSyntheticFont(folder + "/bi.fnt", 14)},
                         {"superscript", writeSyntheticFont(folder + "/s.fnt", 6)}});
    base = addFont(fonts, "base",
                   {{"regular", "../../../Gfx/Fonts/base.fnt"},
                    {"bold", "../../../Gfx/Fonts/base_b.fnt"},
                    {"superscript", "../../../Gfx/Fonts/small.fnt"}});
    CObject* is = addChild(root, "core:object", "is");
    button = addChild(is, "imageset", "button");
    EXPECT_EQ(setText(button, "file", writeButtonSet(folder + "/button.is")), nullptr);
    // Only the two branches are staged, not the root, and only after every attribute in them has
    // been set.
    EXPECT_EQ(runStages(fonts), nullptr);
    EXPECT_EQ(runStages(is), nullptr);
  }

  // The number counts through the whole set, so 2 gives the 20 x 24 icon. Call it after declare,
  // since button is null before.
  CImage* buttonImage(i32 number) const {
    return static_cast<CImageSetObject*>(button)->imageSet()->image(number);
  }
};

class CTextTest : public test::CTempFolderTest {
protected:
  CTextTest() : CTempFolderTest("text") {}

  void SetUp() override {
    CTempFolderTest::SetUp();
    root_ = CObject::create();
    root_->makeTreeRoot(nullptr);
    resources_.declare(root_, folder_);
    synthetic_ = resources_.synthetic;
    base_ = resources_.base;
    // Published last, once the fonts and the image set have gone through their stages.
    CObject::setSharedTreeRoot(root_);
  }

  void TearDown() override {
    // Cleared first, so that nothing can reach the tree through the shared root while it is being
    // released.
    CObject::setSharedTreeRoot(nullptr);
    root_->releaseObject();
    CTempFolderTest::TearDown();
  }

  CImage* buttonImage(i32 number) const { return resources_.buttonImage(number); }

  CObject* root_ = nullptr;
  CTextResources resources_;
  CFontObject* synthetic_ = nullptr;
  CFontObject* base_ = nullptr;
};

} // namespace testing_text
} // namespace kel
