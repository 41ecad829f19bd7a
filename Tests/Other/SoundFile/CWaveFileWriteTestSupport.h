#pragma once
// Support for the writer and metadata tests: a scratch folder for written
// files, whole-file reading, a naive RIFF chunk lister that knows nothing of
// CWaveFile, and a little-endian field reader over the bytes.

#include "Core/CError.h"
#include "Core/CString.h"
#include "Core/KelTypes.h"
#include "Other/SoundFile/CWaveFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace kel::wave_write_test {

// A fresh folder below the system's temporary folder, removed with its files.
class ScratchFolder {
public:
  ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kel-wave-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr)
      path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    if (!path_.empty())
      std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
  std::filesystem::path path_;
};

inline std::vector<u8> readFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<u8>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline u32 le16At(const std::vector<u8>& b, std::size_t at) {
  return static_cast<u32>(b.at(at)) | static_cast<u32>(b.at(at + 1)) << 8;
}

inline u32 le32At(const std::vector<u8>& b, std::size_t at) {
  return le16At(b, at) | le16At(b, at + 2) << 16;
}

inline u64 le64At(const std::vector<u8>& b, std::size_t at) {
  return static_cast<u64>(le32At(b, at)) | static_cast<u64>(le32At(b, at + 4)) << 32;
}

inline std::string tagAt(const std::vector<u8>& b, std::size_t at) {
  return std::string(b.begin() + static_cast<std::ptrdiff_t>(at),
                     b.begin() + static_cast<std::ptrdiff_t>(at + 4));
}

// One top-level chunk of a RIFF file: id, body offset, body size.
struct Chunk {
  std::string id;
  std::size_t body = 0;
  u32 size = 0;
};

// The chunks after "RIFF" size "WAVE", following the sizes and pad bytes as
// written. Stops (with a failure) at a chunk that would reach past the file.
inline std::vector<Chunk> listChunks(const std::vector<u8>& b) {
  std::vector<Chunk> chunks;
  std::size_t at = 12;
  while (at + 8 <= b.size()) {
    Chunk c{tagAt(b, at), at + 8, le32At(b, at + 4)};
    u64 size = c.size;
    // The data chunk of an RF64 file says 0xFFFFFFFF; its size is in ds64.
    if (c.id == "data" && c.size == 0xFFFFFFFFu && tagAt(b, 12) == "ds64")
      size = le64At(b, 28);
    if (c.body + size > b.size()) {
      ADD_FAILURE() << "chunk '" << c.id << "' reaches past the file end";
      break;
    }
    chunks.push_back(c);
    at = c.body + static_cast<std::size_t>(size) + static_cast<std::size_t>(size & 1);
  }
  if (at != b.size())
    ADD_FAILURE() << "chunks end at " << at << ", the file at " << b.size();
  return chunks;
}

// A copy of the first chunk with the id, or nothing.
inline std::optional<Chunk> findChunk(const std::vector<Chunk>& chunks, const std::string& id) {
  for (const Chunk& c : chunks) {
    if (c.id == id)
      return c;
  }
  return std::nullopt;
}

// Line 0 of the error, or "" for none; the error is destroyed.
inline std::string errorMessage(CError* error) {
  if (error == nullptr)
    return std::string();
  std::string text = error->lines().count() > 0 ? error->lines()[0].toStdString() : std::string();
  destroyError(error);
  return text;
}

// A writer object with a plain format.
inline void setFormat(CWaveFile& f, i32 channels, i32 physicalBits, i32 realBits, bool isFloat,
                      f64 rate = 44100.0, u64 mask = 0) {
  f.setChannelCount(channels);
  f.setPhysicalBits(physicalBits);
  f.setRealBits(realBits);
  f.setFloat(isFloat);
  f.setBlockAlign(channels * physicalBits / 8);
  f.setSampleRate(rate);
  f.setChannelMask(mask);
}

// Writes frames (one vector per channel) in one call and finishes the file;
// returns "" or the first error's message.
inline std::string writeWholeFile(CWaveFile& f, const std::string& path,
                                  const std::vector<std::vector<f64>>& frames) {
  if (std::string m = errorMessage(f.createFile(CString(path.c_str()))); !m.empty())
    return m;
  std::vector<const f64*> pointers;
  for (const auto& channel : frames)
    pointers.push_back(channel.data());
  const i32 count = frames.empty() ? 0 : static_cast<i32>(frames[0].size());
  if (std::string m = errorMessage(f.writeSamples(pointers.data(), count)); !m.empty())
    return m;
  return errorMessage(f.finishFile());
}

// Reads every frame of an open file in one call per 5000 frames.
inline std::vector<std::vector<f64>> readAllFrames(CWaveFile& f) {
  std::vector<std::vector<f64>> result(static_cast<std::size_t>(f.channelCount()));
  std::vector<std::vector<f64>> buffers(result.size(), std::vector<f64>(5000));
  std::vector<f64*> pointers;
  for (auto& b : buffers)
    pointers.push_back(b.data());
  for (;;) {
    i32 got = 0;
    if (std::string m = errorMessage(f.readSamples(pointers.data(), 5000, got)); !m.empty()) {
      ADD_FAILURE() << m;
      break;
    }
    if (got < 0)
      break;
    for (std::size_t c = 0; c < result.size(); ++c)
      result[c].insert(result[c].end(), buffers[c].begin(), buffers[c].begin() + got);
  }
  return result;
}

} // namespace kel::wave_write_test
