#pragma once
// Hand-built sound-file bytes for the reader tests: a byte builder with the
// integer widths and byte orders of RIFF, Wave64 and AIFF, chunk and container
// helpers, and an opener over memory that returns the error's message.

#include "Core/CError.h"
#include "Core/IO/CMemoryReader.h"
#include "Other/SoundFile/CWaveFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace kel::wave_test {

struct Bytes {
  std::vector<u8> b;

  Bytes() = default;
  Bytes(std::initializer_list<u8> list) : b(list) {}

  Bytes& u8s(std::initializer_list<u8> list) {
    b.insert(b.end(), list.begin(), list.end());
    return *this;
  }
  Bytes& fill(std::size_t n, u8 value = 0) {
    b.insert(b.end(), n, value);
    return *this;
  }
  // push_back rather than a range insert: g++ 12 at -O2 reports a false
  // overflow for a range insert into an empty vector.
  Bytes& tag(const char* four) {
    for (int i = 0; i < 4; ++i)
      b.push_back(static_cast<u8>(four[i]));
    return *this;
  }
  Bytes& le16(u32 v) { return leN(v, 2); }
  Bytes& le24(u32 v) { return leN(v, 3); }
  Bytes& le32(u32 v) { return leN(v, 4); }
  Bytes& le64(u64 v) { return leN(v, 8); }
  Bytes& be16(u32 v) { return beN(v, 2); }
  Bytes& be32(u32 v) { return beN(v, 4); }
  Bytes& append(const Bytes& other) {
    b.insert(b.end(), other.b.begin(), other.b.end());
    return *this;
  }
  Bytes& guid(const CWaveGUID& g) {
    le32(g.data1).le16(g.data2).le16(g.data3);
    b.insert(b.end(), g.data4, g.data4 + 8);
    return *this;
  }
  std::size_t size() const { return b.size(); }

private:
  Bytes& leN(u64 v, int n) {
    for (int i = 0; i < n; ++i)
      b.push_back(static_cast<u8>(v >> (8 * i)));
    return *this;
  }
  Bytes& beN(u64 v, int n) {
    for (int i = n - 1; i >= 0; --i)
      b.push_back(static_cast<u8>(v >> (8 * i)));
    return *this;
  }
};

// id, u32 size (body bytes), body, a pad byte after an odd size.
inline Bytes riffChunk(const char* id, const Bytes& body) {
  Bytes c;
  c.tag(id).le32(static_cast<u32>(body.size())).append(body);
  if (body.size() % 2 != 0)
    c.fill(1);
  return c;
}

// "RIFF"/"RF64", form size (4 + chunks unless given), "WAVE", chunks.
inline Bytes riffFile(const Bytes& chunks, const char* magic = "RIFF", i64 formSize = -1) {
  Bytes f;
  f.tag(magic).le32(formSize >= 0 ? static_cast<u32>(formSize) : static_cast<u32>(4 + chunks.size()));
  f.tag("WAVE").append(chunks);
  return f;
}

// The plain "fmt " body: tag, channels, rate, byte rate, block align, bits.
inline Bytes fmtBody(u32 formatTag, u32 channels, u32 rate, u32 blockAlign, u32 bits) {
  Bytes f;
  f.le16(formatTag).le16(channels).le32(rate).le32(rate * blockAlign).le16(blockAlign).le16(bits);
  return f;
}

// The 40-byte extensible "fmt " body.
inline Bytes fmtExtensibleBody(u32 channels, u32 rate, u32 blockAlign, u32 bits, u32 validBits, u32 mask,
                               const CWaveGUID& subFormat, u32 extensionSize = 22) {
  Bytes f = fmtBody(0xFFFE, channels, rate, blockAlign, bits);
  f.le16(extensionSize).le16(validBits).le32(mask).guid(subFormat);
  return f;
}

// GUID, u64 size counting the 24-byte header, body, zeros to the next multiple of 8.
inline Bytes w64Chunk(const CWaveGUID& id, const Bytes& body) {
  Bytes c;
  c.guid(id).le64(24 + body.size()).append(body);
  while (c.size() % 8 != 0)
    c.fill(1);
  return c;
}

inline Bytes w64File(const Bytes& chunks, i64 formSize = -1) {
  Bytes f;
  f.guid(kWave64RiffGUID).le64(formSize >= 0 ? static_cast<u64>(formSize) : 40 + chunks.size());
  f.guid(kWave64WaveGUID).append(chunks);
  return f;
}

// id, u32 big-endian size, body, a pad byte after an odd size.
inline Bytes aiffChunk(const char* id, const Bytes& body) {
  Bytes c;
  c.tag(id).be32(static_cast<u32>(body.size())).append(body);
  if (body.size() % 2 != 0)
    c.fill(1);
  return c;
}

inline Bytes aiffFile(const Bytes& chunks, const char* formType = "AIFF") {
  Bytes f;
  f.tag("FORM").be32(static_cast<u32>(4 + chunks.size())).tag(formType).append(chunks);
  return f;
}

// 44100 Hz as an 80-bit extended number.
inline const Bytes kRate44100{0x40, 0x0E, 0xAC, 0x44, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

// The "COMM" body; with a compression type for AIFF-C.
inline Bytes commBody(u32 channels, u32 frames, u32 bits, const char* compression = nullptr) {
  Bytes c;
  c.be16(channels).be32(frames).be16(bits).append(kRate44100);
  if (compression != nullptr)
    c.tag(compression);
  return c;
}

// "SSND" body: offset, block size 0, offset filler bytes, then the samples.
inline Bytes ssndBody(const Bytes& samples, u32 offset = 0) {
  Bytes s;
  s.be32(offset).be32(0).fill(offset).append(samples);
  return s;
}

// The reader's message for a chunk that holds fewer bytes than it needs.
inline std::string dataError(u64 left, u64 required) {
  return "Data composition error (left " + std::to_string(left) + ", required " + std::to_string(required) +
         ").";
}

// The characters of an 8-bit string.
inline std::string text8(const CString& s) {
  EXPECT_FALSE(s.isWide());
  return std::string(reinterpret_cast<const char*>(s.chars8()), static_cast<std::size_t>(s.length()));
}

// Line 0 of the error (its message) or "" for none; the error is destroyed.
inline std::string messageOf(CError* error) {
  if (error == nullptr)
    return std::string();
  std::string text = error->lines().count() > 0 ? error->lines()[0].toStdString() : std::string();
  destroyError(error);
  return text;
}

// A sound file opened over bytes in memory; the bytes and the reader live as
// long as the object.
struct MemoryWave {
  explicit MemoryWave(const Bytes& bytes)
      : data(bytes.b), reader(data.data(), static_cast<i32>(data.size())) {}

  // "" when the open succeeded, else the message.
  std::string open() { return messageOf(file.openFile(reader)); }

  // Reads every frame, in calls of chunk frames; channel c's values in result[c].
  std::vector<std::vector<f64>> readAll(i32 chunk = 4096) {
    std::vector<std::vector<f64>> result(static_cast<std::size_t>(file.channelCount()));
    std::vector<std::vector<f64>> buffers(result.size(), std::vector<f64>(static_cast<std::size_t>(chunk)));
    std::vector<f64*> pointers;
    for (auto& b : buffers)
      pointers.push_back(b.data());
    for (;;) {
      i32 got = 0;
      CError* error = file.readSamples(pointers.data(), chunk, got);
      if (error != nullptr) {
        destroyError(error);
        break;
      }
      if (got < 0)
        break;
      for (std::size_t c = 0; c < result.size(); ++c)
        result[c].insert(result[c].end(), buffers[c].begin(), buffers[c].begin() + got);
    }
    return result;
  }

  std::vector<u8> data;
  CMemoryReader reader;
  CWaveFile file;
};

} // namespace kel::wave_test
