/*
 * Holds the in-memory side of a sound file: ownership of the metadata records, the reset on
 * closing, and the copying of format, texts and markers from one file object to another. Markers,
 * sampler and broadcast record are raw owned pointers, so replacing or dropping them goes through
 * the helpers here. When copying between files, set the target's sample rate before copyMetadata,
 * which scales positions by it.
 */
#include "Other/SoundFile/CWaveFile.h"

#include "Other/SoundFile/CWaveFileMetadata.h"

namespace kel {

namespace {

void deleteMarkers(CPtrArray<CWaveMarker>& markers) noexcept {
  for (CWaveMarker* record : markers)
    delete record;
  markers.clear();
}

} // namespace

CWaveFile::~CWaveFile() {
  // The members after this body go in reverse declaration order (dither
  // states, writer, buffer, reader, ..., texts); the records are plain
  // pointers and go first.
  setBroadcast(nullptr);
  setSampler(nullptr);
  deleteMarkers(markers_);
}

void CWaveFile::setSampler(CWaveSampler* record) noexcept {
  // Passing the record already held must do nothing; otherwise it would be deleted and then stored
  // again as a dangling pointer.
  if (record == sampler_)
    return;
  delete sampler_;
  sampler_ = record;
}

void CWaveFile::setBroadcast(CWaveBroadcast* record) noexcept {
  if (record == broadcast_)
    return;
  delete broadcast_;
  broadcast_ = record;
}

CWaveMarker& CWaveFile::addMarker() {
  // Each record is its own allocation, so the returned reference survives growth of the list. It
  // ends when closeFile, copyMetadata or the destructor deletes the markers.
  CWaveMarker* record = new CWaveMarker();
  markers_.add(record);
  return *record;
}

CError* CWaveFile::closeFile() {
  if (stream_ == &fileReader_)
    KEL_TRY(fileReader_.close());
  // A caller's stream may go once the file is closed: later reads report the
  // end instead of touching it.
  stream_ = nullptr;
  name_.clear();
  engineer_.clear();
  copyright_.clear();
  comment_.clear();
  software_.clear();
  infoEntries_.clear();
  deleteMarkers(markers_);
  setSampler(nullptr);
  setBroadcast(nullptr);
  return nullptr;
}

void CWaveFile::copyFormat(const CWaveFile& src) {
  isFloat_ = src.isFloat_;
  sampleRate_ = src.sampleRate_;
  channelCount_ = src.channelCount_;
  realBits_ = src.realBits_;
  blockAlign_ = src.blockAlign_;
  physicalBits_ = src.physicalBits_;
  channelMask_ = src.channelMask_;
}

void CWaveFile::copyInfo(const CWaveFile& src) {
  // Copying onto itself would clear the info entries before the loop below could read them.
  if (&src == this)
    return;
  name_.assign(src.name_);
  engineer_.assign(src.engineer_);
  copyright_.assign(src.copyright_);
  comment_.assign(src.comment_);
  software_.assign(src.software_);
  infoEntries_.clear();
  for (auto* node = src.infoEntries_.first(); node != nullptr; node = CTreeMap<CString, CString>::next(node))
    infoEntries_.findOrInsert(node->key)->value.assign(node->value);
}

void CWaveFile::copyMetadata(const CWaveFile& src) {
  if (&src == this)
    return;
  // From 44100 to 88200 the scale is 2, so frame 1000 becomes 2000. A target rate still at its
  // default 0 would move every position to 0.
  const f64 scale = sampleRate_ * (1.0 / src.sampleRate_);
  // Rounding also absorbs the tiny error of multiplying by a reciprocal, which could otherwise
  // shift a frame by one even at equal rates.
  auto convert = [scale](i64 frames) { return MetadataDetail::roundHalfAway(static_cast<f64>(frames) * scale); };

  deleteMarkers(markers_);
  if (markers_.capacity() < static_cast<u32>(src.markers_.count()))
    markers_.setCapacity(static_cast<u32>(src.markers_.count()));
  for (const CWaveMarker* from : src.markers_) {
    CWaveMarker& to = addMarker();
    to.id = from->id;
    to.position = convert(from->position);
    to.chunkId = from->chunkId;
    to.blockStart = convert(from->blockStart);
    to.sampleOffset = convert(from->sampleOffset);
    to.length = convert(from->length);
    to.label.assign(from->label);
  }

  if (src.sampler_ != nullptr) {
    // The copy constructor brings over all fields and loops; only the loop bounds are frame
    // positions and need scaling.
    CWaveSampler* copy = new CWaveSampler(*src.sampler_);
    for (CWaveLoop& loop : copy->loops) {
      loop.start = convert(loop.start);
      loop.end = convert(loop.end);
    }
    setSampler(copy);
  }

  if (src.broadcast_ != nullptr) {
    CWaveBroadcast* copy = new CWaveBroadcast(*src.broadcast_);
    // This is a sample count too: one hour is 172800000 at 48000 and becomes 345600000 at 96000.
    copy->timeReference = MetadataDetail::roundHalfAway(static_cast<f64>(copy->timeReference) * sampleRate_ / src.sampleRate_);
    setBroadcast(copy);
  }
}

} // namespace kel
