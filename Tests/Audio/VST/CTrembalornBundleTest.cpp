// The built plug-in bundle, loaded the way a host loads it: through the
// offline host's loader and the VST3 interfaces only. Loading it runs the
// library's whole start-up (the shared document with the declared graph and
// the product's preset data) and unloading its tear-down.

#include "CVST3HostModule.h"

#include "../CAudioParamDeclTestSupport.h"
#include "Core/CError.h"
#include "Core/CSystem.h"

#include "pluginterfaces/base/ipluginbase.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace kel {
namespace {

using namespace Steinberg;

using decltest::takeLines;

class CTrembalornBundleTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_EQ(takeLines(module_.load(KEL_PLUGIN_BUNDLE)), ""); }

  CVST3HostModule module_;
};

TEST_F(CTrembalornBundleTest, TheFactoryPublishesTheProjectsClass) {
  IPluginFactory* factory = module_.getFactory();
  PFactoryInfo info;
  ASSERT_EQ(factory->getFactoryInfo(&info), kResultOk);
  EXPECT_STREQ(info.vendor, "Quorvel");
  EXPECT_STREQ(info.url, "https://www.quorvel.com");
  EXPECT_STREQ(info.email, "support@quorvel.com");
  void* raw = nullptr;
  ASSERT_EQ(factory->queryInterface(IPluginFactory2::iid, &raw), kResultOk);
  auto* factory2 = static_cast<IPluginFactory2*>(raw);
  PClassInfo2 info2;
  ASSERT_EQ(factory2->getClassInfo2(0, &info2), kResultOk);
  EXPECT_STREQ(info2.category, "Audio Module Class");
  EXPECT_STREQ(info2.subCategories, "Fx|Dynamics");
  EXPECT_STREQ(info2.sdkVersion, "VST 3.6.5");
  EXPECT_STREQ(info2.name, "Trembalorn");
  u8 expected[16] = {};
  ASSERT_TRUE(CSystem::parseUUID(CString("BB75000C-302A-44D8-9FCA-8A874441FCA1"), expected));
  EXPECT_EQ(std::memcmp(info2.cid, expected, 16), 0);
  factory2->release();
}

} // namespace
} // namespace kel
