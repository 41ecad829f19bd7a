#include "Other/Link/CAudioVizData.h"

#include "Core/CByteBuffer.h"
#include "Core/IO/CInputStream.h"
#include "Core/IO/CMemoryReader.h"
#include "Core/IO/COutputStream.h"
#include "Core/IO/CWriteSeqBuffer.h"

#include <bit>
#include <cmath>
#include <initializer_list>
#include <utility>

namespace kel {

namespace {

// Reads a u32 count, then that many elements into items; the count is checked
// against what the stream holds before storage is taken, and a stream that
// cannot tell is read one element at a time.
template <class T, int N> CError* readCounted(CInputStream& in, CSmallArray<T, N>& items) {
  u32 n = 0;
  KEL_TRY(in.readLE(n));
  bool known = false;
  KEL_TRY(in.checkRemaining(static_cast<u64>(n) * sizeof(T), known));
  items.clear();
  if (known) {
    // Exactly n: a record of up to its inline room keeps its values inside.
    items.setCapacity(n);
    items.setCountForOverwrite(static_cast<i32>(n));
    if (n > 0) {
      if (CError* error = in.read(items.data(), n * static_cast<u32>(sizeof(T)))) {
        items.clear();
        return KEL_TRACE(error);
      }
    }
    return nullptr;
  }
  for (u32 i = 0; i < n; ++i) {
    T value{};
    KEL_TRY(in.readLE(value));
    items.add(value);
  }
  return nullptr;
}

template <class T, int N> CError* writeCounted(COutputStream& out, const CSmallArray<T, N>& items) {
  KEL_TRY(out.writeLE(static_cast<u32>(items.count())));
  // On a little-endian host the values are their own stored form: one write
  // instead of one a value (a spectrum has hundreds of bins a frame).
  const u64 bytes = static_cast<u64>(items.count()) * sizeof(T);
  if constexpr (std::endian::native == std::endian::little) {
    if (bytes <= 0xFFFFFFFFu) {
      if (bytes > 0)
        KEL_TRY(out.write(items.data(), static_cast<u32>(bytes)));
      return nullptr;
    }
  }
  for (const T& value : items)
    KEL_TRY(out.writeLE(value));
  return nullptr;
}

} // namespace

void CAudioVizData::release() noexcept {
  if (refCount >= 2) {
    --refCount;
    return;
  }
  delete this;
}

void CAudioVizData::copyHead(const CAudioVizData& other) noexcept {
  channel = other.channel;
  group = other.group;
  subIndex = other.subIndex;
  time = other.time;
  sourceSlot = other.sourceSlot;
}

CError* CAudioVizData::save(COutputStream& out) const {
  KEL_TRY(out.writeLE(channel));
  KEL_TRY(out.writeLE(group));
  KEL_TRY(out.writeLE(subIndex));
  KEL_TRY(out.writeLE(time));
  KEL_TRY(out.writeLE(sourceSlot));
  return nullptr;
}

CError* CAudioVizData::load(CInputStream& in) {
  KEL_TRY(in.readLE(channel));
  KEL_TRY(in.readLE(group));
  KEL_TRY(in.readLE(subIndex));
  KEL_TRY(in.readLE(time));
  KEL_TRY(in.readLE(sourceSlot));
  return nullptr;
}

namespace {

// The body of a stream that cannot tell its size is read only up to this.
constexpr u32 kMaxUncheckedBody = 16u << 20;

// Record bodies up to this are read into a buffer on the stack.
constexpr u32 kSmallBody = 256;

// The fields a receiver relies on: indices it looks things up by, the time it
// holds records back for and the scale a display divides by.
CError* checkRanges(const CAudioVizData& record) {
  if (record.group >= CAudioVizData::kGroupCount)
    return KEL_ERROR("@kelstr_CAudioVizData_read_BadGroup Visualisation record of group %1.",
                     CString::fromInt64(record.group));
  if (record.channel != 0xFFFFFFFFu && record.channel >= CAudioVizData::kChannelCount)
    return KEL_ERROR("@kelstr_CAudioVizData_read_BadChannel Visualisation record of channel %1.",
                     CString::fromInt64(record.channel));
  if (record.sourceSlot < -1 || record.sourceSlot >= CAudioVizData::kSlotCount)
    return KEL_ERROR("@kelstr_CAudioVizData_read_BadSlot Visualisation record from export slot %1.",
                     CString::fromInt(record.sourceSlot));
  if (!std::isfinite(record.time))
    return KEL_ERROR("@kelstr_CAudioVizData_read_BadTime Visualisation record without a finite time.");
  if (record.kind == CAudioVizData::kKindSpectrum) {
    const auto& spectrum = static_cast<const CAudioVizDataSpectrum&>(record);
    if (!(std::isfinite(spectrum.sampleRate) && spectrum.sampleRate > 0.0) || spectrum.transformSize < 2 ||
        !std::isfinite(spectrum.averagingTime))
      return KEL_ERROR("@kelstr_CAudioVizData_read_BadScale Spectrum record of an invalid scale.");
  }
  return nullptr;
}

} // namespace

CError* CAudioVizData::read(CInputStream& in, CAudioVizData*& record) {
  u32 kind = 0;
  u32 bodySize = 0;
  KEL_TRY(in.readLE(kind));
  KEL_TRY(in.readLE(bodySize));
  CAudioVizData* made = nullptr;
  switch (kind) {
  case kKindMeter: made = new CAudioVizDataMeter; break;
  case kKindInfo: made = new CAudioVizDataInfo; break;
  case kKindSpectrum: made = new CAudioVizDataSpectrum; break;
  case kKindVScope: made = new CAudioVizDataVScope; break;
  default: break;
  }
  if (made == nullptr) {
    // Skipped in bounded steps: the size is outside input.
    u8 scratch[256];
    for (u32 left = bodySize; left > 0;) {
      const u32 step = left < sizeof(scratch) ? left : static_cast<u32>(sizeof(scratch));
      KEL_TRY(in.read(scratch, step));
      left -= step;
    }
  } else {
    // The fields are read from the body alone, so a record whose fields
    // take more or fewer bytes than it announces cannot shift the records
    // after it.
    bool known = false;
    CError* error = in.checkRemaining(bodySize, known);
    if (error == nullptr && !known && bodySize > kMaxUncheckedBody)
      error = KEL_ERROR("@kelstr_CAudioVizData_read_BodyTooLarge Visualisation record of %1 bytes.",
                        CString::fromInt64(bodySize));
    // Small bodies (meters, the most frequent kind) stay on the stack: no
    // allocation for each record of every frame.
    // Larger ones (spectra) are read where they lie when the stream is in
    // memory, else into a buffer of their own.
    u8 small[kSmallBody];
    CByteBuffer large;
    const u8* body = small;
    const CMemoryReader* memory = bodySize > kSmallBody ? dynamic_cast<const CMemoryReader*>(&in) : nullptr;
    const u8* inPlace = error == nullptr && memory != nullptr ? memory->peek(bodySize) : nullptr;
    if (inPlace != nullptr) {
      body = inPlace;
      error = in.skip(static_cast<i32>(bodySize));
    } else {
      u8* into = small;
      if (error == nullptr && bodySize > kSmallBody) {
        large.allocate(bodySize);
        into = large.data();
      }
      if (error == nullptr && bodySize > 0)
        error = in.read(into, bodySize);
      body = into;
    }
    CMemoryReader fields(body, error == nullptr ? static_cast<i32>(bodySize) : 0);
    if (error == nullptr)
      error = made->load(fields);
    if (error == nullptr && fields.position() != fields.size())
      error = KEL_ERROR("@kelstr_CAudioVizData_read_BodySize Visualisation record of kind %1 announces %2 bytes; "
                        "its fields take %3.",
                        CString::fromInt64(kind), CString::fromInt64(bodySize), CString::fromInt(fields.position()));
    if (error == nullptr)
      error = checkRanges(*made);
    if (error != nullptr) {
      made->release();
      return KEL_TRACE(error);
    }
  }
  if (record != nullptr)
    record->release();
  record = made;
  return nullptr;
}

CError* CAudioVizDataMeter::save(COutputStream& out) const {
  KEL_TRY(CAudioVizData::save(out));
  KEL_TRY(out.writeLE(level));
  KEL_TRY(out.writeLE(peak));
  return nullptr;
}

CError* CAudioVizDataMeter::load(CInputStream& in) {
  KEL_TRY(CAudioVizData::load(in));
  KEL_TRY(in.readLE(level));
  KEL_TRY(in.readLE(peak));
  return nullptr;
}

CError* CAudioVizDataInfo::save(COutputStream& out) const {
  KEL_TRY(CAudioVizData::save(out));
  KEL_TRY(out.writeString(text));
  KEL_TRY(out.writeLE(value));
  return nullptr;
}

CError* CAudioVizDataInfo::load(CInputStream& in) {
  KEL_TRY(CAudioVizData::load(in));
  KEL_TRY(in.readString(text));
  KEL_TRY(in.readLE(value));
  return nullptr;
}

CError* CAudioVizDataSpectrum::save(COutputStream& out) const {
  KEL_TRY(CAudioVizData::save(out));
  KEL_TRY(writeCounted(out, bins));
  KEL_TRY(out.writeLE(sampleRate));
  KEL_TRY(out.writeLE(transformSize));
  KEL_TRY(out.writeLE(averagingMode));
  KEL_TRY(out.writeLE(averagingTime));
  KEL_TRY(out.writeLE(windowType));
  return nullptr;
}

CError* CAudioVizDataSpectrum::load(CInputStream& in) {
  KEL_TRY(CAudioVizData::load(in));
  KEL_TRY(readCounted(in, bins));
  KEL_TRY(in.readLE(sampleRate));
  KEL_TRY(in.readLE(transformSize));
  KEL_TRY(in.readLE(averagingMode));
  KEL_TRY(in.readLE(averagingTime));
  KEL_TRY(in.readLE(windowType));
  return nullptr;
}

namespace {

// A body of base bytes and counted arrays of the given counts and element
// sizes, or kUnknownBodySize when it would not fit a u32.
u32 countedBodySize(u64 base, std::initializer_list<std::pair<i32, u32>> arrays) noexcept {
  u64 size = base;
  for (const auto& [count, element] : arrays)
    size += 4 + static_cast<u64>(count) * element;
  return size < CAudioVizData::kUnknownBodySize ? static_cast<u32>(size) : CAudioVizData::kUnknownBodySize;
}

} // namespace

u32 CAudioVizDataSpectrum::bodySize() const noexcept {
  return countedBodySize(kHeadSize + 28, {{bins.count(), 8u}});
}

u32 CAudioVizDataVScope::bodySize() const noexcept {
  return countedBodySize(kHeadSize, {{cells.count(), 4u}, {sizes.count(), 4u}});
}

CError* CAudioVizDataVScope::save(COutputStream& out) const {
  KEL_TRY(CAudioVizData::save(out));
  KEL_TRY(writeCounted(out, cells));
  KEL_TRY(writeCounted(out, sizes));
  return nullptr;
}

CError* CAudioVizDataVScope::load(CInputStream& in) {
  KEL_TRY(CAudioVizData::load(in));
  KEL_TRY(readCounted(in, cells));
  KEL_TRY(readCounted(in, sizes));
  updateLayout(false);
  return nullptr;
}

void CAudioVizDataVScope::updateLayout(bool reallocate) {
  layoutSizes.clear();
  positions.clear();
  u64 position = 0;
  for (u32 size : sizes) {
    layoutSizes.add(size);
    positions.add(position);
    position += static_cast<u64>(size) * size;
  }
  if (reallocate) {
    cells.setCount(static_cast<i32>(position));
    for (u32& cell : cells)
      cell = 0;
  }
}

const u32* CAudioVizDataVScope::getGrid(i32 i) const noexcept {
  if (i < 0 || i >= layoutSizes.count())
    return nullptr;
  const u64 size = layoutSizes[i];
  if (positions[i] + size * size > static_cast<u64>(cells.count()))
    return nullptr;
  return cells.data() + positions[i];
}

u32* CAudioVizDataVScope::getGrid(i32 i) noexcept {
  return const_cast<u32*>(static_cast<const CAudioVizDataVScope*>(this)->getGrid(i));
}

CAudioVizData* cloneVizData(const CAudioVizData& record) {
  CAudioVizData* copy = nullptr;
  switch (record.kind) {
  case CAudioVizData::kKindMeter: {
    const auto& from = static_cast<const CAudioVizDataMeter&>(record);
    auto* to = new CAudioVizDataMeter;
    to->level = from.level;
    to->peak = from.peak;
    copy = to;
    break;
  }
  case CAudioVizData::kKindInfo: {
    const auto& from = static_cast<const CAudioVizDataInfo&>(record);
    auto* to = new CAudioVizDataInfo;
    to->text = from.text;
    to->value = from.value;
    copy = to;
    break;
  }
  case CAudioVizData::kKindSpectrum: {
    const auto& from = static_cast<const CAudioVizDataSpectrum&>(record);
    auto* to = new CAudioVizDataSpectrum;
    to->bins = from.bins;
    to->sampleRate = from.sampleRate;
    to->transformSize = from.transformSize;
    to->averagingMode = from.averagingMode;
    to->averagingTime = from.averagingTime;
    to->windowType = from.windowType;
    copy = to;
    break;
  }
  case CAudioVizData::kKindVScope: {
    const auto& from = static_cast<const CAudioVizDataVScope&>(record);
    auto* to = new CAudioVizDataVScope;
    to->cells = from.cells;
    to->sizes = from.sizes;
    to->updateLayout(false);
    copy = to;
    break;
  }
  default: copy = new CAudioVizData; break;
  }
  copy->copyHead(record);
  return copy;
}

CError* writeVizEnvelope(COutputStream& out, const CAudioVizData& record, CWriteSeqBuffer& scratch) {
  const u32 size = record.bodySize();
  if (size != CAudioVizData::kUnknownBodySize) {
    KEL_TRY(out.writeLE(record.kind));
    KEL_TRY(out.writeLE(size));
    KEL_TRY(record.save(out));
    return nullptr;
  }
  scratch.clear();
  CError* error = record.save(scratch);
  if (error == nullptr)
    error = out.writeLE(record.kind);
  if (error == nullptr)
    error = out.writeLE(static_cast<u32>(scratch.getSize()));
  if (error == nullptr)
    error = scratch.writeTo(out);
  scratch.clear();
  return error == nullptr ? nullptr : KEL_TRACE(error);
}

} // namespace kel
