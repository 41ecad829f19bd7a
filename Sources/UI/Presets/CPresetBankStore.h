#pragma once
// CPresetBankStore: the shared banks as application-data items. An item is
// one 'alst' record holding [u32 bank count][bank records] (CAudioPreset.h);
// the preset lists, the preset manager and the quick selector read these
// items, the preset manager writes them. The manager's remembered selection
// is a text item of two decimal integers.
//
// Reading is all or nothing: the item is read whole into a scratch list and
// swapped into the caller's list only when every bank read, so a damaged item
// never leaves a truncated list that a later save would store over the good
// banks after the damage. Before reporting the failure, the damaged payload is
// copied to the item "<name>-damaged" so that a later save, which replaces
// the item, loses nothing the user could still rescue.
//
// Writing is all or nothing too: every bank is written into one buffer first
// and the item is stored only when all of them were written; the store then
// replaces its file atomically (CAppData.h) and tells the item's listeners.
//
// Threads: whoever owns the list; the store locks itself.

#include "Audio/Params/CAudioPreset.h"
#include "Core/CByteBuffer.h"
#include "Core/CError.h"
#include "Core/CString.h"
#include "Core/System/CAppData.h"

namespace kel {

class CPresetBankStore {
public:
  // The item that keeps the payload of a shared-bank item that failed to read.
  static CString damagedItemName(const CString& name);

  // Reads the item name of store into banks. found is false, and banks are
  // untouched, when the name is empty or the item yields no bytes. A payload
  // that does not read leaves banks untouched, is backed up and gives an error.
  [[nodiscard]] static CError* load(CAppData& store, const CString& name, bool reload, CAudioPresetBankList& banks,
                                    bool& found);
  // The payload form alone (also for fuzzing): banks is replaced only on success.
  [[nodiscard]] static CError* parse(const CByteBuffer& payload, CAudioPresetBankList& banks);
  // Writes banks as the item name of store; nothing is stored when any bank
  // fails to write. An empty name stores nothing and succeeds.
  [[nodiscard]] static CError* save(CAppData& store, const CString& name, const CAudioPresetBankList& banks,
                                    void* sender);

  // "preset-manager-selection": two decimal integers separated by one blank.
  // True when text holds exactly two parts; a part that is no number reads as 0.
  static bool parseSelection(const CString& text, i32& bank, i32& preset);
  static CString formatSelection(i32 bank, i32 preset);
};

} // namespace kel
