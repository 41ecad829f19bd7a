#include "Audio/TALVO/TALVOProcessor.h"

namespace kel {

namespace {

bool detectAVX2() noexcept {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}

const bool gHaveAVX2 = detectAVX2();

} // namespace

bool talvoHaveAVX2() noexcept {
  return gHaveAVX2;
}

} // namespace kel
