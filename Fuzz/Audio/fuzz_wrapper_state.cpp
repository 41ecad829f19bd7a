// libFuzzer target for the host's state chunk read by a live plug-in
// instance: the application starts on the wrapper tests' shared document,
// one instance is built and readied, and every input goes to
// CAudioWrapper::setState as a host's project file would hand it over.
//
// An input that starts with the state record's identifier ('aprs') is the
// chunk itself. Any other input is taken as the preset record inside it and
// packed into a sound compressed record first, so that mutations reach the
// preset decoding behind the record's checks instead of failing at them.
//
// Each input must hold:
//   - nothing crashes or reads outside the chunk, whatever its sizes claim;
//   - a refused chunk leaves every parameter as it was: the state captured
//     after the refusal equals the one captured before;
//   - an accepted chunk leaves a state that can be captured again; the
//     instance then goes back to its starting state for the next input.

#include "Audio/Params/CAudioCCTable.h"
#include "Audio/Graph/CAudioDeclCreatorTable.h"
#include "Audio/Params/CAudioExtParamList.h"
#include "Audio/Graph/CAudioGraphCreatorTable.h"
#include "Audio/Params/CAudioParamCollector.h"
#include "Audio/Params/CAudioParamRegistry.h"
#include "Audio/Params/CAudioParamUndo.h"
#include "Audio/Wrapper/CAudioWrapper.h"
#include "Audio/Converters/CAudioConverterCreatorTable.h"
#include "Audio/Processes/CModNode.h"
#include "Core/System/CAppData.h"
#include "Core/System/CApplication.h"
#include "Core/CByteBuffer.h"
#include "Core/CError.h"
#include "Core/IO/CMemoryReader.h"
#include "Core/Tree/CObject.h"
#include "Core/Tree/CObjectLookup.h"
#include "Core/IO/CWriteSeqBuffer.h"
#include "../FuzzRegistrySupport.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace kel {
// The wrapper tests' shared document, embedded as "SharedData.xml" by the build.
extern const CEmbeddedResource gFuzzWrapperDocuments[];
} // namespace kel

namespace {

using namespace kel;

using fuzzsupport::CFuzzUndo;
using fuzzsupport::check;

// The document's main process is a plain junction here: the state reader
// needs its parameters, not its signal.
const CCreatorEntry kFuzzCreators[] = {
    {"test-wrapper:scale", &createObjectOf<CModNodeDef>, &CObject::registerClassInfo},
    {"test-wrapper:interface-base", &createObjectOf<CFuzzUndo>, &CObject::registerClassInfo},
    {nullptr, nullptr, nullptr},
};

class CFuzzWrapper : public CAudioWrapper {
public:
  void hostBeginEdit(i32) override {}
  void hostEndEdit(i32) override {}
  void onProgramChange(const CUpdateRecord*) override {}
  void hostLatencyChanged() override {}
  void setHostValue(u32, f64) override {}
};

CByteBuffer captureState(CAudioWrapper& wrapper) {
  CWriteSeqBuffer out;
  check(wrapper.getState(out) == nullptr);
  CByteBuffer bytes;
  out.getBytes(bytes);
  return bytes;
}

// The application, its stores and one ready instance with its starting state, once.
struct CLiveInstance {
  CFuzzWrapper* wrapper = nullptr;
  CByteBuffer start;

  CLiveInstance() {
    static const CCreatorEntry* const tables[] = {kObjectCreatorTable,
                                                  kAudioConverterCreatorTable,
                                                  kAudioDeclCreatorTable,
                                                  kAudioParamCollectorCreatorTable,
                                                  kAudioExtParamCreatorTable,
                                                  kAudioParamRegistryCreatorTable,
                                                  kAudioCCTableCreatorTable,
                                                  kAudioGraphCreatorTable,
                                                  kFuzzCreators,
                                                  nullptr};
    const std::string folder = (std::filesystem::temp_directory_path() / "kel-fuzz-wrapper-state").string();
    std::filesystem::create_directories(folder);
    setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
    CAppData::destroyStores();
    CAppData::createStores();
    CApplication::setCreatorTables(tables);
    CApplication::setResourceTable(gFuzzWrapperDocuments);
    check(startApplication() == nullptr);
    wrapper = new CFuzzWrapper;
    CError* error = wrapper->init();
    check(error == nullptr);
    wrapper->completeInit();
    start = captureState(*wrapper);
  }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 16))
    return 0;
  static CLiveInstance live;
  CAudioWrapper& wrapper = *live.wrapper;
  const CByteBuffer before = captureState(wrapper);
  CByteBuffer chunk;
  const u8 identifier[4] = {'a', 'p', 'r', 's'};
  if (size >= 4 && std::memcmp(data, identifier, 4) == 0) {
    chunk.resize(static_cast<u32>(size));
    std::memcpy(chunk.data(), data, size);
  } else {
    CByteBuffer record;
    record.resize(static_cast<u32>(size));
    if (size > 0)
      std::memcpy(record.data(), data, size);
    CWriteSeqBuffer packed;
    check(packed.writeCompressedData(record, CAudioWrapper::kStateChunkId) == nullptr);
    packed.getBytes(chunk);
  }
  CMemoryReader in(chunk.data(), static_cast<i32>(chunk.size()));
  if (CError* error = wrapper.setState(in)) {
    destroyError(error);
    check(captureState(wrapper) == before);
    return 0;
  }
  captureState(wrapper);
  CMemoryReader back(live.start.data(), static_cast<i32>(live.start.size()));
  check(wrapper.setState(back) == nullptr);
  return 0;
}
