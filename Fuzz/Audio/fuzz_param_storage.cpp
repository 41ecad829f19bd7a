// libFuzzer target for the parameter data-set readers: the information
// record (CAudioParamInfo::createAndLoad), the value storage
// (CAudioParamStorage::load) in each layout, and the serialised change record
// (CAudioParamStorage::readValues).
//
// Byte 0 chooses the reader, the rest is its input:
//   0  information record (converter paths resolve in a small shared tree
//      holding "audio.cvt" and "audio.cvt2")
//   1  float storage, element size 1     2  float storage, element size 3
//   3  string storage                    4  raw storage
//   5  change record, then applied to a storage of its layout
// Each must hold:
//   - a refused storage data set leaves the storage exactly as it was (its
//     saved bytes, item count and last id);
//   - whatever reads must save, read back and save again to the same bytes;
//   - a loaded string or raw storage holds exactly one item per element;
//   - a loaded float storage, fitted to a declaration's ranges as a
//     parameter's load fits it, holds no NaN and nothing outside the ranges;
//   - a refused information record leaves its holder null.
// An empty input is valid and reads as nothing.

#include "Audio/Params/CAudioParamData.h"
#include "Audio/Params/CAudioParamInfo.h"
#include "Audio/Params/CAudioParamStorage.h"
#include "Audio/Converters/CAudioParamConverter.h"
#include "Core/System/CApplication.h"
#include "Core/CByteBuffer.h"
#include "Core/CError.h"
#include "Core/IO/CMemoryReader.h"
#include "Core/Tree/CObject.h"
#include "Core/IO/CWriteSeqBuffer.h"
#include "../FuzzCheck.h"

#include <cstddef>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

using namespace kel;

using kel::fuzz::check;

// A plain linear converter: the reader needs converter objects to resolve,
// not any particular kind.
class CFuzzConverter : public CAudioParamConverter {
public:
  f64 textToReal(const CAudioParamInfo& info, i32 position, const CString&, bool* ok) const override {
    if (ok != nullptr)
      *ok = true;
    return rangeMin(info, position);
  }
  f64 textToRealUnbounded(const CAudioParamInfo&, i32, const CString&, bool* ok) const override {
    if (ok != nullptr)
      *ok = true;
    return 0.0;
  }
  CString realToText(const CAudioParamInfo&, i32, const CAudioParamData&, i32, f64) const override {
    return CString();
  }
};

void buildSharedTree() {
  static const bool done = [] {
    static const CCreatorEntry table[] = {
        {"fuzz:converter", &createObjectOf<CFuzzConverter>, &CObject::registerClassInfo},
        {"fuzz:plain", &createObjectOf<CObject>, &CObject::registerClassInfo},
        {"", nullptr, nullptr},
    };
    destroyError(CApplication::registerCreatorTable(table));
    CObject* root = CObject::create();
    root->makeTreeRoot(nullptr);
    CObject::setSharedTreeRoot(root);
    CObject* audio = nullptr;
    destroyError(root->addChild(&audio, "fuzz:plain", "audio", false));
    CObject* child = nullptr;
    destroyError(audio->addChild(&child, "fuzz:converter", "cvt", false));
    destroyError(audio->addChild(&child, "fuzz:converter", "cvt2", false));
    return true;
  }();
  (void)done;
}

std::vector<u8> bytesOf(CWriteSeqBuffer& out) {
  std::vector<u8> bytes(static_cast<std::size_t>(out.getSize()));
  if (!bytes.empty())
    out.copyTo(bytes.data());
  return bytes;
}

std::vector<u8> saveStorage(const CAudioParamStorage& storage) {
  CWriteSeqBuffer out;
  CError* error = storage.save(out, -1);
  check(error == nullptr);
  return bytesOf(out);
}

i32 elementTotal(const CAudioParamStorage& storage) {
  i32 total = 0;
  for (i32 g = 0; g < storage.getGroupCount(); ++g)
    total += storage.getElementCount(g);
  return total;
}

// Values of every layout, so that a load has groups and items to replace.
void prefill(CAudioParamStorage& storage) {
  const CAudioParamLayout layout = storage.getLayout();
  CAudioParamData items;
  std::vector<f64> values;
  for (i32 i = 0; i < 3 * layout.elementSize; ++i) {
    if (layout.dataType == kAudioParamString)
      values.push_back(items.addString(CString::fromInt(i)));
    else if (layout.dataType == kAudioParamRaw)
      values.push_back(items.addEmptyRaw());
    else
      values.push_back(0.25 * i);
  }
  CAudioParamChange change;
  change.group = CAudioParamChange::kLayoutGroup;
  change.count = 3;
  change.resize = true;
  change.setLayout(layout);
  change.values = values.data();
  change.dataItems = &items;
  storage.applyChange(change);
  change.group = 2;
  change.count = 2;
  storage.applyChange(change);
}

// Every element and every default holds an item of its own.
void checkItemsOwned(const CAudioParamStorage& storage) {
  if (storage.getDataType() != kAudioParamFloat)
    check(storage.getDataItems().getItemCount() == elementTotal(storage) + storage.getDefaultCount());
}

void checkStorageRoundTrip(const CAudioParamStorage& storage) {
  const std::vector<u8> saved = saveStorage(storage);
  CAudioParamStorage again;
  again.setLayout(storage.getLayout());
  CMemoryReader in(saved.data(), static_cast<i32>(saved.size()));
  CError* error = again.load(in);
  check(error == nullptr);
  check(saveStorage(again) == saved);
}

void fuzzInfo(const u8* data, i32 size) {
  CAudioParamInfo* holder = nullptr;
  CMemoryReader in(data, size);
  if (CError* error = CAudioParamInfo::createAndLoad(&holder, in)) {
    destroyError(error);
    check(holder == nullptr);
    return;
  }
  check(holder != nullptr);
  CWriteSeqBuffer out;
  check(holder->save(out) == nullptr);
  const std::vector<u8> saved = bytesOf(out);
  CMemoryReader savedIn(saved.data(), static_cast<i32>(saved.size()));
  CError* error = CAudioParamInfo::createAndLoad(&holder, savedIn);
  check(error == nullptr && holder != nullptr);
  CWriteSeqBuffer again;
  check(holder->save(again) == nullptr);
  check(bytesOf(again) == saved);
  checkStorageRoundTrip(holder->defaultValues());
  delete holder;
}

// A parameter's load fits what it read to the declaration: no value may stay
// NaN, and each ranged component lies in its range. The declaration ranges
// only the first component, so the others are checked for NaN alone.
void checkFitted(CAudioParamStorage& storage) {
  if (storage.getDataType() != kAudioParamFloat)
    return;
  const CAudioParamLayout layout = storage.getLayout();
  CAudioParamInfo info;
  info.setElementSize(layout.elementSize);
  info.setSingleGroup(layout.singleGroup);
  info.setSingleElement(layout.singleElement);
  info.minValues().add(-2.0);
  info.maxValues().add(3.0);
  info.defaultValues().setLayout(layout);
  std::vector<f64> defaults(static_cast<std::size_t>(layout.elementSize), 0.5);
  info.defaultValues().setDefaults(defaults.data(), layout.elementSize, nullptr);
  storage.clampToRanges(info);
  const i32 esize = storage.getElementSize();
  for (i32 g = 0; g < storage.getGroupCount(); ++g) {
    const f64* values = storage.getGroupValues(g);
    for (i32 e = 0; e < storage.getElementCount(g); ++e)
      for (i32 c = 0; c < esize; ++c) {
        const f64 v = values[static_cast<std::size_t>(e) * static_cast<std::size_t>(esize) + static_cast<std::size_t>(c)];
        check(!std::isnan(v));
        check(c > 0 || (v >= -2.0 && v <= 3.0));
      }
  }
}

void fuzzStorage(const u8* data, i32 size, const CAudioParamLayout& layout) {
  CAudioParamStorage storage;
  storage.setLayout(layout);
  prefill(storage);
  const std::vector<u8> before = saveStorage(storage);
  const i32 items = storage.getDataItems().getItemCount();
  const i32 lastId = storage.getDataItems().getLastId();

  CMemoryReader in(data, size);
  if (CError* error = storage.load(in)) {
    destroyError(error);
    check(saveStorage(storage) == before);
    check(storage.getDataItems().getItemCount() == items);
    check(storage.getDataItems().getLastId() == lastId);
    return;
  }
  checkItemsOwned(storage);
  checkStorageRoundTrip(storage);
  checkFitted(storage);
}

void fuzzChange(const u8* data, i32 size) {
  CAudioParamChangeBuffer buffer;
  CAudioParamChange change;
  CMemoryReader in(data, size);
  if (CError* error = CAudioParamStorage::readValues(buffer, in, change, nullptr)) {
    destroyError(error);
    return;
  }
  CWriteSeqBuffer out;
  check(CAudioParamStorage::writeValues(change, out) == nullptr);
  const std::vector<u8> written = bytesOf(out);
  CAudioParamChangeBuffer againBuffer;
  CAudioParamChange again;
  CMemoryReader writtenIn(written.data(), static_cast<i32>(written.size()));
  check(CAudioParamStorage::readValues(againBuffer, writtenIn, again, nullptr) == nullptr);
  CWriteSeqBuffer out2;
  check(CAudioParamStorage::writeValues(again, out2) == nullptr);
  check(bytesOf(out2) == written);

  // Runs far beyond the input's own size only cost time filling gaps (a
  // string storage makes one item per element), and prefill writes three
  // elements of whatever size the record names: small caps keep the target
  // at thousands of inputs a second.
  if (static_cast<i64>(change.first) + change.count > 1024 || change.elementSize > 16)
    return;
  CAudioParamStorage storage;
  storage.setLayout(change.getLayout());
  prefill(storage);
  storage.applyChange(change);
  checkItemsOwned(storage);
  checkStorageRoundTrip(storage);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > (1u << 24))
    return 0;
  buildSharedTree();
  const u8 selector = data[0] % 6;
  const u8* input = data + 1;
  const i32 inputSize = static_cast<i32>(size - 1);
  switch (selector) {
  case 0:
    fuzzInfo(input, inputSize);
    break;
  case 1:
    fuzzStorage(input, inputSize, {1, kAudioParamFloat, false, false});
    break;
  case 2:
    fuzzStorage(input, inputSize, {3, kAudioParamFloat, true, true});
    break;
  case 3:
    fuzzStorage(input, inputSize, {1, kAudioParamString, false, false});
    break;
  case 4:
    fuzzStorage(input, inputSize, {1, kAudioParamRaw, false, true});
    break;
  default:
    fuzzChange(input, inputSize);
    break;
  }
  return 0;
}
