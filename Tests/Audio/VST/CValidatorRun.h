#pragma once
// Runs Steinberg's validator on a built bundle, the standard run and the
// extensive one, and expects both to report no failed test. Skipped where the
// validator is absent or the bundle carries a sanitizer, which the
// uninstrumented validator cannot load.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace kel::test {

inline void expectValidatorPasses(const char* bundle) {
#ifdef KEL_BUNDLE_SANITIZED
  GTEST_SKIP() << "the validator cannot load a bundle built with a sanitizer";
#endif
  if (!std::filesystem::exists(KEL_VST3_VALIDATOR))
    GTEST_SKIP() << "no validator at " << KEL_VST3_VALIDATOR;
  for (const char* mode : {"", "-e "}) {
    const std::string command = std::string(KEL_VST3_VALIDATOR) + " " + mode + bundle + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string text;
    char buffer[4096];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
      text.append(buffer, n);
    const int status = ::pclose(pipe);
    EXPECT_EQ(status, 0) << mode << text;
    EXPECT_NE(text.find(" 0 tests failed"), std::string::npos) << mode << text;
  }
}

} // namespace kel::test
