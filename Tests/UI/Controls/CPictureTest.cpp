// Pictures: the slot they draw into for each "crop", where the image lands
// for each alignment (also through another view), and their compact size
// following the image-set range.

#include "UI/Controls/CPicture.h"

#include "Support/CControlTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace kel {
namespace {

using test::takeMessage;

class CPictureTest : public test::CControlTest {
protected:
  CPicture* addPicture(const std::string& name, std::initializer_list<std::pair<const char*, const char*>> attrs) {
    CPicture* v = nullptr;
    EXPECT_EQ(create(v, root_, "ui:picture", name.c_str(), attrs), "");
    return v;
  }
};

TEST_F(CPictureTest, CropChoosesTheSlotAndAlignmentPlacesTheImage) {
  // The "Pic" image is 12 x 8; the view lies at (10, 20), 40 x 30.
  struct Case {
    const char* crop; // nullptr: no attribute
    const char* h;
    const char* v;
    i32 slot;
    const char* slotRect;
    i32 x, y;
  };
  const Case cases[] = {
      {"0", "left", "top", 1, "10,20,40,30", 10, 20},
      {"0", "center", "center", 1, "10,20,40,30", 24, 31},
      {"0", "right", "bottom", 1, "10,20,40,30", 38, 42},
      {"TB2", "", "", 2, "10,22,40,26", 10, 22},
      {"LR2", "middle", "bottom", 2, "12,20,36,30", 12, 42},
      {"L4 *T3 B1", "right", "center", 2, "14,23,36,26", 38, 32},
      {nullptr, "Center", "Bottom", 2, "10,20,40,30", 10, 20},
  };
  i32 n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    CPicture* v = c.crop != nullptr
                      ? addPicture("pic" + std::to_string(n), {{"crop", c.crop}, {"pic-alignment-h", c.h},
                                                                {"pic-alignment-v", c.v},
                                                                {"image-set", "shared::is.frame"},
                                                                {"image-set-range", "Pic"}})
                      : addPicture("pic" + std::to_string(n), {{"pic-alignment-h", c.h}, {"pic-alignment-v", c.v},
                                                                {"image-set", "shared::is.frame"},
                                                                {"image-set-range", "Pic"}});
    ++n;
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->getPictureSlot(), c.slot);
    ASSERT_EQ(update(v, {10, 20, 40, 30}), "");
    EXPECT_EQ(rect(v->getSlot(v->getPictureSlot())->rect), c.slotRect);
    i32 x = 0, y = 0;
    v->getImagePosition(x, y);
    EXPECT_EQ(x, c.x);
    EXPECT_EQ(y, c.y);
  }

  // With an alignment target the image takes the place it would have there.
  CPicture* target = addPicture("target", {{"crop", "0"}, {"pic-alignment-h", "right"},
                                           {"image-set", "shared::is.frame"}, {"image-set-range", "Pic"}});
  ASSERT_EQ(update(target, {100, 0, 50, 50}), "");
  CPicture* follower = addPicture("follower", {{"crop", "0"}, {"pic-alignment-target", "^target"}, {"pic-alignment-h", "right"},
                                               {"image-set", "shared::is.frame"}, {"image-set-range", "Pic"}});
  ASSERT_EQ(update(follower, {0, 0, 50, 50}), "");
  i32 x = 0, y = 0;
  follower->getImagePosition(x, y);
  EXPECT_EQ(x, 138); // right-aligned in the target's slot 1
  EXPECT_EQ(y, 0);
}

TEST_F(CPictureTest, CompactSizeFollowsTheImageSetRange) {
  // Declared without a range (a declared range becomes the view's state and
  // stays what is drawn); each range set later is measured.
  CPicture* v = addPicture("compact", {{"crop", "0"}, {"image-set", "shared::is.frame"}});
  ASSERT_NE(v, nullptr);
  ASSERT_EQ(takeMessage(v->setAttrText(CString("image-set-range"), CString("Pic"))), "");
  EXPECT_DOUBLE_EQ(v->getAttrDouble("compact-width"), 12.0);
  EXPECT_DOUBLE_EQ(v->getAttrDouble("compact-height"), 8.0);
  ASSERT_EQ(takeMessage(v->setAttrText(CString("image-set-range"), CString("Wide"))), "");
  EXPECT_DOUBLE_EQ(v->getAttrDouble("compact-width"), 20.0);
  EXPECT_DOUBLE_EQ(v->getAttrDouble("compact-height"), 4.0);
  ASSERT_EQ(takeMessage(v->setAttrText(CString("image-set-range"), CString("Nothing"))), "");
  // An unknown range counts from the set's image 0 (1 x 4).
  EXPECT_DOUBLE_EQ(v->getAttrDouble("compact-width"), 1.0);
  EXPECT_DOUBLE_EQ(v->getAttrDouble("compact-height"), 4.0);
}

} // namespace
} // namespace kel
