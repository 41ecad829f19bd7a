#include "Core/IO/CQuaz.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace kel {
namespace {

using Bytes = std::vector<u8>;

Bytes bytesOf(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

// A buffer with guard bytes on both sides, to prove that nothing outside
// [data(), data() + size()) is written.
class GuardedBuffer {
public:
  explicit GuardedBuffer(size_t size) : storage_(size + 2 * kGuard, kGuardByte), size_(size) {}
  u8* data() { return storage_.data() + kGuard; }
  const u8* data() const { return storage_.data() + kGuard; }
  size_t size() const { return size_; }
  i32 size32() const { return static_cast<i32>(size_); }
  Bytes bytes(size_t n) const { return Bytes(data(), data() + n); }
  bool guardsIntact() const {
    for (size_t i = 0; i < kGuard; ++i) {
      if (storage_[i] != kGuardByte || storage_[kGuard + size_ + i] != kGuardByte)
        return false;
    }
    return true;
  }

private:
  static constexpr size_t kGuard = 64;
  static constexpr u8 kGuardByte = 0xA5;
  Bytes storage_;
  size_t size_ = 0;
};

Bytes compress(const Bytes& input) {
  const i64 bound = compressBoundQUAZ(static_cast<i64>(input.size()));
  GuardedBuffer out(static_cast<size_t>(bound));
  const i32 packed = compressQUAZ(input.data(), static_cast<i32>(input.size()), out.data(), out.size32());
  EXPECT_TRUE(out.guardsIntact());
  EXPECT_GE(packed, 0);
  return out.bytes(static_cast<size_t>(std::max(packed, 0)));
}

// Decodes into an output of exactly dstSize bytes; the guards must survive any stream.
i32 decompressInto(const Bytes& stream, size_t dstSize, Bytes* result = nullptr) {
  // Copy the stream into a heap block of its exact size so the sanitizer sees
  // any read past its end.
  std::vector<u8> exact(stream);
  GuardedBuffer out(dstSize);
  const i32 r = decompressQUAZ(exact.empty() ? nullptr : exact.data(), static_cast<i32>(exact.size()),
                               dstSize == 0 ? nullptr : out.data(), static_cast<i32>(dstSize));
  EXPECT_TRUE(out.guardsIntact());
  if (result != nullptr)
    *result = out.bytes(dstSize);
  return r;
}

// ---------------------------------------------------------------------------
// Reference reader of format-2 streams, written byte by byte from the format
// description: it rebuilds the output and lists the blocks, so tests can check
// what the encoder chose. It knows nothing of the codec's own code.

struct Block {
  bool reference = false;
  size_t headerPos = 0;
  size_t produced = 0; // output bytes before the block
  u64 count = 0;       // literal count or reference length
  u64 offset = 0;
  u32 k = 0;
};

struct Parsed {
  Bytes out;
  std::vector<Block> blocks;
};

std::optional<Parsed> referenceParse(const Bytes& s) {
  if (s.size() < 8 || s[0] >> 4 != 2)
    return std::nullopt;
  const u32 mref = s[0] & 15;
  Parsed r;
  u64 cv = 0;
  u32 cs = 0;
  size_t i = 1;
  while (i < s.size() - 6) {
    Block b;
    b.headerPos = i;
    b.produced = r.out.size();
    const u32 h = s[i++];
    if ((h & 0x30) == 0) {
      cv |= static_cast<u64>(h >> 6) << cs;
      cs += 2;
      if (cs > 40)
        return std::nullopt;
      u64 count = h & 15;
      if (count == 0) {
        u64 v = 0;
        for (int shift = 0;; shift += 7) {
          if (i >= s.size() || shift > 28)
            return std::nullopt;
          const u8 byte = s[i++];
          v |= static_cast<u64>(byte & 0x7F) << shift;
          if ((byte & 0x80) == 0)
            break;
        }
        count = 16 + v;
      }
      if (count > s.size() - i)
        return std::nullopt;
      r.out.insert(r.out.end(), s.begin() + static_cast<long>(i), s.begin() + static_cast<long>(i + count));
      i += count;
      b.count = count;
    } else {
      b.reference = true;
      b.k = (h >> 4) & 3;
      if (i + b.k > s.size())
        return std::nullopt;
      u32 field = 0;
      for (u32 j = 0; j < b.k; ++j)
        field |= static_cast<u32>(s[i++]) << (8 * j);
      b.offset = (static_cast<u64>(((h >> 6) | (field << 2)) & 0x7FFFFF) << cs) | cv;
      if (b.k == 3) {
        cv = field >> 21;
        cs = 3;
      } else {
        cv = 0;
        cs = 0;
      }
      u64 len = (h & 15) + mref - 1;
      if ((h & 15) == 0) {
        if (i >= s.size())
          return std::nullopt;
        len = mref + 15 + s[i++];
        if (len == mref + 15 + 255) {
          if (i >= s.size())
            return std::nullopt;
          len += s[i++];
        }
      }
      if (b.offset == 0 || b.offset > r.out.size())
        return std::nullopt;
      for (u64 j = 0; j < len; ++j)
        r.out.push_back(r.out[r.out.size() - b.offset]);
      b.count = len;
    }
    r.blocks.push_back(b);
  }
  return r;
}

// What every stream the encoder writes must satisfy.
void expectEncoderInvariants(const Parsed& p) {
  ASSERT_FALSE(p.blocks.empty());
  for (size_t i = 0; i < p.blocks.size(); ++i) {
    const Block& b = p.blocks[i];
    SCOPED_TRACE("block " + std::to_string(i) + " at stream byte " + std::to_string(b.headerPos));
    if (!b.reference) {
      // A literal block is followed by a reference, except the last.
      // Inputs below six bytes are padded instead.
      if (i + 1 < p.blocks.size()) {
        EXPECT_TRUE(p.blocks[i + 1].reference);
      } else if (p.out.size() >= 6) {
        EXPECT_GE(b.count, 6u);
      }
      continue;
    }
    EXPECT_LT(i + 1, p.blocks.size()); // the stream ends with literals
    EXPECT_GE(b.offset, 8u);
    EXPECT_LE(b.offset, 0x7FFFFFu);
    EXPECT_LE(b.offset, b.produced);
    EXPECT_LE(b.count, b.offset);
    EXPECT_GE(b.count, 5u);
    EXPECT_LE(b.count, 529u);
    if (b.offset >= 262144) {
      EXPECT_GE(b.count, 6u);
    }
  }
}

// ---------------------------------------------------------------------------
// Test data, all from fixed seeds.

Bytes randomBytes(size_t n, u32 seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (u8& x : b)
    x = static_cast<u8>(rng());
  return b;
}

Bytes textBytes(size_t n, u32 seed) {
  static const char* const kWords[] = {"the ",       "band ",  "gain ", "threshold ", "ratio ", "attack ",
                                       "release ",   "knee ",  "of ",   "and ",       "low ",   "high ",
                                       "crossover ", "meter ", "\n",    "preset ",    "a ",     "mid "};
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < n)
    s += kWords[rng() % (sizeof kWords / sizeof kWords[0])];
  s.resize(n);
  return bytesOf(s);
}

Bytes runBytes(size_t n, u32 seed) {
  std::mt19937 rng(seed);
  Bytes b;
  while (b.size() < n) {
    const size_t run = 1 + rng() % 700;
    b.insert(b.end(), run, static_cast<u8>(rng() % 4));
  }
  b.resize(n);
  return b;
}

Bytes audioBytes(size_t n, u32 seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 30.0);
  Bytes b(n);
  for (size_t i = 0; i + 1 < n; i += 2) {
    const auto v =
        static_cast<i16>(std::lround(12000.0 * std::sin(static_cast<double>(i / 2) * 0.031) + noise(rng)));
    b[i] = static_cast<u8>(static_cast<u16>(v));
    b[i + 1] = static_cast<u8>(static_cast<u16>(v) >> 8);
  }
  return b;
}

Bytes mixedBytes(size_t n, u32 seed) {
  Bytes b;
  u32 part = 0;
  while (b.size() < n) {
    const size_t len = 4096 + (seed * 7919u + part * 104729u) % 60000;
    Bytes piece;
    switch (part % 4) {
    case 0:
      piece = textBytes(len, seed + part);
      break;
    case 1:
      piece = runBytes(len, seed + part);
      break;
    case 2:
      piece = randomBytes(len, seed + part);
      break;
    default:
      piece = audioBytes(len, seed + part);
      break;
    }
    b.insert(b.end(), piece.begin(), piece.end());
    ++part;
  }
  b.resize(n);
  return b;
}

void expectRoundTrip(const Bytes& input) {
  const Bytes stream = compress(input);
  if (input.empty()) {
    EXPECT_TRUE(stream.empty());
    EXPECT_EQ(decompressInto(stream, 0), 0);
    return;
  }
  ASSERT_FALSE(stream.empty());
  EXPECT_LE(static_cast<i64>(stream.size()), compressBoundQUAZ(static_cast<i64>(input.size())));
  EXPECT_EQ(stream[0], 0x25);
  Bytes out;
  ASSERT_EQ(decompressInto(stream, input.size(), &out), static_cast<i32>(input.size()));
  EXPECT_TRUE(out == input);
  const std::optional<Parsed> parsed = referenceParse(stream);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_TRUE(parsed->out == input);
  expectEncoderInvariants(*parsed);
}

// ---------------------------------------------------------------------------
// Encoder output, byte for byte

struct StreamCase {
  const char* name;
  Bytes input;
  Bytes stream;
};

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes r;
  for (const Bytes& p : parts)
    r.insert(r.end(), p.begin(), p.end());
  return r;
}

TEST(CQuaz, EncoderWritesTheDocumentedStreams) {
  const StreamCase cases[] = {
      {"empty", {}, {}},
      {"abc", bytesOf("abc"), {0x25, 0x03, 'a', 'b', 'c', 0, 0, 0}},
      {"one byte", {0x7F}, {0x25, 0x01, 0x7F, 0, 0, 0, 0, 0}},
      {"five bytes", bytesOf("hello"), {0x25, 0x05, 'h', 'e', 'l', 'l', 'o', 0}},
      {"six bytes", bytesOf("abcdef"), concat({{0x25, 0x06}, bytesOf("abcdef")})},
      {"eleven bytes", bytesOf("hello world"), concat({{0x25, 0x0B}, bytesOf("hello world")})},
      {"fifteen equal bytes", Bytes(15, 'a'), concat({{0x25, 0x0F}, Bytes(15, 'a')})},
      // The only candidate lies at distance 0, so no match is taken.
      {"sixteen equal bytes", Bytes(16, 'a'), concat({{0x25, 0x00, 0x00}, Bytes(16, 'a')})},
      // A 10-byte match at distance 16: the two low offset bits ride in the
      // literal header (0), the reference keeps 16 >> 2 = 4 -> bits 6-7 = 0 and
      // field 1; length code 10 - 4 = 6.
      {"match at distance 16", bytesOf("0123456789abcdef0123456789abcdef"),
       concat({{0x25, 0x00, 0x00}, bytesOf("0123456789abcdef"), {0x16, 0x01, 0x06}, bytesOf("abcdef")})},
      // Distance 17: literal header carries 17 & 3 = 1 (0x40), LEB128 count 17 - 16;
      // the next candidate (distance 17, one byte later, 11 long) costs more per
      // byte, so the first match (12 long, code 8) is written.
      {"match at distance 17 with carry", bytesOf("0123456789ABCDEFG0123456789ABxyzuvw"),
       concat({{0x25, 0x40, 0x01}, bytesOf("0123456789ABCDEFG"), {0x18, 0x01, 0x06}, bytesOf("xyzuvw")})},
  };
  for (const StreamCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes stream = compress(c.input);
    EXPECT_EQ(stream, c.stream);
    Bytes out;
    EXPECT_EQ(decompressInto(c.stream, c.input.size(), &out), static_cast<i32>(c.input.size()));
    EXPECT_EQ(out, c.input);
  }
}

TEST(CQuaz, SmallInputsGiveOneLiteralBlock) {
  for (i32 n = 1; n < 16; ++n) {
    SCOPED_TRACE(n);
    const Bytes input = randomBytes(static_cast<size_t>(n), 100u + static_cast<u32>(n));
    const Bytes stream = compress(input);
    ASSERT_EQ(static_cast<i32>(stream.size()), n < 6 ? 8 : n + 2);
    EXPECT_EQ(stream[1], n);
    EXPECT_TRUE(std::equal(input.begin(), input.end(), stream.begin() + 2));
    EXPECT_TRUE(std::all_of(stream.begin() + 2 + n, stream.end(), [](u8 b) { return b == 0; }));
  }
}

TEST(CQuaz, OutputBound) {
  EXPECT_EQ(compressBoundQUAZ(0), 16);
  EXPECT_EQ(compressBoundQUAZ(-7), 16);
  EXPECT_EQ(compressBoundQUAZ(1), 1 + 16 + 2);
  EXPECT_EQ(compressBoundQUAZ(21), 21 + 16 + 2 * ((21 - 5 + 15) / 16) - 1);
  EXPECT_EQ(compressBoundQUAZ(1000), 1000 + 16 + 2 * ((1000 - 5 * 47 + 15) / 16) - 47);
  // Inputs near 2 GiB need more than an i32 can say; the bound must not wrap.
  EXPECT_GT(compressBoundQUAZ(std::numeric_limits<i32>::max()), std::numeric_limits<i32>::max());
}

TEST(CQuaz, EncoderRefusesBadArguments) {
  const Bytes input = textBytes(100, 1);
  const i32 bound = static_cast<i32>(compressBoundQUAZ(100));
  GuardedBuffer out(static_cast<size_t>(bound));
  EXPECT_EQ(compressQUAZ(input.data(), 0, out.data(), bound), 0);
  EXPECT_EQ(compressQUAZ(input.data(), -1, out.data(), bound), 0);
  EXPECT_EQ(compressQUAZ(nullptr, 100, out.data(), bound), 0);
  EXPECT_EQ(compressQUAZ(input.data(), 100, nullptr, bound), 0);
  EXPECT_EQ(compressQUAZ(input.data(), 100, out.data(), bound - 1), 0);
  EXPECT_EQ(compressQUAZ(input.data(), 3, out.data(), 20), 0); // bound(3) is 21
  EXPECT_TRUE(out.guardsIntact());
  EXPECT_GT(compressQUAZ(input.data(), 100, out.data(), bound), 0);

  Bytes shared(2000, 'x');
  EXPECT_EQ(compressQUAZ(shared.data(), 100, shared.data(), 1000), 0);
  EXPECT_EQ(compressQUAZ(shared.data() + 500, 100, shared.data(), 1000), 0);
}

// ---------------------------------------------------------------------------
// Choices the encoder makes, checked through the reference reader

// Random head, a zero run that pushes the distance past `distance`, a few random
// bytes, then `copied` bytes repeated from the head, then a random tail.
Bytes farRepeat(size_t distance, size_t copied) {
  Bytes head = randomBytes(64, 7);
  for (u8& b : head)
    b = static_cast<u8>(b | 1); // never zero, so the zero run stops exactly at the head
  Bytes data = head;
  data.resize(distance - 16, 0);
  const Bytes bridge = randomBytes(16, 8);
  data.insert(data.end(), bridge.begin(), bridge.end());
  data.insert(data.end(), head.begin(), head.begin() + static_cast<long>(copied));
  data.push_back(static_cast<u8>(head[copied] ^ 0x80));
  const Bytes tail = randomBytes(40, 9);
  data.insert(data.end(), tail.begin(), tail.end());
  return data;
}

bool hasReferenceAtLeast(const Parsed& p, u64 offset) {
  return std::any_of(p.blocks.begin(), p.blocks.end(),
                     [offset](const Block& b) { return b.reference && b.offset >= offset; });
}

TEST(CQuaz, FarMatchesNeedSixBytes) {
  const size_t far = 300000;
  {
    SCOPED_TRACE("five bytes");
    const Bytes input = farRepeat(far, 5);
    const std::optional<Parsed> p = referenceParse(compress(input));
    ASSERT_TRUE(p.has_value());
    EXPECT_TRUE(p->out == input);
    EXPECT_FALSE(hasReferenceAtLeast(*p, 262144));
  }
  {
    SCOPED_TRACE("six bytes");
    const Bytes input = farRepeat(far, 6);
    const std::optional<Parsed> p = referenceParse(compress(input));
    ASSERT_TRUE(p.has_value());
    EXPECT_TRUE(p->out == input);
    EXPECT_TRUE(hasReferenceAtLeast(*p, far));
  }
  {
    // Near matches of five bytes are taken.
    SCOPED_TRACE("five bytes near");
    const Bytes input = farRepeat(1000, 5);
    const std::optional<Parsed> p = referenceParse(compress(input));
    ASSERT_TRUE(p.has_value());
    EXPECT_TRUE(std::any_of(p->blocks.begin(), p->blocks.end(),
                            [](const Block& b) { return b.reference && b.offset >= 900 && b.count == 5; }));
  }
}

TEST(CQuaz, LongestReferenceIs529BytesWithTwoLengthBytes) {
  const Bytes input = concat({randomBytes(40, 3), Bytes(5000, 0), randomBytes(40, 4)});
  const Bytes stream = compress(input);
  const std::optional<Parsed> p = referenceParse(stream);
  ASSERT_TRUE(p.has_value());
  EXPECT_TRUE(p->out == input);
  expectEncoderInvariants(*p);
  bool found = false;
  for (const Block& b : p->blocks) {
    if (!b.reference || b.count != 529)
      continue;
    found = true;
    EXPECT_EQ(stream[b.headerPos] & 15, 0);
    EXPECT_EQ(stream[b.headerPos + 1 + b.k], 255);
    EXPECT_EQ(stream[b.headerPos + 2 + b.k], 254);
  }
  EXPECT_TRUE(found);
}

// Beyond 1 MiB, references after literals need three offset bytes, whose spare
// top bits carry the low bits of the next offset.
TEST(CQuaz, ThreeByteOffsetsCarryBitsToTheNextReference) {
  Bytes head = randomBytes(4096, 11);
  for (u8& b : head)
    b = static_cast<u8>(b | 1);
  Bytes input = head;
  input.resize(1100005, 0); // distance 1100005: its low five bits are not zero
  Bytes copy = head;
  for (size_t i = 37; i < copy.size(); i += 41)
    copy[i] = static_cast<u8>(~copy[i]); // a literal every 41 bytes
  input.insert(input.end(), copy.begin(), copy.end());
  const Bytes tail = randomBytes(100, 12);
  input.insert(input.end(), tail.begin(), tail.end());

  const Bytes stream = compress(input);
  const std::optional<Parsed> p = referenceParse(stream);
  ASSERT_TRUE(p.has_value());
  EXPECT_TRUE(p->out == input);
  expectEncoderInvariants(*p);
  int chains = 0;
  for (size_t i = 0; i + 2 < p->blocks.size(); ++i) {
    const Block& first = p->blocks[i];
    const Block& lit = p->blocks[i + 1];
    const Block& second = p->blocks[i + 2];
    if (first.reference && first.k == 3 && !lit.reference && second.reference && (second.offset & 31) != 0)
      ++chains;
  }
  EXPECT_GT(chains, 10);
  Bytes out;
  EXPECT_EQ(decompressInto(stream, input.size(), &out), static_cast<i32>(input.size()));
  EXPECT_TRUE(out == input);
}

// ---------------------------------------------------------------------------
// Round trips

TEST(CQuaz, RoundTripsEveryLengthUpTo300) {
  for (size_t n = 0; n <= 300; ++n) {
    SCOPED_TRACE(n);
    expectRoundTrip(randomBytes(n, static_cast<u32>(n)));
    expectRoundTrip(textBytes(n, static_cast<u32>(n)));
    expectRoundTrip(runBytes(n, static_cast<u32>(n)));
  }
}

TEST(CQuaz, RoundTripsCorpus) {
  struct Case {
    const char* name;
    Bytes data;
  };
  const Case cases[] = {
      {"empty", {}},
      {"one byte", {0x42}},
      {"zeros 100k", Bytes(100000, 0)},
      {"runs 200k", runBytes(200000, 21)},
      {"random 300k", randomBytes(300000, 22)},
      {"text 500k", textBytes(500000, 23)},
      {"audio 400k", audioBytes(400000, 24)},
      {"mixed 1 MiB", mixedBytes(1 << 20, 26)},
      {"mixed 2.5 MiB", mixedBytes(5 << 19, 27)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectRoundTrip(c.data);
  }
}

// Short repeating patterns produce references whose offsets are below any copy
// chunk; each must copy exactly what a byte-by-byte copy would.
TEST(CQuaz, RoundTripsShortPeriods) {
  for (size_t period = 1; period <= 40; ++period) {
    SCOPED_TRACE(period);
    const Bytes unit = randomBytes(period, static_cast<u32>(1000 + period));
    Bytes data;
    while (data.size() < 3000)
      data.insert(data.end(), unit.begin(), unit.end());
    const Bytes noise = randomBytes(50, 5);
    data.insert(data.begin() + 1000, noise.begin(), noise.end());
    expectRoundTrip(data);
  }
}

// ---------------------------------------------------------------------------
// Decoder: hand-built streams

TEST(CQuaz, DecoderJoinsCarryBitsFromThreeByteOffsetsAndLiteralHeaders) {
  // Literal 16 bytes; reference k = 3, offset 8 (2 from the header's top bits
  // shifted past the literal's 2 carry bits), its last field byte carrying 6
  // (binary 110); literal "xy" whose header carries 2; reference k = 1 with no
  // bits of its own: offset (2 << 3) | 6 = 22.
  const Bytes stream = concat({{0x25, 0x00, 0x00},
                               bytesOf("ABCDEFGHIJKLMNOP"),
                               {0xB1, 0x00, 0x00, 0xC0},
                               {0x82, 'x', 'y'},
                               {0x11, 0x00},
                               {0x06},
                               bytesOf("uvwxyz")});
  const Bytes expected = bytesOf("ABCDEFGHIJKLMNOP"
                                 "IJKLM"
                                 "xy"
                                 "BCDEF"
                                 "uvwxyz");
  Bytes out;
  ASSERT_EQ(decompressInto(stream, expected.size(), &out), static_cast<i32>(expected.size()));
  EXPECT_EQ(out, expected);
  const std::optional<Parsed> p = referenceParse(stream);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->out, expected);
}

TEST(CQuaz, DecoderAcceptsChainedLiteralBlocks) {
  // Never written, but harmless: each literal block adds its carry bits; the
  // shift keeps growing past any word without undefined shifts.
  Bytes stream = {0x25};
  Bytes expected;
  for (int i = 0; i < 40; ++i) {
    stream.push_back(0xC1); // carry bits 3, one byte
    stream.push_back(static_cast<u8>(i));
    expected.push_back(static_cast<u8>(i));
  }
  stream.insert(stream.end(), {0x06, 1, 2, 3, 4, 5, 6});
  expected.insert(expected.end(), {1, 2, 3, 4, 5, 6});
  Bytes out;
  ASSERT_EQ(decompressInto(stream, expected.size(), &out), static_cast<i32>(expected.size()));
  EXPECT_EQ(out, expected);

  // The same chain followed by a reference: its offset is far out of reach.
  Bytes withRef(stream.begin(), stream.end() - 7);
  withRef.insert(withRef.end(), {0x11, 0x00, 0x06, 1, 2, 3, 4, 5, 6});
  EXPECT_EQ(decompressInto(withRef, expected.size() + 5), -4);

  // Carry bits that land beyond bit 31 still count: sixteen literal blocks
  // without carry, one with, then a reference whose own bits are zero. With
  // mref 0 its length is 0, so only the offset can make it fail.
  Bytes high = {0x20};
  for (int i = 0; i < 16; ++i)
    high.insert(high.end(), {0x01, static_cast<u8>(i)});
  high.insert(high.end(), {0x41, 16, 0x11, 0x00, 0x06, 1, 2, 3, 4, 5, 6});
  EXPECT_EQ(decompressInto(high, 17 + 6), -4);
  high[33] = 0x01; // the same without the high carry bit decodes
  EXPECT_EQ(decompressInto(high, 17 + 6), 17 + 6);
}

// Format 1: literal block with the offset's low two bits, then a reference
// with k = 1; offsets shorter than their length repeat the source.
Bytes format1Stream(const Bytes& literals, u32 offset, u32 length) {
  Bytes s = {0x15, static_cast<u8>((offset & 3) << 6 | literals.size())};
  s.insert(s.end(), literals.begin(), literals.end());
  const u32 rest = offset >> 2;
  if (length <= 19) {
    s.push_back(static_cast<u8>((rest & 3) << 6 | 0x10 | (length - 4)));
    s.push_back(static_cast<u8>(rest >> 2));
  } else {
    s.push_back(static_cast<u8>((rest & 3) << 6 | 0x10));
    s.push_back(static_cast<u8>(rest >> 2));
    s.push_back(static_cast<u8>(length - 20));
  }
  s.insert(s.end(), {0x05, 'v', 'w', 'x', 'y', 'z'});
  return s;
}

TEST(CQuaz, Format1OverlappingCopiesMatchByteByByteCopy) {
  const Bytes literals = bytesOf("abcdefghijklmno");
  for (u32 offset = 1; offset <= 15; ++offset) {
    for (u32 length : {5u, 7u, 15u, 16u, 19u, 20u, 33u, 64u, 100u, 274u}) {
      SCOPED_TRACE("offset " + std::to_string(offset) + " length " + std::to_string(length));
      Bytes expected = literals;
      for (u32 i = 0; i < length; ++i)
        expected.push_back(expected[expected.size() - offset]);
      const Bytes tail = bytesOf("vwxyz");
      expected.insert(expected.end(), tail.begin(), tail.end());
      Bytes out;
      ASSERT_EQ(decompressInto(format1Stream(literals, offset, length), expected.size(), &out),
                static_cast<i32>(expected.size()));
      EXPECT_EQ(out, expected);
    }
  }
}

TEST(CQuaz, Format1LongCountsAndThreeByteOffsets) {
  // Long literal count 16 + 255 + 4 = 275 (two bytes), carry 1; then a k = 3
  // reference whose whole 24-bit field sits above that carry: (68 << 2) | 1 =
  // 273, length 5 + 15 + 10 = 30 (one length byte). Its header's top bits would
  // carry into the next reference, but the literal block after it replaces them.
  const Bytes lit = randomBytes(275, 31);
  Bytes stream = {0x15, 0x40, 255, 4};
  stream.insert(stream.end(), lit.begin(), lit.end());
  stream.insert(stream.end(), {0xB0, 68, 0, 0, 10});
  stream.insert(stream.end(), {0x05, 1, 2, 3, 4, 5});
  Bytes expected = lit;
  for (int i = 0; i < 30; ++i)
    expected.push_back(expected[expected.size() - 273]);
  expected.insert(expected.end(), {1, 2, 3, 4, 5});
  Bytes out;
  ASSERT_EQ(decompressInto(stream, expected.size(), &out), static_cast<i32>(expected.size()));
  EXPECT_EQ(out, expected);
}

TEST(CQuaz, Format2CopiesWithSmallOffsets) {
  // References with offsets 8 to 40 and every length up to the offset, once
  // with plenty of output room after them and once right up against the end
  // of an exact-size output.
  const Bytes literals = randomBytes(40, 41);
  const Bytes shortTail = {0x06, 9, 8, 7, 6, 5, 4};
  const Bytes longTail = concat({{0x00, 40 - 16}, randomBytes(40, 42)});
  for (u32 offset = 8; offset <= 40; ++offset) {
    for (u32 length = 5; length <= std::min(offset, 19u); ++length) {
      for (const Bytes* tail : {&shortTail, &longTail}) {
        SCOPED_TRACE("offset " + std::to_string(offset) + " length " + std::to_string(length) + " tail " +
                     std::to_string(tail->size()));
        // Literal header carries offset & 3; the reference holds the rest.
        const u32 rest = offset >> 2;
        Bytes stream = {0x25, static_cast<u8>((offset & 3) << 6), 40 - 16};
        stream.insert(stream.end(), literals.begin(), literals.end());
        stream.insert(stream.end(),
                      {static_cast<u8>((rest & 3) << 6 | 0x10 | (length - 4)), static_cast<u8>(rest >> 2)});
        stream.insert(stream.end(), tail->begin(), tail->end());
        Bytes expected = literals;
        for (u32 i = 0; i < length; ++i)
          expected.push_back(expected[expected.size() - offset]);
        expected.insert(expected.end(), tail->end() - (tail == &shortTail ? 6 : 40), tail->end());
        Bytes out;
        ASSERT_EQ(decompressInto(stream, expected.size(), &out), static_cast<i32>(expected.size()));
        EXPECT_EQ(out, expected);
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Decoder: refusals

TEST(CQuaz, DecoderRefusesBadArguments) {
  const Bytes stream = compress(bytesOf("hello world, hello world, hello world"));
  Bytes out(100);
  EXPECT_EQ(decompressQUAZ(stream.data(), -1, out.data(), 37), -1);
  EXPECT_EQ(decompressQUAZ(stream.data(), 0, out.data(), 0), 0);
  EXPECT_EQ(decompressQUAZ(nullptr, 0, nullptr, 0), 0);
  EXPECT_EQ(decompressQUAZ(stream.data(), 0, out.data(), 37), -1);
  EXPECT_EQ(decompressQUAZ(nullptr, static_cast<i32>(stream.size()), out.data(), 37), -1);
  EXPECT_EQ(decompressQUAZ(stream.data(), static_cast<i32>(stream.size()), nullptr, 37), -1);
  EXPECT_EQ(decompressQUAZ(stream.data(), static_cast<i32>(stream.size()), out.data(), 0), -1);
  EXPECT_EQ(decompressQUAZ(stream.data(), static_cast<i32>(stream.size()), out.data(), -5), -1);
  EXPECT_EQ(decompressQUAZ(stream.data(), static_cast<i32>(stream.size()), out.data(), 37), 37);

  // The same buffer, or overlapping ones, for both sides.
  Bytes shared(200, 0);
  std::copy(stream.begin(), stream.end(), shared.begin());
  EXPECT_EQ(decompressQUAZ(shared.data(), static_cast<i32>(stream.size()), shared.data(), 37), -1);
  EXPECT_EQ(decompressQUAZ(shared.data(), static_cast<i32>(stream.size()), shared.data() + 10, 37), -1);
  EXPECT_EQ(decompressQUAZ(shared.data() + 50, static_cast<i32>(stream.size()), shared.data() + 20, 37), -1);
  EXPECT_EQ(decompressQUAZ(shared.data(), static_cast<i32>(stream.size()), shared.data() + 100, 37), 37);
}

TEST(CQuaz, DecoderResultCodes) {
  const Bytes abc = {0x25, 0x03, 'a', 'b', 'c', 0, 0, 0};
  const Bytes lit16 = concat({{0x25, 0x00, 0x00}, bytesOf("0123456789abcdef")});
  struct Case {
    const char* name;
    Bytes stream;
    size_t outSize;
    i32 expected;
  };
  const Case cases[] = {
      {"format 3", {0x35, 0x03, 'a', 'b', 'c', 0, 0, 0}, 3, -6},
      {"format 0", {0x05, 0x03, 'a', 'b', 'c', 0, 0, 0}, 3, -6},
      {"format 15", {0xF5, 0x03, 'a', 'b', 'c', 0, 0, 0}, 3, -6},
      {"format 2, 7 bytes", {0x25, 0x03, 'a', 'b', 'c', 0, 0}, 3, -2},
      {"format 1, 6 bytes", {0x15, 0x03, 'a', 'b', 'c', 0}, 3, -2},
      {"format 1, 7 bytes", {0x15, 0x03, 'a', 'b', 'c', 0, 0}, 3, 3},
      {"format 1, offset zero", {0x15, 0x03, 'a', 'b', 'c', 0x11, 0x00, 0x05, 1, 2, 3, 4, 5}, 13, -4},
      {"format 1, offset beyond output start",
       {0x15, 0x03, 'a', 'b', 'c', 0x11, 0x01, 0x05, 1, 2, 3, 4, 5},
       13,
       -4},
      {"format 1, reference past output end",
       {0x15, 0xC3, 'a', 'b', 'c', 0x11, 0x00, 0x05, 1, 2, 3, 4, 5},
       7,
       -3},
      {"format byte only", {0x25}, 3, -2},
      {"output one byte short", abc, 4, -5},
      {"output one byte too small", abc, 2, -3},
      {"literal run past stream end", {0x25, 0x0F, 'a', 'b', 'c', 0, 0, 0}, 15, -2},
      {"long count past stream end", {0x25, 0x00, 0x05, 'a', 'b', 'c', 0, 0}, 21, -2},
      {"LEB128 cut short", {0x25, 0x00, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80}, 100, -2},
      {"LEB128 of five bytes, all continued", {0x25, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0}, 100, -2},
      // After lit16 the carry shift is 2, so a k = 1 field f with no header bits means offset f << 4.
      {"offset beyond output start", concat({lit16, {0x11, 0x02}, {0x06, 1, 2, 3, 4, 5, 6}}), 27,
       -4}, // 32 > 16
      {"offset zero", concat({lit16, {0x11, 0x00}, {0x06, 1, 2, 3, 4, 5, 6}}), 27, -4},
      {"length above offset", concat({lit16, {0x9F, 0x00}, {0x06, 1, 2, 3, 4, 5, 6}}), 41, -4}, // 19 > 8
      {"reference past output end", concat({lit16, {0x15, 0x01}, {0x06, 1, 2, 3, 4, 5, 6}}), 20,
       -3}, // 16 + 9 > 20
      {"stream ends before output", concat({lit16, {0x11, 0x01}, {0x06, 1, 2, 3, 4, 5, 6}}), 40, -5},
      // A reference as the last block is read; its stream just never completes the output.
      {"reference ends stream", concat({lit16, {0x15, 0x01}, {1, 2, 3, 4, 5}}), 40, -5},
      {"reference ends stream exactly", concat({lit16, {0x15, 0x01}, {1, 2, 3, 4, 5}}), 25, 25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decompressInto(c.stream, c.outSize), c.expected);
  }
}

TEST(CQuaz, EveryTruncationOfAStreamFails) {
  const Bytes input = mixedBytes(6000, 51);
  const Bytes stream = compress(input);
  ASSERT_GT(stream.size(), 100u);
  for (size_t cut = 0; cut < stream.size(); ++cut) {
    SCOPED_TRACE(cut);
    const Bytes prefix(stream.begin(), stream.begin() + static_cast<long>(cut));
    EXPECT_LT(decompressInto(prefix, input.size()), 0);
  }
  EXPECT_EQ(decompressInto(stream, input.size()), static_cast<i32>(input.size()));
}

TEST(CQuaz, DamagedStreamsStayInsideTheirBuffers) {
  // Each byte of a valid stream replaced by several values; any result is
  // allowed except touching memory outside the buffers.
  const Bytes input = concat({textBytes(700, 61), runBytes(300, 62), randomBytes(100, 63)});
  const Bytes stream = compress(input);
  std::mt19937 rng(64);
  for (size_t i = 0; i < stream.size(); ++i) {
    for (u8 value :
         {u8{0x00}, u8{0xFF}, u8{0x3F}, static_cast<u8>(stream[i] ^ 0x40), static_cast<u8>(rng())}) {
      Bytes damaged = stream;
      damaged[i] = value;
      const i32 r = decompressInto(damaged, input.size());
      EXPECT_TRUE(r == static_cast<i32>(input.size()) || (r >= -6 && r <= -2))
          << "byte " << i << " result " << r;
    }
  }
}

} // namespace
} // namespace kel
