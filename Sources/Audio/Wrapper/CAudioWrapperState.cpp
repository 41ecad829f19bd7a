// The host's state of an instance: the master registry's current preset as
// one compressed record 'aprs' (the letters a p r s in file order):
//
//   offset  size  field
//   0       4     identifier 0x73727061
//   4       4     unpacked size of the preset record (at most kStateMaxSize)
//   8       4     Adler-32 of the four size bytes
//   12      ...   zlib stream of the preset record
//
// The chunk comes from the host's project file, so it is outside input: the
// record reader checks identifier, size check and cap before it inflates, the
// inflated length must equal the announced size, and the preset is decoded
// whole before any parameter changes.
//
// The host's program selection is here too: like a state it is the host's
// own change, which the registry must not announce back to it.

#include "Audio/Wrapper/CAudioWrapper.h"

#include "Audio/Params/CAudioParamRegistry.h"
#include "Core/CByteBuffer.h"
#include "Core/IO/CMemoryReader.h"
#include "Core/IO/CWriteSeqBuffer.h"

namespace kel {

CError* CAudioWrapper::getState(COutputStream& stream) {
  CWriteSeqBuffer buffer;
  KEL_TRY(registry_->acquirePreset(false, -1, -1, buffer));
  CByteBuffer bytes;
  buffer.getBytes(bytes);
  KEL_TRY(stream.writeCompressedData(bytes, kStateChunkId));
  return nullptr;
}

CError* CAudioWrapper::setState(CInputStream& stream) {
  CByteBuffer bytes;
  KEL_TRY(stream.readCompressedData(bytes, kStateChunkId, kStateMaxSize));
  CMemoryReader reader(bytes.data(), static_cast<i32>(bytes.size()));
  const CHostChangeScope scope(this);
  KEL_TRY(registry_->activatePreset(reader, 1, -1));
  return nullptr;
}

void CAudioWrapper::selectHostProgram(i32 index) {
  if (registry_ == nullptr)
    return;
  const CHostChangeScope scope(this);
  registry_->setCurrentProgram(index, this);
}

} // namespace kel
