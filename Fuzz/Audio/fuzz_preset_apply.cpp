// libFuzzer target for presets and banks applied to live parameters: an
// instance (collector, undo history, a master registry, a routing registry
// and an enumerated one) is built from the shared declarations, and the input
// goes through the registries' activation entries as a host's or a file's
// bytes would.
//
// Byte 0 chooses the entry, byte 1 a group, the rest is the record:
//   0  master activatePreset           1  master activateBank
//   2  routing activatePreset          3  enumerated activatePreset (group)
//   4  master setDefaultPreset, then activateDefaultPreset
//   5  preset record read, then applyPreset to the master (with undo)
// Each must hold:
//   - nothing crashes or reads outside the record, whatever it claims;
//   - after the queue is handed to the audio side, the master's state can be
//     captured, written and read back, and activated again without failing.

#include "Audio/Params/CAudioParam.h"
#include "Audio/Params/CAudioParamCollector.h"
#include "Audio/Params/CAudioParamDef.h"
#include "Audio/Params/CAudioParamRegistry.h"
#include "Audio/Params/CAudioParamUndo.h"
#include "Audio/Graph/CAudioDeclCreatorTable.h"
#include "Audio/Params/CAudioPreset.h"
#include "Audio/Converters/CAudioConverterCreatorTable.h"
#include "Core/System/CAppData.h"
#include "Core/System/CApplication.h"
#include "Core/CByteBuffer.h"
#include "Core/CError.h"
#include "Core/IO/CMemoryReader.h"
#include "Core/Tree/CObject.h"
#include "Core/Tree/CObjectLookup.h"
#include "Core/IO/CResourceMap.h"
#include "Core/IO/CWriteSeqBuffer.h"
#include "../FuzzRegistrySupport.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace kel {
// The shared declarations of the registry tests, compiled and embedded by the build.
extern const CEmbeddedResource gFuzzPresetApplyDocuments[];
} // namespace kel

namespace {

using namespace kel;

using fuzzsupport::addStaged;
using fuzzsupport::Attrs;
using fuzzsupport::CFuzzUndo;
using fuzzsupport::check;

const CCreatorEntry kFuzzCreators[] = {
    {"fuzz-preset:undo", &createObjectOf<CFuzzUndo>, &CObject::registerClassInfo},
    {nullptr, nullptr, nullptr},
};

// Creator tables, private application-data stores and the shared tree, once.
void prepareProcess() {
  static const bool done = [] {
    fuzzsupport::prepareRegistryProcess({kFuzzCreators}, gFuzzPresetApplyDocuments, "kel-fuzz-preset-apply");
    return true;
  }();
  (void)done;
}

struct CInstance {
  CObject* root = nullptr;
  CAudioParamCollector* collector = nullptr;
  CAudioParamRegistry* master = nullptr;
  CAudioParamRegistry* io = nullptr;
  CAudioParamRegistry* band = nullptr;

  CInstance() {
    root = CObject::create();
    root->makeTreeRoot(nullptr);
    addStaged(root, "audio:audio-env", "audio-env", {});
    collector = static_cast<CAudioParamCollector*>(
        addStaged(root, "audio:param-collector", "param-collector", {{"env", "^audio-env"}}));
    addStaged(root, "fuzz-preset:undo", "interface-base",
              {{"undo-count-max", "8"}, {"param-collector", "^param-collector"}});
    const Attrs common = {{"param-collector", "^param-collector"},
                          {"param-undo", "^interface-base"},
                          {"group-names-param", "plugin.modMain.group-names"},
                          {"def-name-remap", "plugin=audio"}};
    auto make = [&](const char* name, Attrs attrs) {
      attrs.insert(attrs.end(), common.begin(), common.end());
      return static_cast<CAudioParamRegistry*>(addStaged(root, "audio:param-registry", name, attrs));
    };
    master = make("param-registry", {{"id", "TRMB"},
                                     {"hierarchy", "plugin.modMain"},
                                     {"preset-naming", "Master preset"},
                                     {"preset-name-param", "plugin.modMain.preset-name"},
                                     {"is-master", "true"}});
    io = make("param-registry-io", {{"id", "KLIO"}, {"hierarchy", "plugin.modMain.io"}});
    band = make("param-registry-band", {{"id", "KLBD"},
                                        {"hierarchy", "plugin.modMain.band"},
                                        {"is-enumerated", "true"},
                                        {"store-name", "/band-presets"}});
    for (const char* name : {"gain", "freq", "persist", "global", "volatile", "band-mode", "instance-name",
                             "preset-name", "band.drive", "io.ms-pairs", "io.sidechain", "io.sidechain-mute"})
      collector->getParam(CString((std::string("plugin.modMain.") + name).c_str()));
    collector->bindRegistries();
    collector->processQueue();
  }
  ~CInstance() { root->releaseObject(); }
  CInstance(const CInstance&) = delete;
  CInstance& operator=(const CInstance&) = delete;
};

void dropError(CError* error) {
  if (error != nullptr)
    destroyError(error);
}

// The master's state captured, written, read back and activated again.
void checkCaptureRoundTrip(CInstance& instance) {
  CAudioPreset captured;
  instance.master->captureState(captured, 0);
  // The capture keeps the name last applied, whose registry id may be a
  // foreign one (applyPreset itself checks no compatibility).
  captured.setName(CString("TRMB:Captured"));
  CWriteSeqBuffer out;
  check(captured.write(out) == nullptr);
  CByteBuffer bytes;
  out.getBytes(bytes);
  CMemoryReader in(bytes.data(), static_cast<i32>(bytes.size()));
  CAudioPreset back;
  check(back.read(in) == nullptr);
  CMemoryReader again(bytes.data(), static_cast<i32>(bytes.size()));
  check(instance.master->activatePreset(again, 0, 0) == nullptr);
  instance.collector->processQueue();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || size > (1u << 16))
    return 0;
  prepareProcess();
  CInstance instance;
  const i32 group = data[1] % 3;
  CMemoryReader in(data + 2, static_cast<i32>(size - 2));
  switch (data[0] % 6) {
  case 0:
    dropError(instance.master->activatePreset(in, data[1] & 0x80, 0));
    break;
  case 1:
    dropError(instance.master->activateBank(in, data[1] & 0x80));
    break;
  case 2:
    dropError(instance.io->activatePreset(in, 0, 0));
    break;
  case 3:
    dropError(instance.band->activatePreset(in, 0, group));
    break;
  case 4:
    instance.master->setDefaultPreset(in);
    instance.master->activateDefaultPreset();
    break;
  default: {
    CAudioPreset preset;
    if (CError* error = preset.read(in)) {
      destroyError(error);
      break;
    }
    auto* undo = new CAudioParamUndoData(CString("Fuzz"), false, CAudioParamUndoData::kNoMergeKey);
    instance.master->applyPreset(preset, undo, (data[1] & 0x80) != 0, 0);
    delete undo;
    break;
  }
  }
  instance.collector->processQueue();
  checkCaptureRoundTrip(instance);
  return 0;
}
