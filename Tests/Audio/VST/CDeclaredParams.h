#pragma once
// Test support: the parameters the build's declarations hold under the
// instance's root process, read from the document's text, for the bundle
// tests whose tables come from the declarations (so a parameter added later
// is in them without a test's edit). Include after GoogleTest.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kel::bundletest {

// A declared parameter: its full name as the editor's bridges name it
// ("plugin.modMain....").
struct SDeclaredParam {
  std::string param;
  std::string visualName; // empty when it has none
  bool singleGroup = false;
  // Whether the undo history records its changes: it records those of
  // storable and persistent parameters only.
  bool recorded = false;
};

// The text of the attribute name in one tag ("<audio:param name=... />"),
// empty when the tag has none.
inline std::string declaredAttribute(const std::string& tag, const std::string& name) {
  const std::string key = " " + name + "=\"";
  const size_t at = tag.find(key);
  if (at == std::string::npos)
    return {};
  const size_t from = at + key.size();
  return tag.substr(from, tag.find('"', from) - from);
}

// Every parameter under the instance's root process "modMain": the names of
// the open elements around a parameter make its path.
inline std::vector<SDeclaredParam> declaredParams() {
  std::ifstream file(KEL_SHARED_DATA_DOCUMENT);
  EXPECT_TRUE(file.good()) << KEL_SHARED_DATA_DOCUMENT;
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<SDeclaredParam> out;
  std::vector<std::string> open;
  for (size_t at = text.find('<'); at != std::string::npos; at = text.find('<', at + 1)) {
    if (text.compare(at, 4, "<!--") == 0) {
      at = text.find("-->", at);
      if (at == std::string::npos)
        break;
      continue;
    }
    const size_t end = text.find('>', at);
    if (end == std::string::npos)
      break;
    const std::string tag = text.substr(at, end + 1 - at);
    if (tag[1] == '?' || tag[1] == '!')
      continue;
    if (tag[1] == '/') {
      if (!open.empty())
        open.pop_back();
      continue;
    }
    const std::string name = declaredAttribute(tag, "name");
    const bool closed = tag[tag.size() - 2] == '/';
    if (tag.compare(0, 12, "<audio:param") == 0 && tag[12] == ' ') {
      const auto root = std::find(open.begin(), open.end(), "modMain");
      if (root != open.end()) {
        std::string path = "plugin";
        for (auto it = root; it != open.end(); ++it)
          path += "." + *it;
        out.push_back({path + "." + name, declaredAttribute(tag, "visual-name"),
                       declaredAttribute(tag, "is-single-group") == "true",
                       declaredAttribute(tag, "is-storable") == "true" ||
                           declaredAttribute(tag, "is-persistent") == "true"});
      }
    }
    if (!closed)
      open.push_back(name);
  }
  return out;
}

} // namespace kel::bundletest
