// The lamp meters of the product's editor as the user-interface document
// declares them: they change at every frame while audio runs, so each is a
// dynamic view, whose change repaints only its own rectangle.

#include "UI/Meters/CLevelMeter.h"
#include "UI/Meters/CRuler.h"

#include "../Palette/CPaletteTestSupport.h"
#include "Platform/CPollMainLoop.h"

#include <gtest/gtest.h>

#include <vector>

namespace kel::test {
namespace {

class CLevelMeterDocumentTest : public CPaletteTreeTest {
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

void collectMeters(CObject* object, std::vector<CLevelMeter*>& meters) {
  if (auto* meter = dynamic_cast<CLevelMeter*>(object))
    meters.push_back(meter);
  for (CObject* child : object->getChildren())
    collectMeters(child, meters);
}

TEST_F(CLevelMeterDocumentTest, EveryLampMeterOfTheEditorIsADynamicView) {
  CObject* root = loadUI();
  ASSERT_NE(root, nullptr);
  CObject* window = root->findObject(CString("ui.main-window"));
  ASSERT_NE(window, nullptr);
  std::vector<CLevelMeter*> meters;
  collectMeters(window, meters);
  EXPECT_GE(meters.size(), 8u);
  for (CLevelMeter* meter : meters) {
    EXPECT_TRUE(meter->getAttrBool("is-dynamic")) << meter->getFullName().toStdString();
    EXPECT_TRUE(meter->isDynamic()) << meter->getFullName().toStdString();
  }
}

} // namespace
} // namespace kel::test
