/*
 * Converts bank lists to store payloads and back, and the remembered selection to text and back.
 * load fetches the bytes and leaves the decoding to parse, while save encodes the whole list
 * before it touches the store. No state is kept here, so the calls depend only on their arguments.
 */
#include "UI/Presets/CPresetBankStore.h"

#include "Core/CLog.h"
#include "Core/CStringList.h"
#include "Core/IO/CMemoryReader.h"
#include "Core/IO/CWriteSeqBuffer.h"

namespace kel {

CString CPresetBankStore::damagedItemName(const CString& name) {
  return CString::concat(name, "-damaged");
}

CError* CPresetBankStore::parse(const CByteBuffer& payload, CAudioPresetBankList& banks) {
  CMemoryReader reader(payload.data(), static_cast<i32>(payload.size()));
  // CAudioPresetBankList::read builds a scratch list and swaps only when whole.
  KEL_TRY(banks.read(reader));
  return nullptr;
}

CError* CPresetBankStore::load(CAppData& store, const CString& name, bool reload, CAudioPresetBankList& banks,
                               bool& found) {
  found = false;
  if (name.isEmpty())
    return nullptr;
  CByteBuffer payload;
  store.getData(name, payload, kAppDataTagPresetList, reload);
  if (payload.size() == 0)
    return nullptr;
  // Set before parsing, so a damaged item gives found = true together with an error; callers have
  // to check the error first.
  found = true;
  if (CError* error = parse(payload, banks)) {
    // Kept aside before any later save replaces the item.
    store.setData(damagedItemName(name), payload, nullptr, kAppDataTagPresetList);
    return KEL_TRACE_CTX(error, name);
  }
  return nullptr;
}

CError* CPresetBankStore::save(CAppData& store, const CString& name, const CAudioPresetBankList& banks,
                               void* sender) {
  if (name.isEmpty())
    return nullptr;
  CWriteSeqBuffer out;
  if (CError* error = banks.write(out))
    return KEL_TRACE_CTX(error, name);
  CByteBuffer bytes;
  out.getBytes(bytes);
  store.setData(name, bytes, sender, kAppDataTagPresetList);
  return nullptr;
}

bool CPresetBankStore::parseSelection(const CString& text, i32& bank, i32& preset) {
  CStringList parts;
  text.split(parts, ' ', true, true);
  // The text "3 4" gives bank 3 and preset 4. With another number of parts the caller's bank and
  // preset keep their values.
  if (parts.count() != 2)
    return false;
  bank = parts[0].parseInt(0);
  preset = parts[1].parseInt(0);
  return true;
}

CString CPresetBankStore::formatSelection(i32 bank, i32 preset) {
  // The blank must match the separator parseSelection splits at.
  CString text = CString::fromInt(bank);
  text.append(" ");
  text.append(CString::fromInt(preset));
  return text;
}

} // namespace kel
