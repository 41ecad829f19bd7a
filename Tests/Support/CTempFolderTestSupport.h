#pragma once
// A fixture for tests that work on real files: a private temporary folder per
// test, removed with all it holds afterwards.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace kel::test {

// Makes "/tmp/kel-<tag>-XXXXXX" before each test and removes it with all it
// holds after; the tag tells whose folder a left-over one is. A derived
// fixture that does more in SetUp calls this one through
// ASSERT_NO_FATAL_FAILURE, so it stops where the folder could not be made.
class CTempFolderTest : public testing::Test {
protected:
  explicit CTempFolderTest(const char* tag) : tag_(tag) {}

  void SetUp() override {
    std::string pattern = "/tmp/kel-" + tag_ + "-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override {
    if (!folder_.empty())
      std::filesystem::remove_all(folder_);
  }

  std::string path(const char* name) const { return folder_ + "/" + name; }

  std::string folder_;

private:
  std::string tag_;
};

// Makes the file at path hold exactly bytes.
inline void writeWholeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

} // namespace kel::test
