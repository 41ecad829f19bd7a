// Arbitrary bytes through the readers of stored application-data items and of
// data sets.
//
// Item files: the bytes are read as an item record with each of the four type
// tags (one of them matches whatever the first four bytes say, so mutations
// reach the sizes, the check and the packed data); an item that reads must
// survive a write and a second read unchanged, and a string item's payload is
// parsed as the stores' string reader does.
//
// Data sets: a kind built like the real ones ([u32 tag][u32 version][string]
// [block]) loads the bytes through CDataSet::loadFromBuffer; a set that loads
// must save, load back and save again to the same bytes. (Not to the bytes it
// came from: malformed UTF-8 in a stored string is read leniently and written
// back well-formed.)
//
// An empty input is valid and reads as nothing.

#include "Core/System/CAppData.h"
#include "Core/CByteBuffer.h"
#include "Core/IO/CCompressedRecord.h"
#include "Core/IO/CDataSet.h"
#include "Core/CError.h"
#include "Core/IO/CMemoryReader.h"
#include "Core/IO/CWriteSeqBuffer.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

using namespace kel;

void readItem(const std::uint8_t* data, i32 size, u32 tag) {
  CMemoryReader reader(data, size);
  CByteBuffer payload;
  if (CError* error = CAppData::readItem(reader, payload, tag)) {
    destroyError(error);
    return;
  }
  CWriteSeqBuffer out;
  if (CError* error = writeCompressedData(out, payload, tag)) {
    destroyError(error);
    __builtin_trap();
  }
  CByteBuffer record;
  out.getBytes(record);
  CMemoryReaderStatic again(record.data(), static_cast<i32>(record.size()));
  CByteBuffer payloadAgain;
  if (CError* error = CAppData::readItem(again, payloadAgain, tag)) {
    destroyError(error);
    __builtin_trap();
  }
  if (!(payload == payloadAgain))
    __builtin_trap();
  if (tag == kAppDataTagString) {
    CString text;
    destroyError(CAppData::parseStringItem(payload, text));
  }
}

class CFuzzDataSet : public CDataSet {
public:
  u32 getTypeId() const override { return appDataTag("tset"); }

  CError* load(CInputStream& in) override {
    u32 tag = 0;
    u32 version = 0;
    KEL_TRY(in.readLE(tag));
    if (tag != getTypeId())
      return KEL_ERROR("@kelstr_CFuzzDataSet_load_Kind Not a data set of this kind.");
    KEL_TRY(in.readLE(version));
    if (version == 0 || version > 2)
      return KEL_ERROR("@kelstr_CFuzzDataSet_load_Version Unknown version %1.", CString::fromInt(static_cast<i32>(version)));
    KEL_TRY(in.readString(name_));
    payload_.clear();
    if (version >= 2)
      KEL_TRY(in.readBlock(payload_));
    return nullptr;
  }

  CError* save(COutputStream& out) override {
    KEL_TRY(out.writeLE(getTypeId()));
    KEL_TRY(out.writeLE(static_cast<u32>(2)));
    KEL_TRY(out.writeString(name_));
    KEL_TRY(out.writeBlock(payload_));
    return nullptr;
  }

private:
  CString name_;
  CByteBuffer payload_;
};

CByteBuffer saveOrTrap(CFuzzDataSet& set) {
  CByteBuffer saved;
  if (CError* error = set.saveToBuffer(saved)) {
    destroyError(error);
    __builtin_trap();
  }
  return saved;
}

void loadDataSet(const std::uint8_t* data, std::size_t size) {
  CByteBuffer bytes;
  bytes.allocate(static_cast<u32>(size));
  if (size > 0)
    std::memcpy(bytes.data(), data, size);
  CFuzzDataSet set;
  if (CError* error = set.loadFromBuffer(bytes)) {
    destroyError(error);
    return;
  }
  const CByteBuffer saved = saveOrTrap(set);
  CFuzzDataSet again;
  if (CError* error = again.loadFromBuffer(saved)) {
    destroyError(error);
    __builtin_trap();
  }
  if (!(saveOrTrap(again) == saved))
    __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > static_cast<std::size_t>(std::numeric_limits<i32>::max()))
    return 0;
  const i32 n = static_cast<i32>(size);
  for (u32 tag : {kAppDataTagString, kAppDataTagData, kAppDataTagPresetList, kAppDataTagPreset})
    readItem(data, n, tag);
  loadDataSet(data, size);
  return 0;
}
