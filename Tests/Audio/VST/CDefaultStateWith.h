#pragma once
// Test support: host state chunks made from the authored preset texts the
// build embeds, above all the factory's "Default" preset with some entries'
// groups replaced, for the bundle tests that start an instance in another
// channel layout or with a preset of their own. Include after GoogleTest.

#include "CBundleTestSupport.h"

#include "CPresetText.h"

#include "Core/IO/CResourceMap.h"
#include "Core/IO/CWriteSeqBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace kel {

// The authored preset texts of Resources/Presets, embedded by the build.
extern const CEmbeddedResource gTestBundlePresetTexts[];

namespace bundletest {

// The embedded text of name (gTestBundlePresetTexts); a failure when there
// is none.
inline std::string embeddedText(const char* name) {
  for (const CEmbeddedResource* row = gTestBundlePresetTexts; row->data != nullptr; ++row)
    if (std::strcmp(row->name, name) == 0) {
      u32 size = 0;
      std::memcpy(&size, row->data, 4);
      return std::string(reinterpret_cast<const char*>(row->data) + 4, size);
    }
  ADD_FAILURE() << "no embedded text " << name;
  return {};
}

// One preset of an authored text, from its "preset" line to the next.
inline std::string presetBlock(const std::string& text, const std::string& name) {
  const size_t at = text.find("preset \"" + name + "\"");
  if (at == std::string::npos) {
    ADD_FAILURE() << "no preset " << name;
    return {};
  }
  const size_t end = text.find("\npreset \"", at + 1);
  return text.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at);
}

// The preset with the groups of some entries replaced.
inline std::string withEntries(std::string block, const std::vector<std::pair<std::string, std::string>>& entries) {
  for (const auto& [key, groups] : entries) {
    const size_t at = block.find("param \"" + key + "\"");
    if (at == std::string::npos) {
      ADD_FAILURE() << "no entry " << key;
      continue;
    }
    const size_t first = block.find('\n', at) + 1;
    size_t end = first;
    while (end < block.size() && block.compare(end, 10, "    group ") == 0)
      end = block.find('\n', end) + 1;
    block.replace(first, end - first, "    " + groups + "\n");
  }
  return block;
}

// A host state chunk holding the preset: the compressed record the
// plug-in's getState writes.
inline std::vector<u8> stateChunk(const std::string& block) {
  const std::string text = "kind preset\n" + block;
  CPresetText preset;
  EXPECT_EQ(takeLines(preset.parse(reinterpret_cast<const u8*>(text.data()), static_cast<u32>(text.size()),
                                   CString("state"))),
            "");
  CWriteSeqBuffer buffer;
  EXPECT_EQ(takeLines(preset.writeFile(buffer)), "");
  std::vector<u8> bytes(static_cast<size_t>(buffer.getSize()));
  buffer.copyTo(bytes.data());
  return bytes;
}

// The factory's "Default" preset with the groups of some entries replaced,
// as the host state chunk the plug-in's getState writes.
inline std::vector<u8> defaultStateWith(const std::vector<std::pair<std::string, std::string>>& entries) {
  return stateChunk(withEntries(presetBlock(embeddedText("FactoryROM.txt"), "TRMB:Default"), entries));
}

// A 4-channel bus in two stereo groups: channels 1 and 2 in group 1, 3 and 4
// in group 2. The instance always has eight channels, and a channel counts
// for the groups in use as long as it is not muted, fed or not: the four the
// bus leaves unfed join group 2, or groups 3 and 4 would be in use too.
inline const std::vector<std::pair<std::string, std::string>> kTwoStereoGroups = {
    {"io-params.grouping", "group 0 0 1 1 1 1 1 1"},
    {"io-params.in-routing", "group 1 2 3 4 0 0 0 0"},
    {"io-params.out-routing", "group 1 2 3 4 0 0 0 0"},
};

} // namespace bundletest
} // namespace kel
