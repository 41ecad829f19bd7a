#include "Audio/TALVO/TALVOProcessor.h"

namespace kel {

namespace {

bool detectAVX2() noexcept {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}

const bool gHaveAVX2 = detectAVX2();

bool detectFMA() noexcept {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("fma") != 0;
}

const bool gHaveFMA = detectFMA();

} // namespace

bool talvoHaveAVX2() noexcept {
  return gHaveAVX2;
}

bool talvoHaveFMA() noexcept {
  return gHaveFMA;
}

} // namespace kel
