// The real FFT layer against a direct DFT at every order in use, in the packed
// layout and unscaled, at aligned and unaligned addresses; the packed product
// and the complex multiply-accumulate (each of their forms) against
// std::complex; the free lists.

#include "Audio/TALVO/CRealFFT.h"
#include "Audio/TALVO/TALVOProcessor.h"
#include "Audio/TALVO/TALVOSpectrumKernels.h"
#include "Support/CScriptedMainLoop.h"
#include "Support/CRealtimeCounter.h"

#include "TALVOTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kel {
namespace {

using talvotest::noise;

// Bin k of the DFT of x, summed directly (long double keeps the reference exact enough).
std::complex<long double> dftBin(const std::vector<f64>& x, u32 k) {
  const long double n = static_cast<long double>(x.size());
  long double re = 0.0L;
  long double im = 0.0L;
  for (std::size_t t = 0; t < x.size(); ++t) {
    const long double phase = -2.0L * 3.14159265358979323846264338327950288L *
                              static_cast<long double>((static_cast<u64>(k) * t) % x.size()) / n;
    re += x[t] * std::cos(phase);
    im += x[t] * std::sin(phase);
  }
  return {re, im};
}

// The packed value of bin k (k = 0 and N/2 real).
std::complex<f64> packedBin(const f64* p, u32 n, u32 k) {
  if (k == 0)
    return {p[0], 0.0};
  if (k == n / 2)
    return {p[1], 0.0};
  return {p[2 * k], p[2 * k + 1]};
}

TEST(CRealFFTTest, TransformsMatchTheDirectDFTInThePackedLayoutAtEveryOrder) {
  // Offsets in doubles from a 64-byte boundary: aligned for any SIMD, 16-byte
  // aligned only (as pooled buffers are), and 8-byte aligned only.
  const std::size_t offsets[] = {0, 2, 1};
  for (i32 order = 0; order <= 16; ++order) {
    CRealFFT* fft = CRealFFT::acquire(order);
    ASSERT_NE(fft, nullptr) << order;
    const u32 n = fft->getSize();
    EXPECT_EQ(n, 1u << order);
    EXPECT_EQ(fft->getScale(), 1.0 / n);
    const std::vector<f64> x = noise(n, static_cast<u32>(order), 7);
    // Every bin up to 4096 points; beyond that a spread of bins.
    std::vector<u32> bins;
    for (u32 k = 0; k <= n / 2; k += n <= 1024 ? 1 : 997)
      bins.push_back(k);
    bins.push_back(n / 2);
    std::vector<std::complex<long double>> wants;
    for (const u32 k : bins)
      wants.push_back(dftBin(x, k));
    std::vector<f64> storage(n + 16);
    for (const std::size_t offset : offsets) {
      auto base = reinterpret_cast<std::uintptr_t>(storage.data());
      f64* data = reinterpret_cast<f64*>((base + 63) / 64 * 64) + offset;
      std::memcpy(data, x.data(), sizeof(f64) * n);
      fft->forward(data);
      const f64 tolerance = 1e-12 * n;
      for (std::size_t i = 0; i < bins.size(); ++i) {
        const u32 k = bins[i];
        const std::complex<long double> want = wants[i];
        const std::complex<f64> got = packedBin(data, n, k);
        ASSERT_NEAR(got.real(), static_cast<f64>(want.real()), tolerance)
            << "order " << order << " bin " << k;
        ASSERT_NEAR(got.imag(), static_cast<f64>(want.imag()), tolerance)
            << "order " << order << " bin " << k;
      }
      fft->inverse(data);
      for (u32 t = 0; t < n; ++t)
        ASSERT_NEAR(data[t], x[t] * n, tolerance) << "order " << order << " sample " << t;
    }
    CRealFFT::release(fft);
  }
}

TEST(CRealFFTTest, PackedProductAndSumsOfProductsMatchComplexArithmetic) {
  // Each routine in the form this processor takes and in every form it can run.
  using CSum = void (*)(f64*, const f64*, const f64*, u32, u32, bool) noexcept;
  using CKernel = void (*)(f64*, const f64*, const f64*, u32) noexcept;
  std::vector<CSum> forms = {complexSumOfProductsRoutine(), talvo::complexSumOfProductsBaseline};
  std::vector<CKernel> products = {spectrumProduct, talvo::spectrumProductBaseline};
  if (talvoHaveAVX2()) {
    forms.push_back(talvo::complexSumOfProductsAVX2);
    products.push_back(talvo::spectrumProductAVX2);
  }
  if (talvoHaveAVX512())
    forms.push_back(talvo::complexSumOfProductsAVX512);
  for (u32 count = 0; count <= 41; ++count) {
    for (u32 offset = 0; offset < 3; ++offset) {
      const u32 n = 2 * count;
      for (const u32 terms : {0u, 1u, 2u, 5u, 12u}) {
        const std::vector<f64> a = noise(terms * n + offset, count + terms, 7);
        const std::vector<f64> b = noise(terms * n + offset, count + terms + 100, 7);
        const std::vector<f64> start = noise(n + offset + 1, count + 200, 7);
        for (const bool add : {false, true}) {
          // The plain formula, operation for operation and term by term in
          // order: no form may round differently.
          std::vector<f64> want = start;
          for (u32 t = 0; t < terms; ++t) {
            for (u32 k = 0; k < count; ++k) {
              const u32 i = offset + 2 * k;
              const f64* at = a.data() + i + t * n;
              const f64* bt = b.data() + i + t * n;
              const f64 re = at[0] * bt[0] - at[1] * bt[1];
              const f64 im = at[0] * bt[1] + at[1] * bt[0];
              want[i] = t == 0 && !add ? re : want[i] + re;
              want[i + 1] = t == 0 && !add ? im : want[i + 1] + im;
            }
          }
          if (terms == 0 && !add)
            std::fill(want.begin() + offset, want.begin() + offset + n, 0.0);
          for (std::size_t f = 0; f < forms.size(); ++f) {
            std::vector<f64> got = start;
            forms[f](got.data() + offset, a.data() + offset, b.data() + offset, terms, count, add);
            // Nothing outside the values is touched.
            for (std::size_t i = 0; i < got.size(); ++i)
              ASSERT_EQ(got[i], want[i]) << f << " " << count << " " << terms << " " << add << " " << i;
          }
          if (terms == 1 && add) {
            // One term added: the complex product itself.
            for (u32 k = 0; k < count; ++k) {
              const u32 i = offset + 2 * k;
              const std::complex<f64> p =
                  std::complex<f64>(a[i], a[i + 1]) * std::complex<f64>(b[i], b[i + 1]);
              EXPECT_NEAR(want[i], start[i] + p.real(), 1e-15);
              EXPECT_NEAR(want[i + 1], start[i + 1] + p.imag(), 1e-15);
            }
          }
        }
      }
      const std::vector<f64> a = noise(n + offset, count, 7);
      const std::vector<f64> b = noise(n + offset, count + 100, 7);
      if (n < 2)
        continue;
      for (std::size_t f = 0; f < products.size(); ++f) {
        std::vector<f64> product(n + offset, 99.0);
        products[f](product.data() + offset, a.data() + offset, b.data() + offset, n);
        EXPECT_EQ(product[offset], a[offset] * b[offset]);
        EXPECT_EQ(product[offset + 1], a[offset + 1] * b[offset + 1]);
        for (u32 k = 1; k < count; ++k) {
          const u32 i = offset + 2 * k;
          const std::complex<f64> p = std::complex<f64>(a[i], a[i + 1]) * std::complex<f64>(b[i], b[i + 1]);
          EXPECT_NEAR(product[i], p.real(), 1e-15);
          EXPECT_NEAR(product[i + 1], p.imag(), 1e-15);
          EXPECT_EQ(product[i], a[i] * b[i] - a[i + 1] * b[i + 1]) << f << " " << count << " " << k;
          EXPECT_EQ(product[i + 1], a[i] * b[i + 1] + a[i + 1] * b[i]) << f << " " << count << " " << k;
        }
        // In place: the same values with the destination one of the sources.
        std::vector<f64> inPlace = a;
        products[f](inPlace.data() + offset, inPlace.data() + offset, b.data() + offset, n);
        for (u32 i = offset; i < offset + n; ++i)
          EXPECT_EQ(inPlace[i], product[i]) << f << " " << count << " " << i;
      }
    }
  }
}

TEST(CRealFFTTest, PackedProductOfTwoSpectraIsTheCircularConvolution) {
  const u32 n = 64;
  CRealFFT* fft = CRealFFT::acquire(6);
  ASSERT_NE(fft, nullptr);
  std::vector<f64> a = noise(n, 1, 7);
  std::vector<f64> b = noise(n, 2, 7);
  std::vector<f64> want(n, 0.0);
  for (u32 i = 0; i < n; ++i)
    for (u32 j = 0; j < n; ++j)
      want[(i + j) % n] += a[i] * b[j];
  fft->forward(a.data());
  fft->forward(b.data());
  spectrumProduct(a.data(), a.data(), b.data(), n);
  fft->inverse(a.data());
  for (u32 i = 0; i < n; ++i)
    EXPECT_NEAR(a[i] * fft->getScale(), want[i], 1e-12);
  CRealFFT::release(fft);
}

TEST(CRealFFTTest, ObjectsCycleThroughTheFreeListOfTheirOrder) {
  EXPECT_EQ(CRealFFT::acquire(-1), nullptr);
  EXPECT_EQ(CRealFFT::acquire(31), nullptr);
  CRealFFT* a = CRealFFT::acquire(9);
  CRealFFT* b = CRealFFT::acquire(9);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  const i32 free = CRealFFT::countFree(9);
  CRealFFT::release(a);
  EXPECT_EQ(CRealFFT::countFree(9), free + 1);
  EXPECT_EQ(CRealFFT::acquire(9), a);
  CRealFFT::release(b);
  CRealFFT::release(a);
  CRealFFT::release(nullptr);
}

// A thread that defers planning never plans: each acquire from an empty list
// counts a request and the main loop plans them all in one posted call; the
// next acquires find them without allocating or locking.
TEST(CRealFFTTest, ADeferringThreadGetsItsTransformsPlannedByTheMainLoop) {
  test::CScriptedMainLoop loop;
  CMainLoop::setMain(&loop);
  constexpr i32 kOrder = 17;
  std::vector<CRealFFT*> held;
  while (CRealFFT::countFree(kOrder) > 0)
    held.push_back(CRealFFT::acquire(kOrder));
  const u32 served = CRealFFT::getServeCount();
  test::CRealtimeCounts asked;
  test::CRealtimeCounts taken;
  CRealFFT* planned[2] = {};
  {
    CRealFFT::CDeferPlanning defer(true);
    test::CRealtimeCounter::start();
    EXPECT_EQ(CRealFFT::acquire(kOrder), nullptr);
    EXPECT_EQ(CRealFFT::acquire(kOrder), nullptr);
    asked = test::CRealtimeCounter::stop();
    EXPECT_EQ(CRealFFT::countRequested(), 2);
    EXPECT_EQ(CRealFFT::getServeCount(), served);
    EXPECT_EQ(loop.runPosted(), 1);
    EXPECT_EQ(CRealFFT::countRequested(), 0);
    EXPECT_EQ(CRealFFT::getServeCount(), served + 1);
    test::CRealtimeCounter::start();
    planned[0] = CRealFFT::acquire(kOrder);
    planned[1] = CRealFFT::acquire(kOrder);
    taken = test::CRealtimeCounter::stop();
  }
  for (const test::CRealtimeCounts& counts : {asked, taken}) {
    EXPECT_EQ(counts.allocations, 0u) << counts.firstCalls;
    EXPECT_EQ(counts.mutexLocks, 0u);
  }
  ASSERT_NE(planned[0], nullptr);
  ASSERT_NE(planned[1], nullptr);
  EXPECT_EQ(planned[0]->getSize(), 1u << kOrder);
  // Outside the scope an empty list plans in place.
  CRealFFT* inPlace = CRealFFT::acquire(kOrder);
  EXPECT_NE(inPlace, nullptr);
  held.push_back(inPlace);
  held.push_back(planned[0]);
  held.push_back(planned[1]);
  for (CRealFFT* fft : held)
    CRealFFT::release(fft);
  CMainLoop::setMain(nullptr);
}

} // namespace
} // namespace kel
