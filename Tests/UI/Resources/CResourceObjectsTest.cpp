/*
 * Tests how font and image-set objects in a declared tree load the files named by their
 * attributes, and how images are then found by path and name. The fixture writes small fonts and
 * sets to a temporary folder, hands their paths to the objects and runs the start-up stages by
 * hand. An image set loads as soon as its file attribute is set, whereas a font object stays empty
 * until the stages run. Test images carry a number in their x offset, so a result shows which file
 * and slot it came from.
 */
#include "Core/System/CApplication.h"
#include "Core/IO/CMemoryReader.h"
#include "UI/Resources/CFontObject.h"
#include "UI/Resources/CImageSetObject.h"

#include "Support/CObjectTestSupport.h"
#include "Support/CTempFolderTestSupport.h"
#include "Support/CImageTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kel {
namespace {

using test::CTempFolderTest;
using test::takeAllLines;
using test::takeMessage;
using testing_images::LayerFields;
using testing_images::layerRecord;
using testing_images::put;

// An image of one 2 x 1 layer whose x offset tells the images apart.
CImage* makeImage(i16 tag) {
  std::vector<u8> record;
  // The record starts with the number of layers, followed by the layers themselves.
  put(record, u16{1});
  LayerFields f;
  f.width = 2;
  f.height = 1;
  f.xOffset = tag;
  // Two pixels of two bytes each, matching the 2 x 1 size set above.
  const std::vector<u8> layer = layerRecord(f, {9, 255, 9, 128});
  record.insert(record.end(), layer.begin(), layer.end());
  CMemoryReader in(record.data(), static_cast<i32>(record.size()));
  // The caller receives a new image; the writers below pass it to setImage and do not delete it.
  CImage* image = new CImage();
  EXPECT_EQ(image->load(in), nullptr);
  return image;
}

i32 tagOf(const CImage* image) {
  // Null reads as -1, so the tags used in these tests must not be negative.
  return image != nullptr ? image->layer(0)->xOffset() : -1;
}

// Declared trees built from files in a temporary folder, as the shared
// declarations build them from embedded resources: the objects' stages run
// before a shared root is registered, so they end read-only.
class CResourceObjectsTest : public CTempFolderTest {
protected:
  CResourceObjectsTest() : CTempFolderTest("resource-objects") {}

  void SetUp() override {
    CTempFolderTest::SetUp();
    // A static initialiser runs once per process, however many tests use the fixture. The look-ups
    // inside also allow for tables that another suite registered earlier.
    static const bool registered = [] {
      CError* e1 = CCreatorRegistry::find(CString("core:object")) == nullptr
                       ? CApplication::registerCreatorTable(kObjectCreatorTable)
                       : nullptr;
      CError* e2 = CCreatorRegistry::find(CString("imageset")) == nullptr
                       ? CApplication::registerCreatorTable(kUIResourceCreatorTable)
                       : nullptr;
      // GoogleTest evaluates the streamed text only when the check fails, so takeAllLines is not
      // called for a null error.
      EXPECT_EQ(e1, nullptr) << takeAllLines(e1);
      EXPECT_EQ(e2, nullptr) << takeAllLines(e2);
      return true;
    }();
    (void)registered;
    root_ = CObject::create();
    root_->makeTreeRoot(nullptr);
  }

  void TearDown() override {
    // Cleared before the release because some tests register root_ as the shared root, which must
    // not outlive the tree.
    CObject::setSharedTreeRoot(nullptr);
    root_->releaseObject();
    CTempFolderTest::TearDown();
  }

  std::string writeFont(const char* name, f64 ascent) {
    CFont font;
    font.setMetrics({ascent, 3.25, 3.0, 10.5});
    // The tag equals the code of 'A', 65, which the font test reads back.
    font.setImage('A', makeImage(65));
    return save(font, name);
  }

  // A set with the range GlyphClose at 205, images 0, 7 and 205.
  std::string writeSet(const char* name, i16 firstTag) {
    CImageSet set;
    set.setRange(CString("GlyphClose"), 205, 205);
    // Gap names slot 9, which gets no image, so a look-up can find the name and still have nothing
    // to show.
    set.setRange(CString("Gap"), 9, 9);
    set.setImage(0, makeImage(firstTag));
    set.setImage(7, makeImage(7));
    set.setImage(205, makeImage(205));
    return save(set, name);
  }

  // Takes fonts as well, since CFont is itself an image set.
  std::string save(CImageSet& set, const char* name) {
    const std::string file = path(name);
    EXPECT_EQ(set.saveToFile(CString(file.c_str())), nullptr);
    return file;
  }

  CObject* add(CObject* owner, const char* tag, const char* name) {
    CObject* child = nullptr;
    CError* error = owner->addChild(&child, CString(tag), CString(name), false);
    EXPECT_EQ(error, nullptr) << takeAllLines(error);
    return child;
  }

  // Returns the error instead of checking it, because some tests expect the call to fail.
  static CError* set(CObject* object, const char* name, const std::string& text) {
    return object->setAttrText(CString(name), CString(text.c_str()), true);
  }

  // The styles become children in the order given, which matters when one of them stops the
  // loading.
  CFontObject* addFont(const char* name, const std::vector<std::pair<const char*, std::string>>& styles) {
    auto* font = static_cast<CFontObject*>(add(root_, "font", name));
    for (const auto& [style, file] : styles) {
      CObject* child = add(font, "core:object", style);
      EXPECT_EQ(set(child, "is-font-style", "true"), nullptr);
      EXPECT_EQ(set(child, "file", file), nullptr);
    }
    return font;
  }

  // Runs an object's own init and attributes first, then its children completely, and initChilds
  // last, when the children are ready. The first error ends the whole run.
  static CError* stages(CObject* object) {
    KEL_TRY(object->init());
    KEL_TRY(object->initAttrs());
    for (CObject* child : object->getChildren())
      KEL_TRY(stages(child));
    KEL_TRY(object->initChilds());
    return nullptr;
  }

  CObject* root_ = nullptr;
};

TEST_F(CResourceObjectsTest, FontObjectFillsDeclaredStyles) {
  CFontObject* font = addFont("base", {{"regular", writeFont("base.fnt", 14.5)},
                                       {"bold", writeFont("base_b.fnt", 15.0)},
                                       {"superscript", writeFont("small.fnt", 9.875)}});
  // This child lacks is-font-style, so it is passed over; otherwise its missing file would make
  // the stages fail.
  CObject* ignored = add(font, "core:object", "Other");
  ASSERT_EQ(set(ignored, "file", path("missing.fnt")), nullptr);
  EXPECT_EQ(font->fontCount(), 0);

  ASSERT_EQ(takeMessage(stages(font)), "");
  // The object has a slot for each known style, and styles that were not declared stay null.
  ASSERT_EQ(font->fontCount(), CFontObject::kStyleCount);
  const struct {
    i32 slot;
    f64 ascent; // 0: no font
  } cases[] = {{CFontObject::kBold, 15.0},
               {CFontObject::kBoldItalic, 0},
               {CFontObject::kItalic, 0},
               {CFontObject::kRegular, 14.5},
               {CFontObject::kSuperscript, 9.875}};
  for (const auto& c : cases) {
    if (c.ascent == 0) {
      EXPECT_EQ(font->font(c.slot), nullptr) << c.slot;
      continue;
    }
    ASSERT_NE(font->font(c.slot), nullptr) << c.slot;
    EXPECT_EQ(font->font(c.slot)->metrics().ascent, c.ascent);
    EXPECT_EQ(tagOf(font->font(c.slot)->image('A')), 65);
  }
}

TEST_F(CResourceObjectsTest, FontObjectStopsAtUnknownStyleOrMissingFile) {
  // Style names are case-sensitive: "bold" is accepted in the test above, "Bold" is unknown.
  CFontObject* font = addFont("base", {{"regular", writeFont("base.fnt", 14.5)},
                                       {"Bold", writeFont("base_b.fnt", 15.0)},
                                       {"italic", writeFont("italic.fnt", 13.0)}});
  EXPECT_EQ(takeMessage(stages(font)), "Unknown font style 'Bold'.");
  // Styles loaded before the error stay in place.
  ASSERT_NE(font->font(CFontObject::kRegular), nullptr);
  EXPECT_EQ(font->font(CFontObject::kItalic), nullptr); // children after the unknown one are not looked at

  CFontObject* missing = addFont("missing", {{"regular", path("none.fnt")}});
  EXPECT_NE(takeMessage(stages(missing)), "");
}

TEST_F(CResourceObjectsTest, ImageSetObjectLoadsUntilReadOnlyAndFindsImages) {
  CObject* is = add(root_, "core:object", "is");
  CObject* button = add(is, "imageset", "button");
  CObject* knob2 = add(is, "imageset", "knob2");
  // The file is loaded by this call, before any stage has run.
  ASSERT_EQ(set(button, "file", writeSet("button.is", 1)), nullptr);
  ASSERT_EQ(set(knob2, "file", writeSet("knob3.is", 3)), nullptr);
  // A failed load or an empty name keeps the set loaded before.
  EXPECT_NE(takeMessage(set(knob2, "file", path("missing.is"))), "");
  EXPECT_EQ(takeMessage(set(knob2, "file", "")), "");
  ASSERT_NE(static_cast<CImageSetObject*>(knob2)->imageSet(), nullptr);
  EXPECT_EQ(tagOf(static_cast<CImageSetObject*>(knob2)->imageSet()->image(0)), 3);

  ASSERT_EQ(takeMessage(stages(is)), "");
  ASSERT_TRUE(button->isReadOnly());
  // After start-up a new file changes nothing.
  const std::string other = writeSet("other.is", 5);
  // The call reports success even though the read-only object ignores the new file; tag 1 instead
  // of 5 below shows it.
  ASSERT_EQ(takeMessage(set(button, "file", other)), "");
  CImageSetObject* buttonSet = static_cast<CImageSetObject*>(button);
  EXPECT_EQ(tagOf(buttonSet->imageSet()->image(0)), 1);

  // Registered only after the stages, in the order the fixture describes.
  CObject::setSharedTreeRoot(root_);
  const struct {
    const char* path;
    const char* name;
    bool useFirst;
    i32 tag; // -1: null
  } cases[] = {
      {"is.button", "GlyphClose", true, 205},
      {"is.button", "GlyphClose", false, 205},
      {"is.knob2", "GlyphClose", true, 205},
      {"is.knob2", "", true, 3},
      {"is.button", "Missing", true, 1},
      {"is.button", "Missing", false, 1}, // an unknown name reads as number 0
      {"is.button", "Gap", true, 1},
      {"is.button", "Gap", false, -1},
      {"is.nothing", "GlyphClose", true, -1},
      {"is", "GlyphClose", true, -1},
  };
  // With useFirst, a named slot without an image gives image 0 instead: Gap leads to slot 9, which
  // is empty, so button returns tag 1 with the flag and null without it. The flag does not help
  // when the path finds no object or one that is not an image set.
  for (const auto& c : cases)
    EXPECT_EQ(tagOf(CImageSetObject::findImage(CString(c.path), CString(c.name), c.useFirst)), c.tag)
        << c.path << " " << c.name << " " << c.useFirst;
}

} // namespace
} // namespace kel
