#include "CVST3HostModule.h"
#include "CVST3HostPlugin.h"

#include "Support/CErrorTestSupport.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace kel {
namespace {

// The host's unload takes each bundle's library out of the process: the next
// load starts it afresh (its tear-down ran, nothing it left on the host's
// side stays, no state of the last load is carried over). The loader keeps a
// library with a GNU unique symbol mapped after dlclose whatever the host
// does, so one inline static of the standard library in a bundle's own source
// would keep it.
TEST(CVST3HostModule, UnloadTakesEachBundleOutOfTheProcess) {
  for (const char* bundle : {KEL_PLUGIN_BUNDLE, KEL_TEST_GAIN_BUNDLE}) {
    SCOPED_TRACE(bundle);
    const CString library = CVST3HostModule::libraryPath(CString(bundle));
    {
      CVST3HostModule module;
      ASSERT_EQ(testing_errors::takeMessage(module.load(CString(bundle))), "");
      {
        CVST3HostPlugin plugin;
        ASSERT_EQ(testing_errors::takeMessage(plugin.create(module)), "");
      }
      module.unload();
    }
    void* still = ::dlopen(library.toStdString().c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_EQ(still, nullptr) << "still mapped after the unload";
    if (still != nullptr)
      ::dlclose(still);
  }
}

} // namespace
} // namespace kel
