// The lamp meters of the product's editor as the user-interface document
// declares them: they change at every frame while audio runs, so each is a
// dynamic view, whose change repaints only its own rectangle.

#include "UI/Meters/CLevelMeter.h"
#include "UI/Meters/CRuler.h"

#include "Support/CPaletteTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace kel::test {
namespace {

class CLevelMeterDocumentTest : public CPaletteLoopTest {};

TEST_F(CLevelMeterDocumentTest, EveryLampMeterOfTheEditorIsADynamicView) {
  CObject* root = loadUI();
  ASSERT_NE(root, nullptr);
  CObject* window = root->findObject(CString("ui.main-window"));
  ASSERT_NE(window, nullptr);
  std::vector<CLevelMeter*> meters;
  collectAll(window, meters);
  EXPECT_GE(meters.size(), 8u);
  for (CLevelMeter* meter : meters) {
    EXPECT_TRUE(meter->getAttrBool("is-dynamic")) << meter->getFullName().toStdString();
    EXPECT_TRUE(meter->isDynamic()) << meter->getFullName().toStdString();
  }
}

} // namespace
} // namespace kel::test
