// libFuzzer target for value text typed by a user or sent by a host, read by
// every converter kind (textToReal and textToRealUnbounded), and for the
// display text of what was read.
//
// Byte 0 chooses the converter (every kind, some with attributes of their
// own), byte 1 the range of the value position (low bits) and whether the
// record has a switch entry and state names (high bits); the rest is the text
// as UTF-8. Each must hold:
//   - textToReal gives a value within the position's range (either order),
//     except for the text kind, whose values are data-item ids;
//   - the display text of that value reads back without failing;
//   - nothing reads outside the text or the record, whatever the text holds.

#include "Audio/Params/CAudioParamData.h"
#include "Audio/Params/CAudioParamInfo.h"
#include "Audio/Converters/CAudioConverterCreatorTable.h"
#include "Audio/Converters/CAudioParamConverter.h"
#include "Core/System/CApplication.h"
#include "Core/CError.h"
#include "Core/Tree/CObject.h"
#include "../FuzzCheck.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using namespace kel;

using kel::fuzz::check;

struct CKind {
  const char* tag;
  std::vector<std::pair<const char*, const char*>> attrs;
};

const CKind kKinds[] = {
    {"audio:cvt-real", {{"decimals", "2"}}},
    {"audio:cvt-real", {{"decimals", "0"}}},
    {"audio:cvt-gain", {{"decimals", "1"}}},
    {"audio:cvt-gain", {{"scale-threshold", "0.5"}, {"decimals", "1"}}},
    {"audio:cvt-freq", {}},
    {"audio:cvt-freq", {{"scale-power", "2"}}},
    {"audio:cvt-time", {{"scale", "0.001"}, {"is-precise", "true"}}},
    {"audio:cvt-time", {{"scale", "1"}}},
    {"audio:cvt-ratio", {{"decimals", "1"}}},
    {"audio:cvt-percent", {{"label", "%"}}},
    {"audio:cvt-bw", {{"is-discrete", "false"}, {"label", "Oct"}}},
    {"audio:cvt-enum", {{"state-names", "Off;On;Auto"}}},
    {"audio:cvt-enum", {}},
    {"audio:cvt-text", {{"is-discrete", "true"}}},
};
constexpr std::size_t kKindCount = sizeof(kKinds) / sizeof(kKinds[0]);

// Ranges a declaration may give: plain, reversed, single-valued, negative,
// wide, and below 1 (which the logarithmic kinds cannot map).
const std::pair<f64, f64> kRanges[] = {
    {20.0, 20000.0}, {0.0, 1.0}, {10.0, -60.0}, {5.0, 5.0}, {-1e9, 1e9}, {0.001, 0.5}, {1.0, 100.0}, {0.0, 2.0},
};

std::vector<CAudioParamConverter*>& converters() {
  static std::vector<CAudioParamConverter*> made = [] {
    destroyError(CApplication::registerCreatorTable(kObjectCreatorTable));
    destroyError(CApplication::registerCreatorTable(kAudioConverterCreatorTable));
    CObject* root = CObject::create();
    root->makeTreeRoot(nullptr);
    CObject::setSharedTreeRoot(root);
    std::vector<CAudioParamConverter*> list;
    for (std::size_t i = 0; i < kKindCount; ++i) {
      CObject* object = nullptr;
      CError* error = root->addChild(&object, CString(kKinds[i].tag), CString::fromInt(static_cast<i32>(i)), false);
      for (const auto& attr : kKinds[i].attrs) {
        if (error == nullptr)
          error = object->setAttrText(CString(attr.first), CString(attr.second), false);
      }
      if (error == nullptr)
        error = object->init();
      if (error == nullptr)
        error = object->initAttrs();
      if (error == nullptr)
        error = object->initChilds();
      check(error == nullptr);
      auto* converter = dynamic_cast<CAudioParamConverter*>(object);
      check(converter != nullptr);
      list.push_back(converter);
    }
    return list;
  }();
  return made;
}

bool within(f64 x, f64 a, f64 b) {
  return x >= std::min(a, b) && x <= std::max(a, b);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || size > 4096)
    return 0;
  const std::vector<CAudioParamConverter*>& list = converters();
  const CAudioParamConverter& converter = *list[data[0] % kKindCount];
  const auto& range = kRanges[data[1] % (sizeof(kRanges) / sizeof(kRanges[0]))];
  CAudioParamInfo info;
  info.minValues().add(range.first);
  info.maxValues().add(range.second);
  info.setElementSize(1);
  if ((data[1] & 0x40) != 0) {
    info.switchValues().add(range.first);
    info.switchNames().add(CString("Off"));
  }
  if ((data[1] & 0x80) != 0) {
    info.stateNames().add(CString("Low"));
    info.stateNames().add(CString("High"));
  }
  CString text = CString::fromUTF8(std::string_view(reinterpret_cast<const char*>(data + 2), size - 2));

  // The text kind's values are ids of data items, not numbers of the range.
  const bool ranged = std::string_view(kKinds[data[0] % kKindCount].tag) != "audio:cvt-text";
  bool ok = false;
  const f64 value = converter.textToReal(info, 0, text, &ok);
  check(!ranged || within(value, range.first, range.second));
  bool unboundedOk = false;
  (void)converter.textToRealUnbounded(info, 0, text, &unboundedOk);
  // A position the record has no entry for reads as 0...1.
  check(!ranged || within(converter.textToReal(info, 3, text, nullptr), 0.0, 1.0));

  CAudioParamData items;
  for (i32 mode = 0; mode <= CAudioParamConverter::kTextModePrecise; ++mode) {
    const CString shown = converter.realToText(info, 0, items, mode, value);
    bool backOk = false;
    check(!ranged || within(converter.textToReal(info, 0, shown, &backOk), range.first, range.second));
  }
  return 0;
}
