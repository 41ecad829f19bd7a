// libFuzzer target for the store items the preset windows read: the
// shared-bank item (whole record or payload) and the remembered selection.
//
// The first byte chooses the form, the rest is the bytes:
//   0  an item file: the 'alst' record, then its payload as below
//   1  a shared-bank payload: on success the banks write back to bytes that
//      read to the same banks; on failure the list keeps what it held
//   2  the selection text: parsing never reads past the text, and a pair
//      that parsed formats to a text that parses to the same pair

#include "Core/CByteBuffer.h"
#include "Core/IO/CMemoryReader.h"
#include "Core/IO/CWriteSeqBuffer.h"
#include "Core/System/CAppData.h"
#include "UI/Presets/CPresetBankStore.h"
#include "../FuzzCheck.h"

#include <cstddef>
#include <cstdint>

namespace {

using namespace kel;

using kel::fuzz::check;

CByteBuffer bytesOf(CAudioPresetBankList& list) {
  CWriteSeqBuffer out;
  check(list.write(out) == nullptr);
  CByteBuffer bytes;
  out.getBytes(bytes);
  return bytes;
}

void payload(const CByteBuffer& bytes) {
  CAudioPresetBankList list;
  list.addNew()->setName(CString("kept"));
  if (CError* error = CPresetBankStore::parse(bytes, list)) {
    destroyError(error);
    check(list.count() == 1 && list.getBank(0)->getName() == CString("kept"));
    return;
  }
  const CByteBuffer written = bytesOf(list);
  CAudioPresetBankList again;
  check(CPresetBankStore::parse(written, again) == nullptr);
  check(bytesOf(again) == written);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1u << 20))
    return 0;
  const u8 form = data[0];
  const u8* body = data + 1;
  const i32 count = static_cast<i32>(size - 1);
  CByteBuffer bytes;
  bytes.resize(static_cast<u32>(count));
  for (i32 i = 0; i < count; ++i)
    bytes.data()[i] = body[i];
  switch (form % 3) {
  case 0: {
    CMemoryReader reader(bytes.data(), count);
    CByteBuffer item;
    if (CError* error = CAppData::readItem(reader, item, kAppDataTagPresetList)) {
      destroyError(error);
      return 0;
    }
    payload(item);
    break;
  }
  case 1:
    payload(bytes);
    break;
  default: {
    CString text;
    text.assignUTF8Bytes(body, count);
    i32 bank = 0;
    i32 preset = 0;
    if (CPresetBankStore::parseSelection(text, bank, preset)) {
      i32 bank2 = -1;
      i32 preset2 = -1;
      check(CPresetBankStore::parseSelection(CPresetBankStore::formatSelection(bank, preset), bank2, preset2));
      check(bank2 == bank && preset2 == preset);
    }
    break;
  }
  }
  return 0;
}
