// libFuzzer target for the value text of a shared parameter, which any other
// instance (another process too) writes into the settings folder: the item's
// payload, as the store hands it over after reading the item's record, reaches
// the parameters bound to that item.
//
// Byte 0 chooses the parameter (even: a number, "gain", -60 to 12; odd: a
// text, "preset-name"); the rest is the payload ([u32 byte count][UTF-8]).
// The parameters take the registry tests' declarations; the store lies in a
// private settings folder. Each run must hold:
//   - nothing crashes or reads outside the payload;
//   - the number stays within its declared range (text that is no number
//     leaves it as it was); the text is the payload's text, or the default
//     when the payload holds none.

#include "Audio/Params/CAudioParamCollector.h"
#include "Audio/Params/CAudioParamDef.h"
#include "Core/IO/CMemoryReader.h"
#include "Core/System/CAppData.h"
#include "Core/Tree/CEventListenerRegistry.h"
#include "Core/Tree/CObjectLookup.h"
#include "../FuzzRegistrySupport.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

namespace kel {
// The shared declarations of the registry tests, compiled and embedded by the build.
extern const CEmbeddedResource gFuzzSharedParamDocuments[];
} // namespace kel

namespace {

using namespace kel;

using fuzzsupport::addStaged;
using fuzzsupport::check;

struct CInstance {
  CObject* root = nullptr;
  CAudioParamCollector* collector = nullptr;
  CAudioParam* gain = nullptr;
  CAudioParam* name = nullptr;
  CAppDataLocal* store = nullptr;

  CInstance() {
    fuzzsupport::prepareRegistryProcess({}, gFuzzSharedParamDocuments, "kel-fuzz-shared-param");
    // Every run writes the item: a folder in memory where there is one.
    const std::filesystem::path base =
        std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
    const std::string folder = (base / "kel-fuzz-shared-param-store").string() + "/";
    std::filesystem::create_directories(folder);
    store = new CAppDataLocal(CString(kAppDataMakerName), CString(kAppDataGroupName), CString(kAppDataProductName));
    store->setRootsForTesting(CString(folder.c_str()), CString());

    root = CObject::create();
    root->makeTreeRoot(new CEventListenerRegistry());
    addStaged(root, "audio:audio-env", "audio-env", {});
    collector = static_cast<CAudioParamCollector*>(
        addStaged(root, "audio:param-collector", "param-collector", {{"env", "^audio-env"}}));
    // Each takes its declaration as an instance's registry would hand it.
    auto declare = [&](const char* declaration, const char* param) {
      CAudioParamDef* def = nullptr;
      check(CObject::getSharedTreeRoot()->findObjectChecked(def, CString(declaration)) == nullptr);
      CAudioParam* made = collector->getParam(CString(param));
      made->setInfo(&def->getInfo(), nullptr, CAudioParamChangeContext{});
      collector->processQueue();
      return made;
    };
    gain = declare("audio.modMain.gain", "plugin.modMain.gain");
    name = declare("audio.modMain.preset-name", "plugin.modMain.preset-name");
    collector->addSharedParam(CString("plugin.modMain.gain"), *store, CString("fuzz-shared-gain"));
    collector->addSharedParam(CString("plugin.modMain.preset-name"), *store, CString("fuzz-shared-name"));
  }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > (1u << 16))
    return 0;
  static CInstance live;
  CByteBuffer payload;
  payload.resize(static_cast<u32>(size - 1));
  if (size > 1)
    std::memcpy(payload.data(), data + 1, size - 1);
  if ((data[0] & 1) == 0) {
    live.store->setData(CString("fuzz-shared-gain"), payload, nullptr, kAppDataTagString);
    live.collector->processQueue();
    const CAudioParamStorage& values = live.gain->getValues();
    check(values.getElementCount(0) >= 1);
    const f64 value = values.getGroupValues(0)[0];
    check(std::isfinite(value) && value >= -60.0 && value <= 12.0);
    return 0;
  }
  live.store->setData(CString("fuzz-shared-name"), payload, nullptr, kAppDataTagString);
  live.collector->processQueue();
  CString expected;
  CAppData::readString(expected, *live.store, CString("fuzz-shared-name"), CString("Default"));
  check(live.name->getString(0, 0) == expected);
  return 0;
}
