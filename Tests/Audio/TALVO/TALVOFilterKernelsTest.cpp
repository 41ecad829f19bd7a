// The filter kernels held against plain per-sample reference forms: every
// block length from 0 to 67 at every start offset of four doubles, after
// set-up alone, during a glide, and with a glide and pending coefficients.
// The references compute the glide weight with a cosine per sample and the
// fixed numerators through the general formula.

#include "Audio/TALVO/TALVOFilterKernels.h"

#include "TALVOTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace kel {
namespace {

using talvotest::kMaxLength;
using talvotest::kOffsets;
using talvotest::noise;

constexpr f64 kPi = 3.141592653589793;
// After the second update 21 samples of the first biquad glide and 25 of the next are left, 46 in
// all, so 60 more samples reach settled output even when the block between has length 0.
constexpr u32 kTail = 60;

using Coeffs = std::vector<f64>;

// Set-up and update calls pass state, coefficients and null, with the number of coefficients as
// count and the sample rate as value. Process calls pass output, state and input, with the number
// of samples as count. The value goes in twice, in the context and as the second parameter.
void callKernel(TALVOKernel kernel, u32 count, f64* a0, f64* a1, const f64* a2, f64 value) {
  CTALVOKernelContext call;
  call.count = count;
  call.value = value;
  call.args[0] = a0;
  call.args[1] = a1;
  call.args[2] = const_cast<f64*>(a2);
  kernel(&call, value);
}

// A family's kernels and the three coefficient sets of a scenario.
struct CFamily {
  // Not owned: the string has to outlive the call to holdAgainstReference.
  const char* name;
  TALVOKernel setup;
  TALVOKernel update;
  TALVOKernel process;
  Coeffs c0, c1, c2;
  f64 rate;
};

// The scenario on the kernels and on the reference, compared sample by sample.
// Ref: setup(coeffs, rate), update(coeffs), step(x) -> y.
template <class Ref> void holdAgainstReference(const CFamily& f, Ref ref) {
  // The number of updates picks the scenario: 0 is set-up alone, 1 adds a glide, 2 adds
  // coefficients that arrive during that glide.
  for (int updates = 0; updates <= 2; ++updates) {
    for (u32 n = 0; n <= kMaxLength; ++n) {
      for (u32 offset = 0; offset < kOffsets; ++offset) {
        SCOPED_TRACE(std::string(f.name) + " updates " + std::to_string(updates) + " n " + std::to_string(n) +
                     " offset " + std::to_string(offset));
        // Plain zeroed doubles serve as the state of whichever family is under test, made anew for
        // each scenario so that no memory carries over.
        std::vector<f64> state(128, 0.0);
        // A copy, so each scenario starts with silent memories but keeps the numKind or outKind
        // the caller set.
        Ref r = ref;
        Coeffs c0 = f.c0, c1 = f.c1, c2 = f.c2;
        callKernel(f.setup, static_cast<u32>(c0.size()), state.data(), c0.data(), nullptr, f.rate);
        r.setup(c0, f.rate);
        // With offsets below 4, n * 7 + offset differs for each pair of n and offset, so no two
        // scenarios ask for the same noise.
        const std::vector<f64> in = noise(9 + 4 + kMaxLength + kOffsets + kTail, n * 7 + offset, 1);
        std::vector<f64> out(in.size() + kOffsets, 0.0);
        std::vector<f64> expected;
        u32 at = 0;
        // Runs one block through the kernel and the same samples through the reference, then moves
        // at on. Kernel and reference both carry their state from block to block, so the blocks
        // form one continuous signal.
        auto run = [&](u32 count, u32 shift) {
          // Input and output both start shift doubles past the block's natural place.
          std::vector<f64> src(count + kOffsets);
          std::memcpy(src.data() + shift, in.data() + at, count * sizeof(f64));
          // The -7.0 fill marks untouched places. Shifts stay below kOffsets, so dst[shift +
          // count] always exists and is the first double after the block.
          std::vector<f64> dst(count + kOffsets, -7.0);
          std::vector<f64> before = state;
          callKernel(f.process, count, dst.data() + shift, state.data(), src.data() + shift, 0.0);
          if (count == 0) {
            EXPECT_EQ(before, state) << "an empty block leaves the state as it was";
          }
          for (u32 i = 0; i < count; ++i) {
            out[at + i] = dst[shift + i];
            expected.push_back(r.step(in[at + i]));
          }
          EXPECT_EQ(dst[shift + count], -7.0) << "nothing written past the block";
          at += count;
        };
        // Fills the filter memories first, so that a glide starts from a sounding filter and not
        // from zeros.
        run(9, 0);
        if (updates >= 1) {
          callKernel(f.update, static_cast<u32>(c1.size()), state.data(), c1.data(), nullptr, f.rate);
          r.update(c1);
        }
        // Four samples are fewer than either glide length, 25 or 15, so the second update finds a
        // glide still running and has to wait.
        run(4, 1);
        if (updates >= 2) {
          callKernel(f.update, static_cast<u32>(c2.size()), state.data(), c2.data(), nullptr, f.rate);
          r.update(c2);
        }
        // The block under test, starting where the scenario left the glide: with two updates the
        // biquad has 21 samples to go, then 25 more.
        run(n, offset);
        run(kTail, 3);
        // Compared within a tolerance because the reference takes its weights and numerators by
        // other arithmetic, which rounds differently.
        for (u32 i = 0; i < at; ++i)
          ASSERT_NEAR(out[i], expected[i], 1e-10) << "sample " << i;
      }
    }
  }
}

//==== references

struct CRefGlide {
  i32 length = 1;
  // Zero means that no glide is running; the filters and their updates branch on it.
  i32 remaining = 0;
  i32 k = 0;
  // Runs from 0.5 at k = 0 towards -0.5 at k = length. The old weight 0.5 + c() is therefore
  // exactly 1 on the first glide sample and, for length 25, still about 0.004 on the last, k = 24;
  // the target stands alone only once the glide has ended.
  f64 c() const { return 0.5 * std::cos(k * kPi / length); }
  void start() {
    remaining = length;
    k = 0;
  }
  // After a glide sample: true when the glide has just ended.
  bool advance() {
    ++k;
    // Call only while remaining is above zero: counting down from zero would give -1, which the
    // filters take for a running glide.
    return --remaining == 0;
  }
};

// numKind: 0 general, 1 low-pass, 2 high-pass, 3 band-pass, 4 notch.
struct CRefBiquad {
  int numKind = 0;
  // The coefficients in use, those the running glide leads to, and those waiting for it to end.
  std::array<f64, 5> cur{}, tgt{}, pend{};
  bool hasPend = false;
  CRefGlide glide;
  // w1 and w2 are the memories of the main filter, which runs all the time; f1 and f2 belong to a
  // second filter that keeps the old coefficients going during a glide.
  f64 w1 = 0, w2 = 0, f1 = 0, f2 = 0;

  // The order is b0, b1, b2, a1, a2, with the feedback terms a1 and a2 in the sign that filter()
  // subtracts.
  static std::array<f64, 5> load(const Coeffs& c) { return {c[0], c[1], c[2], c[3], c[4]}; }
  void setup(const Coeffs& c, f64 rate) {
    cur = load(c);
    // At the 1 kHz of the scenarios this is 25 samples.
    glide.length = static_cast<i32>(std::lround(0.025 * rate));
  }
  void update(const Coeffs& c) {
    // A running glide is not disturbed. The new set waits in pend, and a later one overwrites it,
    // so at most one set is ever waiting.
    if (glide.remaining != 0) {
      pend = load(c);
      hasPend = true;
      return;
    }
    tgt = load(c);
    // Both filters start the glide from the same history, so the old one carries on as if nothing
    // had changed while the main one moves to the mixed coefficients.
    f1 = w1;
    f2 = w2;
    glide.start();
  }
  // The numerator the kernel stands for, through the general formula.
  f64 filter(const std::array<f64, 5>& q, f64 x, f64& m1, f64& m2) const {
    // The fixed forms overwrite b1 and b2 from b0, so whatever the coefficient set holds there has
    // no effect; the notch still takes b1 from the set.
    f64 b0 = q[0], b1 = q[1], b2 = q[2];
    switch (numKind) {
    case 1:
      b1 = 2 * b0, b2 = b0;
      break;
    case 2:
      b1 = -2 * b0, b2 = b0;
      break;
    case 3:
      b1 = 0, b2 = -b0;
      break;
    case 4:
      b2 = b0;
      break;
    default:
      break;
    }
    // Direct form II: the feedback part comes first and gives w, and the output is then built from
    // w and the two earlier values of it.
    const f64 w = x - q[3] * m1 - q[4] * m2;
    const f64 y = b0 * w + b1 * m1 + b2 * m2;
    // The older memory has to take m1 before m1 is overwritten.
    m2 = m1;
    m1 = w;
    return y;
  }
  f64 step(f64 x) {
    if (glide.remaining == 0)
      return filter(cur, x, w1, w2);
    // Read before advance() moves k, so coefficients and outputs of this sample share one pair of
    // weights. The two always add up to 1.
    const f64 wOld = 0.5 + glide.c(), wNew = 0.5 - glide.c();
    // During a glide the main filter runs on coefficients between old and new, so its memories
    // have already adapted when the target takes over.
    std::array<f64, 5> mix{};
    for (int j = 0; j < 5; ++j)
      mix[j] = wOld * cur[j] + wNew * tgt[j];
    const f64 yMain = filter(mix, x, w1, w2);
    // The old filter hears the same input but writes only f1 and f2, leaving the main memories
    // alone.
    const f64 yFade = filter(cur, x, f1, f2);
    if (glide.advance()) {
      // The main filter goes on with w1 and w2 as they are; only its coefficients change from the
      // last mixture to the target.
      cur = tgt;
      // A waiting set starts its glide on the very next sample. The fade filter takes over the
      // main memories again, since the old filter is now the one just reached.
      if (hasPend) {
        tgt = pend;
        hasPend = false;
        f1 = w1;
        f2 = w2;
        glide.start();
      }
    }
    // The weights were taken before the glide advanced, so its last sample is still a mixture.
    return wOld * yFade + wNew * yMain;
  }
};

// outKind: 0 low-pass, 1 high-pass, 2 high-pass with gain.
struct CRefOnePole {
  int outKind = 0;
  // k and g are in use, tk and tg are the glide's target, pk and pg wait, and y is the only filter
  // memory.
  f64 k = 0, g = 0, tk = 0, tg = 0, pk = 0, pg = 0, y = 0;
  bool hasPend = false;
  CRefGlide glide;

  void setup(const Coeffs& c, f64 rate) {
    // k is 1 + a1, the share of the way y moves towards the input on each sample: a1 = -0.88 gives
    // 0.12.
    k = c[2] + 1;
    // The high-pass x - y has the numerator -a1 (1 - z^-1), so the factor b1 / a1 turns it into
    // -b1 (1 - z^-1). a1 must not be zero. c[0] is not read at all.
    g = c[1] / c[2];
    // Shorter than the biquad's glide: 15 samples at 1 kHz.
    glide.length = static_cast<i32>(std::lround(0.015 * rate));
  }
  void update(const Coeffs& c) {
    if (glide.remaining != 0) {
      // The waiting values are stored already converted, so the end of the glide only has to copy
      // them.
      pk = c[2] + 1, pg = c[1] / c[2], hasPend = true;
      return;
    }
    tk = c[2] + 1, tg = c[1] / c[2];
    glide.start();
  }
  f64 step(f64 x) {
    // Taken before the glide advances, so a sample that ends a glide still uses its own values and
    // not the target's.
    f64 kc = k, gc = g;
    if (glide.remaining != 0) {
      // Here the glide moves k and g themselves through one filter; there is no second filter and
      // no mixing of outputs as in the biquad.
      const f64 wOld = 0.5 + glide.c(), wNew = 0.5 - glide.c();
      kc = wOld * k + wNew * tk;
      gc = wOld * g + wNew * tg;
      if (glide.advance()) {
        k = tk, g = tg;
        if (hasPend) {
          tk = pk, tg = pg, hasPend = false;
          glide.start();
        }
      }
    }
    // y moves first and the outputs use the new value. From silence with k = 0.12 and x = 1, y
    // becomes 0.12, so the low-pass gives 0.12 and the high-pass 0.88.
    y = y + kc * (x - y);
    return outKind == 0 ? y : (outKind == 1 ? x - y : gc * (x - y));
  }
};

// Allpass sections (a + z^-2) / (1 + a z^-2) with explicit two-sample memories.
struct CRefHalfBand {
  struct Section {
    f64 a = 0, u1 = 0, u2 = 0, y1 = 0, y2 = 0;
    f64 run(f64 u) {
      // The recurrence y = a u + u2 - a y2 with the two products by a gathered into one.
      const f64 y = a * (u - y2) + u2;
      // The order matters: each older memory takes the newer one's value before that is replaced.
      u2 = u1, u1 = u, y2 = y1, y1 = y;
      return y;
    }
  };
  // Two chains of sections, both fed with the input; their outputs are averaged, the second one a
  // sample late.
  std::vector<Section> direct, delayed;
  f64 d = 0;

  // Reassigning the sections clears their memories as well, so each set-up starts from silence.
  // The rate is not needed, as there is no glide.
  void setup(const Coeffs& c, f64) {
    direct.assign(c.size() / 2, Section{});
    delayed.assign(c.size() / 2, Section{});
    // The first half of the coefficients goes to the direct chain and the second half to the
    // delayed one: of six, 0 to 2 and 3 to 5.
    for (std::size_t i = 0; i < c.size() / 2; ++i) {
      direct[i].a = c[i];
      delayed[i].a = c[c.size() / 2 + i];
    }
    d = 0;
  }
  void update(const Coeffs& c) { setup(c, 0.0); }
  f64 step(f64 x) {
    f64 p = x;
    for (Section& s : direct)
      p = s.run(p);
    // d still holds the delayed chain's output for the previous sample. Storing the new one before
    // this line would remove the delay, and with it the half-band response.
    const f64 out = 0.5 * (p + d);
    f64 q = x;
    for (Section& s : delayed)
      q = s.run(q);
    d = q;
    return out;
  }
};

//==== the families

const Coeffs kBiquad0 = {0.00391277, 0.00782554, 0.00391277, -1.81378511, 0.82943619};
// Here and in kBiquad2, b1 and b2 do not follow from b0 as they do in the low-pass set kBiquad0,
// so a fixed-numerator kernel that used them in place of its own multiples of b0 would fail.
const Coeffs kBiquad1 = {1.0323, -1.9214, 0.9056, -1.9201, 0.9367};
const Coeffs kBiquad2 = {0.2, 0.1, -0.3, -0.5, 0.25};

// All five process kernels run on the state written by one set-up kernel and one update kernel, so
// they must agree on its layout.
TEST(TALVOFilterKernels, BiquadKernelsMatchTheReferenceAtEveryLengthAndOffset) {
  const struct {
    const char* name;
    TALVOKernel process;
    int numKind;
  } kernels[] = {
      {"common", &TALVO_fltbiqcommon, 0}, {"lp", &TALVO_fltbiqlp, 1},       {"hp", &TALVO_fltbiqhp, 2},
      {"bp", &TALVO_fltbiqbp, 3},         {"notch", &TALVO_fltbiqnotch, 4},
  };
  // At 1 kHz a glide lasts 25 samples, so blocks up to 67 cross its end and a pending one's.
  for (const auto& k : kernels) {
    CRefBiquad ref;
    ref.numKind = k.numKind;
    holdAgainstReference(
        {k.name, &TALVO_fltbiqi, &TALVO_fltbiqu, k.process, kBiquad0, kBiquad1, kBiquad2, 1000.0}, ref);
  }
}

// A glide lasts 15 samples at 1 kHz. After two updates the block under test starts with 11 left,
// so the pending glide ends 26 samples into it. The gains b1 / a1 of the three sets are about
// -0.34, -1.2 and 7, so the gain glides through zero too.
TEST(TALVOFilterKernels, OnePoleKernelsMatchTheReferenceAtEveryLengthAndOffset) {
  const struct {
    const char* name;
    TALVOKernel process;
    int outKind;
  } kernels[] = {{"lp1", &TALVO_fltlp1, 0}, {"hp1", &TALVO_flthp1, 1}, {"hp1g", &TALVO_flthp1g, 2}};
  for (const auto& k : kernels) {
    CRefOnePole ref;
    ref.outKind = k.outKind;
    holdAgainstReference({k.name,
                          &TALVO_fltlphp1i,
                          &TALVO_fltlphp1u,
                          k.process,
                          {0.12, 0.3, -0.88},
                          {0.5, 0.6, -0.5},
                          {0.9, -0.7, -0.1},
                          1000.0},
                         ref);
  }
}

TEST(TALVOFilterKernels, HalfBandKernelsMatchTheReferenceAtEveryLengthAndOffset) {
  const struct {
    u32 n;
    TALVOKernel setup;
    TALVOKernel process;
  } kernels[] = {
      {2, &TALVO_flthbf2i, &TALVO_flthbf2},    {4, &TALVO_flthbf4i, &TALVO_flthbf4},
      {6, &TALVO_flthbf6i, &TALVO_flthbf6},    {8, &TALVO_flthbf8i, &TALVO_flthbf8},
      {10, &TALVO_flthbf10i, &TALVO_flthbf10}, {12, &TALVO_flthbf12i, &TALVO_flthbf12},
      {14, &TALVO_flthbf14i, &TALVO_flthbf14}, {16, &TALVO_flthbf16i, &TALVO_flthbf16},
  };
  for (const auto& k : kernels) {
    Coeffs c0, c1, c2;
    // The three sets rise, fall and rise slowly, with different values throughout each, so a
    // coefficient that lands in the wrong chain shows. For 16 coefficients c0 runs from 0.05 to
    // about 0.89; all values stay below 1, which keeps the sections stable.
    for (u32 i = 0; i < k.n; ++i) {
      c0.push_back(0.05 + 0.9 * i / k.n);
      c1.push_back(0.9 - 0.8 * i / k.n);
      c2.push_back(0.3 + 0.02 * i);
    }
    // A named string, because the family keeps only the pointer to its characters.
    const std::string name = "hbf" + std::to_string(k.n);
    // The set-up kernel is the update kernel too: new coefficients restart from silence.
    holdAgainstReference({name.c_str(), k.setup, k.setup, k.process, c0, c1, c2, 44100.0}, CRefHalfBand{});
    // The stated size must cover five doubles per coefficient and ten more: 20 doubles for 2
    // coefficients, 90 for 16.
    EXPECT_LE(sizeof(f64) * (5 * k.n + 10), talvoHalfBandStateBytes(k.n));
  }
}

TEST(TALVOFilterKernels, GlideLengthsFollowTheSampleRate) {
  struct Case {
    f64 rate;
    i32 biquad;
    i32 onePole;
  };
  // 25 ms and 15 ms, rounded half up and never below one sample: 44100 gives 1102.5 and 661.5,
  // hence 1103 and 662. At 20 Hz the one-pole's 0.3 would round to 0, and a rate of 0 gives 0 for
  // both, yet the length stays 1.
  for (const Case& c :
       {Case{44100.0, 1103, 662}, Case{48000.0, 1200, 720}, Case{20.0, 1, 1}, Case{0.0, 1, 1}}) {
    SCOPED_TRACE(c.rate);
    CTALVOBiquadState biquad{};
    Coeffs cb = kBiquad0;
    callKernel(&TALVO_fltbiqi, 5, reinterpret_cast<f64*>(&biquad), cb.data(), nullptr, c.rate);
    EXPECT_EQ(biquad.length, c.biquad);
    CTALVOOnePoleState onePole{};
    // With b1 = 0 the quotient 0 / -0.9 is negative zero, which EXPECT_EQ still takes as equal to
    // 0.0.
    Coeffs co = {0.1, 0.0, -0.9};
    callKernel(&TALVO_fltlphp1i, 3, reinterpret_cast<f64*>(&onePole), co.data(), nullptr, c.rate);
    EXPECT_EQ(onePole.length, c.onePole);
    EXPECT_EQ(onePole.coeffs[1], 0.0); // g = b1 / a1
  }
}

// Three updates at once: the second waits and is replaced by the third, which
// the filter reaches after two whole glides.
TEST(TALVOFilterKernels, OnlyTheNewestPendingBiquadUpdateIsKept) {
  CTALVOBiquadState s{};
  auto* state = reinterpret_cast<f64*>(&s);
  Coeffs c0 = kBiquad0, c1 = kBiquad1, c2 = kBiquad2, c3 = {0.5, 0.0, 0.0, 0.1, 0.0};
  callKernel(&TALVO_fltbiqi, 5, state, c0.data(), nullptr, 1000.0);
  for (Coeffs* c : {&c1, &c2, &c3})
    callKernel(&TALVO_fltbiqu, 5, state, c->data(), nullptr, 1000.0);
  // The first update started a glide at once, the second went to pending, and the third took its
  // place there.
  EXPECT_EQ(s.hasPending, 1);
  EXPECT_EQ(s.pending[0], c3[0]);
  // Exactly one glide at 1 kHz, so the block ends on the sample where the first glide lands.
  std::vector<f64> in = noise(25, 1, 1), out(25);
  callKernel(&TALVO_fltbiqcommon, 25, out.data(), state, in.data(), 0.0);
  EXPECT_EQ(s.coeffs[0], c1[0]); // the first glide has landed
  EXPECT_EQ(s.target[0], c3[0]);
  // The state keeps the feedback coefficients negated, so 0.1 is stored as -0.1.
  EXPECT_EQ(s.target[3], -c3[3]);
  // The pending glide was started by the block's last sample and has not used up any sample of its
  // own yet.
  EXPECT_EQ(s.glide.remaining, 25);
  EXPECT_EQ(s.hasPending, 0);
  callKernel(&TALVO_fltbiqcommon, 25, out.data(), state, in.data(), 0.0);
  EXPECT_EQ(s.coeffs[0], c3[0]);
  EXPECT_EQ(s.glide.remaining, 0);
}

// An update to the coefficients already in use still glides, and nothing is heard of it.
TEST(TALVOFilterKernels, AnUpdateWithTheSameCoefficientsLeavesTheOutputAlone) {
  // With equal sets the mixture equals the old coefficients and both filters start from the same
  // memories, so the weighted sum of their outputs is the plain output up to rounding.
  for (TALVOKernel process : {&TALVO_fltbiqcommon, &TALVO_fltbiqnotch}) {
    CTALVOBiquadState plain{}, updated{};
    Coeffs c = kBiquad1;
    callKernel(&TALVO_fltbiqi, 5, reinterpret_cast<f64*>(&plain), c.data(), nullptr, 1000.0);
    callKernel(&TALVO_fltbiqi, 5, reinterpret_cast<f64*>(&updated), c.data(), nullptr, 1000.0);
    std::vector<f64> in = noise(80, 3, 1), a(80), b(80);
    // Both filters get the same history first, so the update meets memories that are not zero.
    callKernel(process, 10, a.data(), reinterpret_cast<f64*>(&plain), in.data(), 0.0);
    callKernel(process, 10, b.data(), reinterpret_cast<f64*>(&updated), in.data(), 0.0);
    callKernel(&TALVO_fltbiqu, 5, reinterpret_cast<f64*>(&updated), c.data(), nullptr, 1000.0);
    EXPECT_EQ(updated.glide.remaining, 25);
    // 25 samples of glide and 45 after it, so the landing is covered as well.
    callKernel(process, 70, a.data() + 10, reinterpret_cast<f64*>(&plain), in.data() + 10, 0.0);
    callKernel(process, 70, b.data() + 10, reinterpret_cast<f64*>(&updated), in.data() + 10, 0.0);
    for (int i = 0; i < 80; ++i)
      EXPECT_NEAR(a[i], b[i], 1e-13) << i;
  }
}

// The glide takes the output from one filter to the other without a step
// larger than the signal's own: a sine through a low-pass whose corner jumps.
TEST(TALVOFilterKernels, ABiquadGlideDoesNotClick) {
  CTALVOBiquadState s{};
  auto* state = reinterpret_cast<f64*>(&s);
  Coeffs from = kBiquad0; // 1 kHz low-pass at 48 kHz
  // The usual bilinear low-pass design at 8 kHz with Q = 0.7, where 1.4 is 2Q; dividing by 1 +
  // alpha makes the leading feedback coefficient 1. Its b1 is twice b0 and its b2 equals b0, as
  // the low-pass kernel assumes.
  const f64 w0 = 2 * kPi * 8000.0 / 48000.0, alpha = std::sin(w0) / 1.4, c = std::cos(w0);
  Coeffs to = {(1 - c) / 2 / (1 + alpha), (1 - c) / (1 + alpha), (1 - c) / 2 / (1 + alpha),
               -2 * c / (1 + alpha), (1 - alpha) / (1 + alpha)};
  callKernel(&TALVO_fltbiqi, 5, state, from.data(), nullptr, 48000.0);
  std::vector<f64> in(6000), out(6000);
  for (std::size_t i = 0; i < in.size(); ++i)
    in[i] = std::sin(2 * kPi * 200.0 * i / 48000.0);
  // 3000 samples are twelve and a half periods of the sine, enough for the start-up to die away
  // before the corner jumps.
  callKernel(&TALVO_fltbiqlp, 3000, out.data(), state, in.data(), 0.0);
  callKernel(&TALVO_fltbiqu, 5, state, to.data(), nullptr, 48000.0);
  // The glide takes 1200 samples at 48 kHz, so this block holds all of it and 1800 settled
  // samples.
  callKernel(&TALVO_fltbiqlp, 3000, out.data() + 3000, state, in.data() + 3000, 0.0);
  f64 inStep = 0, outStep = 0;
  // Runs over the whole signal, so the seam between samples 2999 and 3000, where the update falls,
  // is measured too.
  for (std::size_t i = 1; i < in.size(); ++i) {
    inStep = std::max(inStep, std::fabs(in[i] - in[i - 1]));
    outStep = std::max(outStep, std::fabs(out[i] - out[i - 1]));
  }
  EXPECT_LE(outStep, inStep * 1.01);
}

// The lane forms against the one-channel kernel of the same numerator run on
// each channel alone, block for block: every length from 0 to 67 at every
// start offset, after set-up alone, during a glide and with a pending update.
// Per lane the arithmetic is the same, so the outputs are equal, not just
// close.
TEST(TALVOFilterKernels, BiquadLanesMatchTheOneChannelKernelAtEveryLengthAndOffset) {
  const struct {
    u32 lanes;
    TALVOKernel process;
    TALVOKernel single;
  } forms[] = {{2, &TALVO_fltbiqcommon2, &TALVO_fltbiqcommon}, {4, &TALVO_fltbiqcommon4, &TALVO_fltbiqcommon},
               {2, &TALVO_fltbiqlp2, &TALVO_fltbiqlp},         {2, &TALVO_fltbiqhp2, &TALVO_fltbiqhp},
               {2, &TALVO_fltbiqbp2, &TALVO_fltbiqbp},         {2, &TALVO_fltbiqnotch2, &TALVO_fltbiqnotch}};
  for (const auto& form : forms) {
    const u32 lanes = form.lanes;
    for (int updates = 0; updates <= 2; ++updates) {
      for (u32 n = 0; n <= kMaxLength; ++n) {
        for (u32 offset = 0; offset < kOffsets; ++offset) {
          SCOPED_TRACE("lanes " + std::to_string(lanes) + " updates " + std::to_string(updates) + " n " +
                       std::to_string(n) + " offset " + std::to_string(offset));
          // One state type serves both two and four lanes, and the same set-up and update kernels
          // are used for either.
          CTALVOBiquadLanesState together{};
          std::vector<CTALVOBiquadState> alone(lanes);
          Coeffs c[3] = {kBiquad0, kBiquad1, kBiquad2};
          callKernel(&TALVO_fltbiqli, 5, reinterpret_cast<f64*>(&together), c[0].data(), nullptr, 1000.0);
          for (CTALVOBiquadState& s : alone)
            callKernel(&TALVO_fltbiqi, 5, reinterpret_cast<f64*>(&s), c[0].data(), nullptr, 1000.0);
          std::vector<std::vector<f64>> in;
          for (u32 j = 0; j < lanes; ++j)
            in.push_back(noise(9 + 4 + kMaxLength + kTail, n * 7 + offset + 1000 * j, 1));
          u32 at = 0;
          // Samples are interleaved: lane j of frame i lies at i * lanes + j. The count is in
          // frames but the shift in doubles, so a shift of 1 puts the first frame off its natural
          // alignment.
          auto run = [&](u32 count, u32 shift) {
            std::vector<f64> src(count * lanes + kOffsets);
            for (u32 i = 0; i < count; ++i)
              for (u32 j = 0; j < lanes; ++j)
                src[shift + i * lanes + j] = in[j][at + i];
            std::vector<f64> dst(count * lanes + kOffsets, -7.0);
            callKernel(form.process, count, dst.data() + shift, reinterpret_cast<f64*>(&together), src.data() + shift,
                       0.0);
            EXPECT_EQ(dst[shift + count * lanes], -7.0) << "nothing written past the block";
            for (u32 j = 0; j < lanes; ++j) {
              std::vector<f64> one(count + 1, -7.0);
              callKernel(form.single, count, one.data(), reinterpret_cast<f64*>(&alone[j]),
                         in[j].data() + at, 0.0);
              for (u32 i = 0; i < count; ++i)
                ASSERT_EQ(dst[shift + i * lanes + j], one[i]) << "lane " << j << " sample " << at + i;
            }
            at += count;
          };
          // Both sides get the update at the same sample; otherwise their glides would run out of
          // step and exact equality would fail.
          auto update = [&](Coeffs& to) {
            callKernel(&TALVO_fltbiqlu, 5, reinterpret_cast<f64*>(&together), to.data(), nullptr, 1000.0);
            for (CTALVOBiquadState& s : alone)
              callKernel(&TALVO_fltbiqu, 5, reinterpret_cast<f64*>(&s), to.data(), nullptr, 1000.0);
          };
          run(9, 0);
          if (updates >= 1)
            update(c[1]);
          run(4, 1);
          if (updates >= 2)
            update(c[2]);
          run(n, offset);
          run(kTail, 3);
        }
      }
    }
  }
}

// A chain of sections on two channels in one loop against the one-channel
// kernels run section after section on each channel alone: chains of one to
// eight sections with every numerator, twins and mixed forms, every length
// at every start offset, into separate buffers and in place, the memories
// carried from block to block, run by talvoBiquadChainPair and by the routine
// talvoBiquadPairRunOf picks for the chain. The arithmetic is the same, so
// the outputs are equal, not just close.
TEST(TALVOFilterKernels, BiquadChainPairMatchesTheOneChannelKernelsSectionAfterSection) {
  using N = CTALVOBiquadNumerator;
  const struct {
    N numerator;
    TALVOKernel single;
  } kinds[] = {{N::kCommon, &TALVO_fltbiqcommon}, {N::kLowPass, &TALVO_fltbiqlp}, {N::kHighPass, &TALVO_fltbiqhp},
               {N::kBandPass, &TALVO_fltbiqbp},   {N::kNotch, &TALVO_fltbiqnotch}};
  // Each number is an index into kinds: {0, 1, 1} is a common section followed by two low-pass
  // ones.
  const std::vector<std::vector<u32>> chains = {{0}, {1}, {2}, {3}, {4}, {1, 1}, {2, 2}, {0, 0},
                                                {3, 3}, {1, 2}, {0, 1, 1}, {2, 2, 0}, {1, 1, 2, 2},
                                                {0, 1, 2, 3, 4}, {1, 1, 2, 2, 0, 0, 3, 4}};
  const Coeffs* coeffs[] = {&kBiquad0, &kBiquad1, &kBiquad2};
  for (const std::vector<u32>& chain : chains)
    for (int way = 0; way < 4; ++way)
      for (u32 n = 0; n <= kMaxLength; ++n)
        for (u32 offset = 0; offset < kOffsets; ++offset) {
          // Bit 0 of way chooses the picked routine, bit 1 in-place buffers, so the four ways
          // cover each combination.
          const bool picked = (way & 1) != 0, inPlace = (way & 2) != 0;
          SCOPED_TRACE(::testing::Message() << "chain of " << chain.size() << " from " << chain[0] << " picked " << picked << " in place "
                                            << inPlace << " n " << n << " offset " << offset);
          const u32 count = static_cast<u32>(chain.size());
          std::vector<CTALVOBiquadPairSection> sections(count);
          // Two states per section, one for each channel: section s of channel c2 is at 2 * s +
          // c2.
          std::vector<CTALVOBiquadState> alone(2 * count);
          for (u32 s = 0; s < count; ++s) {
            Coeffs c = *coeffs[s % 3];
            for (u32 c2 = 0; c2 < 2; ++c2)
              callKernel(&TALVO_fltbiqi, 5, reinterpret_cast<f64*>(&alone[2 * s + c2]), c.data(), nullptr, 1000.0);
            // Taken from a state the set-up kernel has filled, not from the raw set, so the pair
            // gets the coefficients in the form the kernels store them.
            talvoSetBiquadPairCoefficients(sections[s], alone[2 * s].coeffs);
            sections[s].numerator = kinds[chain[s]].numerator;
            sections[s].w1[0] = sections[s].w1[1] = sections[s].w2[0] = sections[s].w2[1] = 0.0;
          }
          const std::vector<f64> in[2] = {noise(kMaxLength + kTail + 20, n * 7 + offset, 1),
                                          noise(kMaxLength + kTail + 20, n * 7 + offset + 1000, 1)};
          u32 at = 0;
          auto run = [&](u32 length, u32 shift) {
            std::vector<f64> a(length + kOffsets + 1, -7.0), b(length + kOffsets + 1, -7.0);
            std::vector<f64> srcA(length + kOffsets), srcB(length + kOffsets);
            for (u32 i = 0; i < length; ++i) {
              srcA[shift + i] = in[0][at + i];
              srcB[shift + i] = in[1][at + i];
              if (inPlace) {
                a[shift + i] = in[0][at + i];
                b[shift + i] = in[1][at + i];
              }
            }
            const f64* fromA = inPlace ? a.data() + shift : srcA.data() + shift;
            const f64* fromB = inPlace ? b.data() + shift : srcB.data() + shift;
            if (picked) {
              // The routine is called without a section count, so it may only be run on a chain
              // like the one it was picked for.
              const CTALVOBiquadPairRun routine = talvoBiquadPairRunOf(sections.data(), count);
              ASSERT_NE(routine, nullptr);
              routine(sections.data(), fromA, fromB, a.data() + shift, b.data() + shift, length);
            } else {
              talvoBiquadChainPair(sections.data(), count, fromA, fromB, a.data() + shift, b.data() + shift, length);
            }
            EXPECT_EQ(a[shift + length], -7.0) << "nothing written past the block";
            EXPECT_EQ(b[shift + length], -7.0) << "nothing written past the block";
            for (u32 c2 = 0; c2 < 2; ++c2) {
              // One buffer goes through all sections in place, so each section's output is the
              // next one's input.
              std::vector<f64> one(in[c2].begin() + at, in[c2].begin() + at + length);
              for (u32 s = 0; s < count; ++s)
                callKernel(kinds[chain[s]].single, length, one.data(), reinterpret_cast<f64*>(&alone[2 * s + c2]),
                           one.data(), 0.0);
              const std::vector<f64>& got = c2 == 0 ? a : b;
              for (u32 i = 0; i < length; ++i)
                ASSERT_EQ(got[shift + i], one[i]) << "channel " << c2 << " sample " << at + i;
            }
            at += length;
          };
          run(9, 1);
          run(n, offset);
          run(kTail, 3);
        }
  // One section more than the limit, so the count passed below matches a real array. An empty
  // chain and one beyond the limit have no routine.
  CTALVOBiquadPairSection beyond[kTALVOBiquadPairRunLimit + 1] = {};
  EXPECT_EQ(talvoBiquadPairRunOf(beyond, 0), nullptr);
  EXPECT_EQ(talvoBiquadPairRunOf(beyond, kTALVOBiquadPairRunLimit + 1), nullptr);
}

} // namespace
} // namespace kel
