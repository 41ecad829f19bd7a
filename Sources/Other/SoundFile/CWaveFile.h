#pragma once
// CWaveFile: one sound file, read or written.
//
// Reading: open(path) or openFile(stream) recognises RIFF/WAVE, RF64, Wave64
// and AIFF/AIFF-C, walks the chunks (format, sample data position, metadata)
// and stands at frame 0; then readSamples / skipSamples / setSamplePos deliver
// frames as one double array per channel; closeFile drops the metadata and
// closes the object's own file.
// Writing: set the format (setters or copyFormat) and the metadata (copyInfo,
// copyMetadata or the accessors), createFile, writeSamples as often as needed,
// finishFile. Integer output is dithered; a file that outgrows 32-bit sizes
// becomes RF64.
//
// A frame is one sample of every channel, blockAlign bytes in the file, the
// channels interleaved, each sample in physicalBits / 8 bytes.
//
// Everything read from a file is outside input. Chunk sizes are compared,
// unsigned, with the bytes the enclosing level still holds (checkDataLeft)
// before anything is read or allocated, so a damaged size can neither move a
// walk backwards nor make it read past its level.
//
// Ownership: the object owns its text fields, info map, marker records,
// sampler and broadcast records, both files, the frame buffer and the dither
// states. A stream handed to openFile stays the caller's and must live until
// closeFile.
// Threads: one thread at a time; no locks of its own (seeding the dither
// generators takes the process-wide seed counter's spin lock).
//
// The class is defined over several sources:
//   CWaveFile.cpp          model: records, accessors, copy operations,
//                          closeFile, addMarker, destructor
//   CWaveFileReader.cpp    opening, container walks, format chunks,
//                          positioning and sample reading
//   metadata and writer sources (by the metadata/writer side): the metadata
//                          chunk readers and text decoders, the metadata
//                          writers, createFile / writeSamples / finishFile
// Each declaration below says which side defines it.

#include "Core/CByteBuffer.h"
#include "Core/Tree/CCheckedObject.h"
#include "Core/CError.h"
#include "Core/IO/CFileReader.h"
#include "Core/IO/CFileWriter.h"
#include "Core/CMemPool.h"
#include "Core/IO/CPosStream.h"
#include "Core/CSmallArray.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"
#include "Core/KelTypes.h"

namespace kel {

class COutputStream;

// A GUID as Wave64 and the extensible format store it: Data1 u32, Data2 u16,
// Data3 u16 (little-endian), then the 8 bytes of Data4.
struct CWaveGUID {
  u32 data1 = 0;
  u16 data2 = 0;
  u16 data3 = 0;
  u8 data4[8] = {};
};

// Container and chunk GUIDs of Wave64, and the sub-formats of the extensible form.
inline constexpr CWaveGUID kWave64RiffGUID{0x66666972, 0x912E, 0x11CF, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};
inline constexpr CWaveGUID kWave64WaveGUID{0x65766177, 0xACF3, 0x11D3, {0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A}};
inline constexpr CWaveGUID kWave64FmtGUID{0x20746D66, 0xACF3, 0x11D3, {0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A}};
inline constexpr CWaveGUID kWave64DataGUID{0x61746164, 0xACF3, 0x11D3, {0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A}};
inline constexpr CWaveGUID kWave64BextGUID{0x74786562, 0xACF3, 0x11D3, {0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A}};
inline constexpr CWaveGUID kWave64SummaryGUID{0x925F94BC, 0x525A, 0x11D2, {0x86, 0xDC, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A}};
inline constexpr CWaveGUID kWave64MarkersGUID{0xABF76256, 0x392D, 0x11D2, {0x86, 0xC7, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A}};
inline constexpr CWaveGUID kWaveSubFormatPCM{0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline constexpr CWaveGUID kWaveSubFormatFloat{0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

// A four-character chunk id as its little-endian u32 value ("fmt " etc.).
constexpr u32 waveFourCC(const char (&id)[5]) {
  return static_cast<u32>(static_cast<u8>(id[0])) | static_cast<u32>(static_cast<u8>(id[1])) << 8 |
         static_cast<u32>(static_cast<u8>(id[2])) << 16 | static_cast<u32>(static_cast<u8>(id[3])) << 24;
}

// Chunk ids the Wave64 header reader gives the two metadata GUIDs.
inline constexpr u64 kWave64SummaryId = 1;
inline constexpr u64 kWave64MarkersId = 2;

// One cue point with its label and region length. Created zeroed with an
// empty label. While a file is being opened blockStart and sampleOffset hold
// the file's byte values; once open, and in memory generally, they are frames.
struct CWaveMarker : public CKelMemAllocator {
  u64 id = 0;           // cue point identifier (u32 in the file)
  i64 position = 0;     // play-order position in frames
  u32 chunkId = 0;      // four-character code; "data" for markers read from a file
  i64 blockStart = 0;
  i64 sampleOffset = 0;
  i64 length = 0;       // region length in frames; 0 for a plain marker
  CString label;
};

// One sampler loop; each value is a u32 of the "smpl" chunk.
struct CWaveLoop {
  u64 cuePointId = 0;
  u64 type = 0;
  i64 start = 0; // frames
  i64 end = 0;   // frames
  u64 fraction = 0;
  u64 playCount = 0;
};

// Contents of a "smpl" chunk; each value is a u32 of the chunk.
struct CWaveSampler : public CKelMemAllocator {
  u64 manufacturer = 0;
  u64 product = 0;
  u64 samplePeriod = 0; // nanoseconds
  u64 midiUnityNote = 0;
  u64 midiPitchFraction = 0;
  u64 smpteFormat = 0;
  u64 smpteOffset = 0;
  CSmallArray<CWaveLoop, sizeof(CWaveLoop)> loops; // room for one inline
  CByteBuffer samplerData;
};

// Contents of a "bext" chunk.
struct CWaveBroadcast : public CKelMemAllocator {
  CString description;         // 256 bytes in the chunk
  CString originator;          // 32
  CString originatorReference; // 32
  CString originationDate;     // 10
  CString originationTime;     // 8
  i64 timeReference = 0;       // first sample's count of samples since midnight
  u16 version = 0;
  u8 umid[64] = {};
  u8 loudnessAndReserved[190] = {};
  CString codingHistory;
};

// One dither noise generator (three 64-bit words).
struct CWaveDitherState {
  u64 s0 = 0;
  u64 s1 = 0;
  u64 s2 = 0;
};

// The interface of a readable sound-file source.
class CWaveFileBase : public CCheckedObject {
public:
  // Converts up to wanted frames into channels[c][0 ... wanted - 1], one
  // array per channel. framesRead is the number delivered: fewer than wanted
  // only at the end of the data, -1 when the end was already reached.
  [[nodiscard]] virtual CError* readSamples(f64* const* channels, i32 wanted, i32& framesRead) = 0;
};

class CWaveFile : public CWaveFileBase {
public:
  static constexpr i32 kBufferFrames = 16384;

  CWaveFile() = default;
  // Releases, in order: dither states, file writer, frame buffer, file reader,
  // broadcast record, sampler record, markers, info entries, text fields.
  ~CWaveFile() override; // CWaveFile.cpp
  CWaveFile(const CWaveFile&) = delete;
  CWaveFile& operator=(const CWaveFile&) = delete;

  //==== reading (CWaveFileReader.cpp)
  // Opens the object's own file reader on path, then openFile on it.
  [[nodiscard]] CError* open(const CString& path);
  // Reads the container and chunks from stream (borrowed until closeFile) and
  // stands at frame 0. Does not clear metadata of an earlier file: call
  // closeFile before reusing the object.
  [[nodiscard]] CError* openFile(CPosInputStream& stream);
  // Moves the reader to frame pos (0 ... frameCount); the buffer is emptied.
  [[nodiscard]] CError* setSamplePos(i64 pos);
  // Passes over up to count frames; framesSkipped as readSamples' framesRead.
  [[nodiscard]] CError* skipSamples(i32 count, i32& framesSkipped);

  //==== writing (writer source)
  [[nodiscard]] CError* createFile(const CString& path);
  [[nodiscard]] CError* writeSamples(const f64* const* channels, i32 frames);
  [[nodiscard]] CError* finishFile();

  //==== model (CWaveFile.cpp)
  // Closes the own file reader when it is the stream (its error is returned
  // before anything changes), forgets the stream, then drops texts, info
  // entries, markers, the sampler and the broadcast record. Format fields
  // stay; reading afterwards reports the end.
  [[nodiscard]] CError* closeFile();
  // isFloat, sampleRate, channelCount, realBits, blockAlign, physicalBits,
  // channelMask; frameCount is left alone.
  void copyFormat(const CWaveFile& src);
  // The five text fields and a deep copy of the info entries.
  void copyInfo(const CWaveFile& src);
  // Markers always replaced, sampler and broadcast records when src has one;
  // frame positions scaled by sampleRate / src.sampleRate (src's rate > 0).
  void copyMetadata(const CWaveFile& src);
  // Appends a zeroed marker record with an empty label and returns it.
  CWaveMarker& addMarker();

  //==== format
  f64 sampleRate() const noexcept { return sampleRate_; }
  i32 channelCount() const noexcept { return channelCount_; }
  i64 frameCount() const noexcept { return frameCount_; }
  bool isFloat() const noexcept { return isFloat_; }
  i32 blockAlign() const noexcept { return blockAlign_; }
  i32 physicalBits() const noexcept { return physicalBits_; }
  i32 realBits() const noexcept { return realBits_; }
  u64 channelMask() const noexcept { return channelMask_; }
  void setSampleRate(f64 rate) noexcept { sampleRate_ = rate; }
  void setChannelCount(i32 count) noexcept { channelCount_ = count; }
  void setFrameCount(i64 count) noexcept { frameCount_ = count; }
  void setFloat(bool isFloat) noexcept { isFloat_ = isFloat; }
  void setBlockAlign(i32 bytes) noexcept { blockAlign_ = bytes; }
  void setPhysicalBits(i32 bits) noexcept { physicalBits_ = bits; }
  void setRealBits(i32 bits) noexcept { realBits_ = bits; }
  void setChannelMask(u64 mask) noexcept { channelMask_ = mask; }

  //==== metadata
  CString& name() noexcept { return name_; }
  CString& engineer() noexcept { return engineer_; }
  CString& copyright() noexcept { return copyright_; }
  CString& comment() noexcept { return comment_; }
  CString& software() noexcept { return software_; }
  const CString& name() const noexcept { return name_; }
  const CString& engineer() const noexcept { return engineer_; }
  const CString& copyright() const noexcept { return copyright_; }
  const CString& comment() const noexcept { return comment_; }
  const CString& software() const noexcept { return software_; }
  CTreeMap<CString, CString>& infoEntries() noexcept { return infoEntries_; }
  const CTreeMap<CString, CString>& infoEntries() const noexcept { return infoEntries_; }
  // The records belong to the object: add through addMarker, never store or
  // free a record through this list.
  const CPtrArray<CWaveMarker>& markers() const noexcept { return markers_; }
  i32 markerCount() const noexcept { return markers_.count(); }
  CWaveMarker& marker(i32 i) noexcept { return *markers_[i]; }
  const CWaveMarker& marker(i32 i) const noexcept { return *markers_[i]; }
  CWaveSampler* sampler() noexcept { return sampler_; }
  const CWaveSampler* sampler() const noexcept { return sampler_; }
  CWaveBroadcast* broadcast() noexcept { return broadcast_; }
  const CWaveBroadcast* broadcast() const noexcept { return broadcast_; }
  // Takes ownership of record (null allowed), deleting the one held before.
  void setSampler(CWaveSampler* record) noexcept;     // CWaveFile.cpp
  void setBroadcast(CWaveBroadcast* record) noexcept; // CWaveFile.cpp

  //==== container state
  i64 dataOffset() const noexcept { return dataOffset_; }
  i64 dataSize() const noexcept { return dataSize_; }
  bool littleEndian() const noexcept { return littleEndian_; }
  bool unsignedBytes() const noexcept { return unsignedBytes_; }
  bool formatFound() const noexcept { return formatFound_; }
  bool dataFound() const noexcept { return dataFound_; }
  bool isRF64() const noexcept { return isRF64_; }
  bool sizesInDs64() const noexcept { return sizesInDs64_; }
  bool ds64Found() const noexcept { return ds64Found_; }
  bool isWave64() const noexcept { return isWave64_; }
  // Reading: the frame index just past the frames loaded or skipped.
  // Writing: frames already written to the file.
  i64 framePos() const noexcept { return framePos_; }

  //==== chunk-level steps shared by the readers (CWaveFileReader.cpp)
  // Takes required bytes from remaining, or fails with "Data composition
  // error (left %1, required %2)." leaving remaining unchanged. Counts are
  // unsigned: a size from a file can never make remaining grow or go below 0.
  [[nodiscard]] static CError* checkDataLeft(u64& remaining, u64 required);
  // 10 bytes of an 80-bit big-endian extended number as a double.
  [[nodiscard]] static CError* readExtended80(CInputStream& stream, f64& value);
  [[nodiscard]] static CError* readGUID(CInputStream& stream, CWaveGUID& guid);
  static bool compareGUID(const CWaveGUID& a, const CWaveGUID& b) noexcept;

  //==== overrides
  [[nodiscard]] CError* readSamples(f64* const* channels, i32 wanted, i32& framesRead) override; // CWaveFileReader.cpp

private:
  // Helpers of the metadata and writer sources that need the private fields:
  // each of those sources defines its struct with static functions.
  struct MetadataDetail;
  struct WriterDetail;
  friend struct MetadataDetail;
  friend struct WriterDetail;

  //==== container walks and format chunks (CWaveFileReader.cpp)
  // Remaining counts are unsigned 64-bit (see checkDataLeft). end is the
  // stream offset where the next chunk starts.
  [[nodiscard]] CError* readWAVE(u64& remaining);
  [[nodiscard]] CError* readAIFF(u64& remaining);
  // One chunk header of the container being read: Wave64's GUID form, else
  // 4 id bytes and a u32 size, big-endian in AIFF (whatever its samples use).
  [[nodiscard]] CError* readChunkHeader(u64& remaining, u64& id, u64& size, i64& end, bool takePadFromParent);
  // Walks the chunks of one level while more than a header's 8 bytes remain:
  // reads each header, hands its id and body size to act (which reads the
  // body or leaves it), then moves to the chunk's end. A header that cannot
  // be read fails the walk, or with quietTail ends it with what was read.
  template <class Act>
  [[nodiscard]] CError* walkChunks(u64& remaining, bool takePadFromParent, bool quietTail, Act act);
  [[nodiscard]] CError* readWAVEFormat(u64 chunkSize);
  [[nodiscard]] CError* readDS64(u64 chunkSize, u64& riffSize, u64& dataSize);
  // formType: the four bytes after the FORM size as a little-endian u32.
  [[nodiscard]] CError* readAIFFFormat(u64 chunkSize, u32 formType);
  [[nodiscard]] CError* checkFormat();
  // The format fields describe frames the reader can convert inside their block.
  bool readableFormat() const noexcept;

  //==== metadata chunk readers (metadata source)
  // Each takes its chunk size as its own remaining count and takes every
  // group of bytes with checkDataLeft before reading it from stream_.
  [[nodiscard]] CError* readWAVELIST(u64 chunkSize);
  [[nodiscard]] CError* readWAVEListADTLlabl(u64 chunkSize);
  [[nodiscard]] CError* readWAVEListADTLltxt(u64 chunkSize);
  [[nodiscard]] CError* readWAVEcue(u64 chunkSize);
  [[nodiscard]] CError* readWAVEsmpl(u64 chunkSize);
  [[nodiscard]] CError* readWAVEbext(u64 chunkSize);
  [[nodiscard]] CError* readWave64Summary(u64 chunkSize);
  [[nodiscard]] CError* readWave64Markers(u64 chunkSize);
  void setInfoText(const CString& tag, const CString& text);
  // n bytes of 8-bit text cut at the first NUL. The caller has taken n from
  // its remaining count, but n is still a size from the file: the reader
  // checks it against what the stream really holds before allocating (the
  // AIFF walk passes whole "NAME"/"AUTH"/"(c) "/"ANNO" chunk sizes).
  [[nodiscard]] CError* readByteString(CString& target, u64 n);
  [[nodiscard]] CError* readBWFString(CString& target, u64 n, u64& remaining);
  [[nodiscard]] CError* readUnicodeString(CString& target, u64 n, u64& remaining);

  //==== metadata writers and writer steps (metadata / writer sources)
  void appendCodingHistory(CWaveBroadcast& record);
  [[nodiscard]] CError* writeBroadcastChunk(COutputStream& out, const CWaveBroadcast& record);
  [[nodiscard]] CError* writeBWFString(COutputStream& out, const CString& text, i32 width);
  [[nodiscard]] CError* writeInfoEntry(COutputStream& out, const CString& id, const CString& value);
  [[nodiscard]] CError* writeGUID(const CWaveGUID& guid);
  [[nodiscard]] CError* writeZeros(COutputStream& out, i32 n);
  [[nodiscard]] CError* writeFormatChunk(bool forceExtensible);
  void prepareDither();
  void convertChannel(i32 channel, const f64* source, u8* destination, i32 frames);

  //==== sample format
  f64 sampleRate_ = 0.0;
  i32 channelCount_ = 0;
  i64 frameCount_ = 0;
  bool isFloat_ = false;
  i32 blockAlign_ = 0;
  i32 physicalBits_ = 0;
  i32 realBits_ = 0;
  u64 channelMask_ = 0;

  //==== text metadata
  CString name_;
  CString engineer_;
  CString copyright_;
  CString comment_;
  CString software_;
  CTreeMap<CString, CString> infoEntries_;

  //==== further metadata (owned)
  CPtrArray<CWaveMarker> markers_;
  CWaveSampler* sampler_ = nullptr;
  CWaveBroadcast* broadcast_ = nullptr;

  //==== container state
  i64 dataOffset_ = 0;
  i64 dataSize_ = 0;
  bool littleEndian_ = true; // the samples' byte order
  bool unsignedBytes_ = true;
  bool bigEndianChunks_ = false; // the chunk sizes' byte order: AIFF's
  bool formatFound_ = false;
  bool dataFound_ = false;
  bool isRF64_ = false;
  bool sizesInDs64_ = false;
  bool ds64Found_ = false;
  bool isWave64_ = false;

  //==== reading state
  CFileReader fileReader_;
  CPosInputStream* stream_ = nullptr;
  i64 filePos_ = 0;
  i64 framePos_ = 0;
  CByteBuffer frameBuffer_;
  i32 bufferFrames_ = 0;
  i32 bufferIndex_ = 0;

  //==== writing state
  CFileWriter fileWriter_;
  CSmallArray<CWaveDitherState, 2 * sizeof(CWaveDitherState)> ditherStates_;
  f64 ditherScale_ = 0.0;
  i32 shift_ = 0;
};

template <class Act>
CError* CWaveFile::walkChunks(u64& remaining, bool takePadFromParent, bool quietTail, Act act) {
  while (remaining > 8) {
    u64 id = 0;
    u64 size = 0;
    i64 end = 0;
    if (CError* error = readChunkHeader(remaining, id, size, end, takePadFromParent)) {
      if (!quietTail)
        return KEL_TRACE(error);
      destroyError(error);
      return nullptr;
    }
    KEL_TRY(act(id, size));
    KEL_TRY(stream_->setPosition(end));
    filePos_ = end;
  }
  return nullptr;
}

} // namespace kel
