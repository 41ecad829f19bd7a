/*
 * Sums the taps of an FIR filter directly at each grid frequency. evaluateFIRResponse fills one
 * CFIRJob on its stack, gives pooled CFIRThread workers a pointer to it and then runs runChunks
 * itself. Whichever thread is free claims the next chunk under the spin lock and writes only that
 * chunk's points.
 */
#include "UI/Meters/CFIRResponseJobs.h"

#include "Core/CLog.h"

#include <cmath>

namespace kel {

f64 CFIRJob::powerAt(const f64* taps, u32 tapCount, f64 omega) noexcept {
  if (tapCount == 0)
    return kMinPower;
  const f64 c1 = std::cos(omega);
  const f64 s1 = std::sin(omega);
  const f64 twoC = 2.0 * c1;
  // x(i + 1) = 2 cos(omega) x(i) - x(i - 1) for both cos(i omega) and
  // sin(i omega); two taps per step keep the dependency chain short.
  f64 cPrev = 1.0, sPrev = 0.0; // i = 0
  f64 cCur = c1, sCur = s1;     // i = 1
  f64 re = 0.0, im = 0.0;
  u32 i = 0;
  // An odd tap goes first so that the loop below has full pairs: with 3 taps, tap 0 is added here
  // and the loop reads taps 1 and 2 without running past the end.
  if ((tapCount & 1u) != 0) {
    re = taps[0];
    i = 1;
    // Shift so that (cPrev, cCur) hold indices i and i + 1.
    const f64 c2 = twoC * cCur - cPrev;
    const f64 s2 = twoC * sCur - sPrev;
    cPrev = cCur;
    sPrev = sCur;
    cCur = c2;
    sCur = s2;
  }
  for (; i < tapCount; i += 2) {
    re += taps[i] * cPrev + taps[i + 1] * cCur;
    im += taps[i] * sPrev + taps[i + 1] * sCur;
    const f64 c2 = twoC * cCur - cPrev;
    const f64 s2 = twoC * sCur - sPrev;
    const f64 c3 = twoC * c2 - cCur;
    const f64 s3 = twoC * s2 - sCur;
    cPrev = c2;
    sPrev = s2;
    cCur = c3;
    sCur = s3;
  }
  const f64 p = re * re + im * im;
  return p > kMinPower ? p : kMinPower;
}

void CFIRJob::runChunks() noexcept {
  for (;;) {
    while (!lock.tryLock()) {
    }
    if (nextChunk >= chunkCount) {
      lock.unlock();
      return;
    }
    const i32 c = nextChunk++;
    lock.unlock();
    const i64 m = pointCount;
    // Neighbouring ranges meet without gap or overlap: 100 points in 32 chunks give 0..3, 3..6 and
    // finally 96..100. With fewer points than chunks some ranges are empty.
    const i32 a = static_cast<i32>(m * c / chunkCount);
    const i32 b = static_cast<i32>(m * (c + 1) / chunkCount);
    if (a >= b)
      continue;
    f64 omega = omega0 * std::pow(ratio, a);
    for (i32 k = a; k < b; ++k, omega *= ratio) {
      const f64 p = powerAt(taps, tapCount, omega);
      const f64 db = std::log(p) * 4.3429448190325175;
      if (isFirst) {
        power[k] = p;
        response[k] = db;
      } else {
        power[k] *= p;
        response[k] += db;
      }
    }
  }
}

CError* CFIRThread::run() {
  job_->runChunks();
  return nullptr;
}

void evaluateFIRResponse(const f64* taps, u32 tapCount, f64* power, f64* response, i32 pointCount, bool isFirst,
                         f64 omega0, f64 ratio, i32 jobCount) {
  CFIRJob job;
  job.taps = taps;
  job.tapCount = tapCount;
  job.power = power;
  job.response = response;
  job.omega0 = omega0;
  job.ratio = ratio;
  job.pointCount = pointCount;
  job.isFirst = isFirst;
  if (jobCount < 0)
    jobCount = CWorkerThreadPool::getBatchJobCount();
  CWorkerThreadPool pool;
  for (i32 i = 0; i < jobCount; ++i) {
    auto* thread = new CFIRThread(&job);
    if (CError* error = pool.addJob(thread)) {
      delete thread;
      logAndDestroyError(KEL_TRACE(error));
      break;
    }
  }
  pool.startJobs();
  // The caller works too, so the points get done even without workers. The wait below has to come
  // before the return because the workers point at this stack job.
  job.runChunks();
  if (CError* error = pool.waitForJobs(true))
    logAndDestroyError(KEL_TRACE(error));
}

} // namespace kel
