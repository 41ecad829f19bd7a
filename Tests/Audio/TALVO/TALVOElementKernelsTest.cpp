// The element operations held against plain per-element forms at every length
// from 0 to 67 and every start offset of four doubles.

#include "Audio/TALVO/TALVOElementKernels.h"

#include "TALVOTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace kel {
namespace {

using talvotest::kMaxLength;
using talvotest::kOffsets;
using talvotest::kRoom;

// The element's result from out (before), a..d at the element, a[0], c[0], c[1] and v.
struct CElems {
  // The tests fill these by position in a braced list, and since every field is an f64, swapping
  // two of them would still compile and feed the references wrong values. out is the destination's
  // value from before the call; a0, c0 and c1 are the same for every element of a run.
  f64 out, a, b, c, d, a0, c0, c1, v;
};
using Reference = f64 (*)(const CElems&);

struct COp {
  const char* name;
  TALVOKernel kernel;
  // A plain function pointer, so the lambdas in the table must capture nothing; whatever a
  // reference needs has to arrive through CElems.
  Reference reference;
};

// Results are compared exactly, not within a tolerance, so each expression's order of operations
// counts: (a - b) * v + b may differ in the last bit from a * v + b * (1 - v). The names are also
// keys, by which the second test finds its references.
const COp kOps[] = {
    {"copy", &TALVO_copy, [](const CElems& e) { return e.a; }},
    {"addconst", &TALVO_addconst, [](const CElems& e) { return e.a + e.v; }},
    {"addfirst", &TALVO_addfirst, [](const CElems& e) { return e.out + e.a0; }},
    {"sum2", &TALVO_sum2, [](const CElems& e) { return e.a + e.b; }},
    {"sum3", &TALVO_sum3, [](const CElems& e) { return e.a + e.b + e.c; }},
    {"sum4", &TALVO_sum4, [](const CElems& e) { return e.a + e.b + e.c + e.d; }},
    {"acc", &TALVO_acc, [](const CElems& e) { return e.out + e.a; }},
    {"scaleadd", &TALVO_scaleadd, [](const CElems& e) { return e.a * e.v + e.b; }},
    {"scaleacc", &TALVO_scaleacc, [](const CElems& e) { return e.out + e.a * e.v; }},
    {"diff", &TALVO_diff, [](const CElems& e) { return e.a - e.b; }},
    {"max2", &TALVO_max2, [](const CElems& e) { return std::max(e.a, e.b); }},
    {"max3", &TALVO_max3,
     [](const CElems& e) {
       // The braces select the initializer-list overload; with three bare arguments std::max would
       // take the third as a comparator.
       return std::max({e.a, e.b, e.c});
     }},
    {"max4", &TALVO_max4,
     [](const CElems& e) {
       return std::max({e.a, e.b, e.c, e.d});
     }},
    {"runmax", &TALVO_runmax, [](const CElems& e) { return std::max(e.out, e.a); }},
    {"min2", &TALVO_min2, [](const CElems& e) { return std::min(e.a, e.b); }},
    {"min3", &TALVO_min3,
     [](const CElems& e) {
       return std::min({e.a, e.b, e.c});
     }},
    {"min4", &TALVO_min4,
     [](const CElems& e) {
       return std::min({e.a, e.b, e.c, e.d});
     }},
    {"constmix", &TALVO_constmix, [](const CElems& e) { return (e.a - e.b) * e.v + e.b; }},
    {"weightpair", &TALVO_weightpair, [](const CElems& e) { return e.a * e.c0 + e.b * e.c1; }},
    {"sigmix", &TALVO_sigmix, [](const CElems& e) { return (e.a - e.b) * e.c + e.b; }},
    {"scalesigmix", &TALVO_scalesigmix, [](const CElems& e) { return ((e.a - e.b) * e.c + e.b) * e.v; }},
    {"scalesum2", &TALVO_scalesum2, [](const CElems& e) { return (e.a + e.b) * e.v; }},
    {"scalesum3", &TALVO_scalesum3, [](const CElems& e) { return (e.a + e.b + e.c) * e.v; }},
    {"scale", &TALVO_scale, [](const CElems& e) { return e.a * e.v; }},
    {"scaleinplace", &TALVO_scaleinplace, [](const CElems& e) { return e.out * e.v; }},
    {"mul", &TALVO_mul, [](const CElems& e) { return e.a * e.b; }},
    {"mulinplace", &TALVO_mulinplace, [](const CElems& e) { return e.out * e.a; }},
    {"mac", &TALVO_mac, [](const CElems& e) { return e.out + e.a * e.b; }},
    {"div", &TALVO_div, [](const CElems& e) { return e.a / e.b; }},
    {"abs", &TALVO_abs, [](const CElems& e) { return e.a < 0 ? -e.a : e.a; }},
    {"sqrt", &TALVO_sqrt, [](const CElems& e) { return std::sqrt(e.a); }},
    {"clear", &TALVO_clear, [](const CElems&) { return 0.0; }},
    {"fill", &TALVO_fill, [](const CElems& e) { return e.v; }},
    {"fillfirst", &TALVO_fillfirst, [](const CElems& e) { return e.a0; }},
    {"clamp", &TALVO_clamp,
     [](const CElems& e) { return std::isnan(e.a) ? e.v : std::min(std::max(e.a, -e.v), e.v); }},
};

// Depends on i and arg alone, so runs repeat exactly. Argument 2 stays within 0.5 to 1.5 and the
// others within -2 to 2: at i = 0, argument 1 gives 2 * sin(0.9), about 1.57, and argument 2 gives
// 1 + 0.5 * sin(1.8), about 1.49.
f64 operandSample(u32 i, u32 arg) {
  // Distinct, sign-changing, never zero where it divides (argument 2); a
  // negative a gives a NaN square root on both sides.
  return std::sin(1.7 * i + 0.9 * arg) * (arg == 2 ? 0.5 : 2.0) + (arg == 2 ? 1.0 : 0.0);
}

// Two NaNs count as equal, which == alone would deny. Zeros of opposite sign also pass, so this is
// looser than a comparison of bits.
bool same(f64 x, f64 y) {
  return (std::isnan(x) && std::isnan(y)) || x == y;
}

TEST(TALVOElementKernels, EveryOperationMatchesItsPlainFormAtEveryLengthAndOffset) {
  // Lies inside the -2 to 2 range of a, so clamp meets values it must limit as well as values it
  // must pass through.
  const f64 v = 0.75;
  for (const COp& op : kOps) {
    for (u32 n = 0; n <= kMaxLength; ++n) {
      for (u32 offset = 0; offset < kOffsets; ++offset) {
        // Built afresh for every run, because the accumulating and in-place operations change
        // their destination.
        std::vector<f64> bufs[5];
        for (u32 arg = 0; arg < 5; ++arg) {
          bufs[arg].assign(kRoom, -3.0);
          // Filled to the end of the room rather than to n, so the places past n hold varied
          // values too. Adding n to the index gives each length other data: with n = 3, element 0
          // takes sample 3.
          for (u32 i = 0; i < kRoom - offset; ++i)
            bufs[arg][offset + i] = operandSample(i + n, arg);
        }
        // Taken before the call: operations such as acc read the old destination, and elements
        // from n on must still hold it afterwards.
        const std::vector<f64> before = bufs[0];
        CTALVOKernelContext call;
        call.count = n;
        for (u32 arg = 0; arg < 5; ++arg)
          call.args[arg] = bufs[arg].data() + offset;
        op.kernel(&call, v);
        const f64* a = call.args[1];
        const f64* c = call.args[3];
        // Runs past n on purpose. With n = 5, elements 0 to 4 are held against the reference and
        // all later ones against their old value; with n = 0 nothing may change.
        for (u32 i = 0; i < kRoom - offset; ++i) {
          const f64 got = bufs[0][offset + i];
          const f64 old = before[offset + i];
          const f64 want =
              i < n ? op.reference({old, a[i], call.args[2][i], c[i], call.args[4][i], a[0], c[0], c[1], v})
                    : old;
          ASSERT_TRUE(same(got, want)) << op.name << " n " << n << " offset " << offset << " element " << i
                                       << ": " << got << " vs " << want;
        }
      }
    }
  }
}

// The plain routines modules call, out of place and in place (the
// destination its first source), against the per-element forms above: at
// lengths that end on either side of a two-element step, and from a start
// that is not on a 16-byte boundary as well.
TEST(TALVOElementKernels, PlainRoutinesMatchTheirOperationsOutOfPlaceAndInPlace) {
  const f64 value = 0.75;
  using PlainRun = void (*)(f64* out, const f64* a, const f64* b, f64 v, u32 n);
  // Each lambda adapts a routine to the one PlainRun signature and drops the operands that routine
  // doesn't take.
  const struct {
    const char* name;
    PlainRun run;
  } routines[] = {
      {"scale", [](f64* o, const f64* a, const f64*, f64 v, u32 n) { TALVO_scaleBuffer(o, a, v, n); }},
      {"mul", [](f64* o, const f64* a, const f64* b, f64, u32 n) { TALVO_mulBuffers(o, a, b, n); }},
      {"div", [](f64* o, const f64* a, const f64* b, f64, u32 n) { TALVO_divBuffers(o, a, b, n); }},
      {"constmix", [](f64* o, const f64* a, const f64* b, f64 v, u32 n) { TALVO_constmixBuffers(o, a, b, v, n); }},
      {"sqrt", [](f64* o, const f64* a, const f64*, f64, u32 n) { TALVO_sqrtBuffer(o, a, n); }},
      {"clamp", [](f64* o, const f64* a, const f64*, f64 v, u32 n) { TALVO_clampBuffer(o, a, v, n); }},
  };
  for (const auto& routine : routines) {
    // Looks the reference up by name in kOps, so a routine listed here needs an entry of the same
    // name there.
    const COp* op = nullptr;
    for (const COp& candidate : kOps)
      if (std::string(candidate.name) == routine.name)
        op = &candidate;
    // Must be a fatal assertion, since op is dereferenced below.
    ASSERT_NE(op, nullptr) << routine.name;
    for (u32 n : {0u, 1u, 2u, 3u, 8u, 64u, 67u})
      for (u32 offset : {0u, 1u})
        for (bool inPlace : {false, true}) {
          // One place more than offset + n, left at -3.0 as a guard. With offset 1 and n = 3 there
          // are five places: 1 to 3 hold data and 4 is the guard.
          std::vector<f64> a(offset + n + 1, -3.0), b(offset + n + 1, -3.0), out(offset + n + 1, -3.0);
          for (u32 i = 0; i < n; ++i)
            a[offset + i] = operandSample(i, 1), b[offset + i] = operandSample(i, 2);
          // In place, the routine overwrites a, so the expected values have to come from this
          // copy.
          const std::vector<f64> source = a;
          f64* dst = (inPlace ? a.data() : out.data()) + offset;
          const f64* first = source.data() + offset;
          const f64* second = b.data() + offset;
          routine.run(dst, a.data() + offset, second, value, n);
          // The bound includes n, which is the guard: it must still read -3.0 whether the
          // destination is out or a. At n = 0 it is the only place checked.
          for (u32 i = 0; i <= n; ++i) {
            // The zeros stand for out, c, d, c0 and c1, which none of the six references used here
            // reads; adding a routine that needs one of them means passing its real value.
            const f64 want =
                i < n ? op->reference({0.0, first[i], second[i], 0.0, 0.0, first[0], 0.0, 0.0, value}) : -3.0;
            ASSERT_TRUE(same(dst[i], want))
                << routine.name << " n " << n << " offset " << offset << " in place " << inPlace << " at " << i;
          }
        }
  }
}

TEST(TALVOElementKernels, ClampLimitsToPlusOrMinusTheValue) {
  const f64 nan = std::numeric_limits<f64>::quiet_NaN();
  // Covers values beyond either limit, values inside, and values exactly on a limit, which stay as
  // they are. The NaN is expected to become the upper limit, 1.0, a case the sine samples of the
  // first test never produce.
  std::vector<f64> in = {2.0, nan, -2.0, 0.5, -0.5, 1.0, -1.0}, out(in.size());
  const f64 expected[] = {1.0, 1.0, -1.0, 0.5, -0.5, 1.0, -1.0};
  CTALVOKernelContext call;
  call.count = static_cast<u32>(in.size());
  call.args[0] = out.data();
  call.args[1] = in.data();
  TALVO_clamp(&call, 1.0);
  for (std::size_t i = 0; i < in.size(); ++i)
    EXPECT_EQ(out[i], expected[i]) << i;
}

} // namespace
} // namespace kel
