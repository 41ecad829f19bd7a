#pragma once
// Test support: the controls the editor's test access lists
// (IEditorTestAccess::listControls), parsed. Include after GoogleTest.

#include "Audio/VST/IEditorTestAccess.h"
#include "Core/KelTypes.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace kel {

// A view that shows a parameter's element or a shared setting
// ("@<path>"), and where it lies in its window (device pixels).
struct SListedControl {
  std::string path, tag, param;
  i32 group = 0, element = 0, hostIndex = -1;
  i32 x = 0, y = 0, width = 0, height = 0;
  i32 active = 0; // the active button of a row
  i32 cx() const { return x + width / 2; }
  i32 cy() const { return y + height / 2; }
  bool isSetting() const { return !param.empty() && param[0] == '@'; }
};

// Every control under path, in the order the access lists them.
inline std::vector<SListedControl> listedControls(IEditorTestAccess* access, const std::string& path) {
  std::vector<char> text(1 << 18, 0);
  EXPECT_EQ(access->listControls(path.c_str(), text.data(), static_cast<Steinberg::int32>(text.size())),
            Steinberg::kResultOk);
  std::vector<SListedControl> out;
  std::istringstream lines(text.data());
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    SListedControl c;
    std::getline(fields, c.path, '\t');
    std::getline(fields, c.tag, '\t');
    std::getline(fields, c.param, '\t');
    fields >> c.group >> c.element >> c.hostIndex >> c.x >> c.y >> c.width >> c.height >> c.active;
    EXPECT_FALSE(fields.fail()) << line;
    out.push_back(c);
  }
  return out;
}

} // namespace kel
