#pragma once
// Visualisation records: one piece of display data made on the audio side:
// a meter reading of a measured interval (CAudioVizDataMeter, kind 0), a text
// with a value (CAudioVizDataInfo, kind 1), one analysed spectrum
// (CAudioVizDataSpectrum, kind 3) or a set of square grids of cells
// (CAudioVizDataVScope, kind 4). Kind 2 is the plain head, never sent.
//
// Byte form (native order, strings as u32 length + UTF-8): an envelope of
// u32 kind, u32 body size, body. The body starts with the 24-byte head
// (u32 channel, u32 group, u32 sub-index, f64 time, i32 source slot), then
//   meter     f64 level, f64 peak                                   (40 bytes)
//   info      string text, u32 value                       (32 + text bytes)
//   spectrum  u32 n, n f64 bins, f64 sample rate, u32 transform size,
//             u32 averaging mode, f64 averaging time, u32 window type (56 + 8n)
//   v-scope   u32 n, n u32 cells, u32 m, m u32 grid sizes      (32 + 4n + 4m)
// Readers skip unknown kinds by their body size; known kinds are read field by
// field from exactly their body. Counts read from a stream are checked against
// what it holds.
//
// Ownership: a record lives in the memory pool and is reference counted; it
// is created with the count 1, and the last release destroys it. The count is
// a plain integer: whoever shares a record across threads changes it under the
// lock of the place that holds it. Records never change once they are posted.

#include "Core/CError.h"
#include "Core/CMemPool.h"
#include "Core/CSmallArray.h"
#include "Core/CString.h"
#include "Core/KelTypes.h"

namespace kel {

class CInputStream;
class COutputStream;

class CAudioVizData : public CKelMemAllocator {
public:
  static constexpr u32 kKindMeter = 0;
  static constexpr u32 kKindInfo = 1;
  static constexpr u32 kKindBase = 2;
  static constexpr u32 kKindSpectrum = 3;
  static constexpr u32 kKindVScope = 4;
  static constexpr u32 kHeadSize = 24;
  // Channel groups of an instance, export slots of the process, and channels
  // of a module's group: what the head's indices may name.
  static constexpr u32 kGroupCount = 8;
  static constexpr i32 kSlotCount = 48;
  static constexpr u32 kChannelCount = 32;

  CAudioVizData() noexcept = default;
  CAudioVizData(const CAudioVizData&) = delete;
  CAudioVizData& operator=(const CAudioVizData&) = delete;

  void addRef() noexcept { ++refCount; }
  // Drops one reference; destroys the record at the last.
  void release() noexcept;

  // The body (head, then the kind's fields); a stream error is returned and
  // nothing after it is written or read.
  [[nodiscard]] virtual CError* save(COutputStream& out) const;
  [[nodiscard]] virtual CError* load(CInputStream& in);
  // The bytes save writes, so that an envelope is written straight to its
  // stream; kUnknownBodySize when only saving tells.
  static constexpr u32 kUnknownBodySize = 0xFFFFFFFFu;
  virtual u32 bodySize() const noexcept { return kHeadSize; }

  // Reads one envelope. On success the record previously in record is
  // released and record receives the new one (count 1), or null for a kind
  // that is skipped; on error record is left as it was. A known kind's fields
  // must fill its body size exactly, and its indices, time and scale must lie
  // in their ranges (a channel of all ones stands for every channel).
  [[nodiscard]] static CError* read(CInputStream& in, CAudioVizData*& record);

  u32 kind = kKindBase;
  // Channel of the writing module in its group; all ones for a module of no
  // channel of its own (meters write 0 there).
  u32 channel = 0;
  // Channel group 0 to 7; also the export link the record may leave by.
  u32 group = 0;
  u32 subIndex = 0;
  // Seconds on the instance's audio clock: the middle of the measured
  // interval or analysis window; 0.0 shows the record at once.
  f64 time = 0.0;
  // -1 for a record of the instance itself, else the export slot it came by.
  i32 sourceSlot = -1;
  i32 refCount = 1;
  CAudioVizData* link = nullptr;

protected:
  virtual ~CAudioVizData() = default;
  // The head fields of other.
  void copyHead(const CAudioVizData& other) noexcept;
  friend CAudioVizData* cloneVizData(const CAudioVizData& record);
};

class CAudioVizDataMeter : public CAudioVizData {
public:
  CAudioVizDataMeter() noexcept { kind = kKindMeter; }
  [[nodiscard]] CError* save(COutputStream& out) const override;
  [[nodiscard]] CError* load(CInputStream& in) override;
  u32 bodySize() const noexcept override { return kHeadSize + 16; }

  f64 level = 0.0; // the smoothed level of the interval
  f64 peak = 0.0;  // its held extreme

protected:
  ~CAudioVizDataMeter() override = default;
};

class CAudioVizDataInfo : public CAudioVizData {
public:
  CAudioVizDataInfo() noexcept { kind = kKindInfo; }
  [[nodiscard]] CError* save(COutputStream& out) const override;
  [[nodiscard]] CError* load(CInputStream& in) override;
  u32 bodySize() const noexcept override { return kUnknownBodySize; }

  CString text;
  u32 value = 0;

protected:
  ~CAudioVizDataInfo() override = default;
};

class CAudioVizDataSpectrum : public CAudioVizData {
public:
  CAudioVizDataSpectrum() noexcept { kind = kKindSpectrum; }
  [[nodiscard]] CError* save(COutputStream& out) const override;
  [[nodiscard]] CError* load(CInputStream& in) override;
  u32 bodySize() const noexcept override;

  // One value per bin from 0 Hz to half the sample rate; up to 8 inside the
  // record, more in a pool block the record owns.
  CSmallArray<f64, 8 * sizeof(f64)> bins;
  f64 sampleRate = 0.0;
  u32 transformSize = 0;
  u32 averagingMode = 0;
  // Seconds of accumulation (modes 1 and 2) or the averaging time.
  f64 averagingTime = 0.0;
  u32 windowType = 0;

protected:
  ~CAudioVizDataSpectrum() override = default;
};

class CAudioVizDataVScope : public CAudioVizData {
public:
  CAudioVizDataVScope() noexcept { kind = kKindVScope; }
  [[nodiscard]] CError* save(COutputStream& out) const override;
  [[nodiscard]] CError* load(CInputStream& in) override;
  u32 bodySize() const noexcept override;

  // Rebuilds the size copy and the first-cell positions from sizes; with
  // reallocate the cells are resized to the sum of the squared sizes and
  // cleared.
  void updateLayout(bool reallocate);
  // The size(i) x size(i) cells of grid i, or null when i is no grid or the
  // grid does not lie inside the cells (a record read from elsewhere may
  // carry fewer cells than its sizes ask).
  const u32* getGrid(i32 i) const noexcept;
  u32* getGrid(i32 i) noexcept;
  i32 getGridCount() const noexcept { return layoutSizes.count(); }

  CSmallArray<u32, 16 * sizeof(u32)> cells;
  CSmallArray<u32, 16 * sizeof(u32)> sizes;
  // Derived from sizes by updateLayout.
  CSmallArray<u32, 16 * sizeof(u32)> layoutSizes;
  CSmallArray<u64, 16 * sizeof(u64)> positions;

protected:
  ~CAudioVizDataVScope() override = default;
};

// A new record of the kind of record with every field copied (count 1, no
// link); a kind outside 0, 1, 3 and 4 gives a plain kind-2 record of the head.
CAudioVizData* cloneVizData(const CAudioVizData& record);

// Writes record as an envelope; a record that cannot tell its body's size
// saves it to scratch first to measure it (scratch is left empty).
[[nodiscard]] CError* writeVizEnvelope(COutputStream& out, const CAudioVizData& record, class CWriteSeqBuffer& scratch);

} // namespace kel
