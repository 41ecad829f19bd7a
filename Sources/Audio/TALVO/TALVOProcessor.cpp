/*
 * Queries the CPU's vector extensions during static initialisation and keeps each answer in a
 * constant that its accessor returns.
 */
#include "Audio/TALVO/TALVOProcessor.h"

namespace kel {

namespace {

bool detectAVX2() noexcept {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}

// Reads as false until this initialiser has run, so earlier static initialisers elsewhere would
// get false.
const bool gHaveAVX2 = detectAVX2();

bool detectFMA() noexcept {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("fma") != 0;
}

const bool gHaveFMA = detectFMA();

bool detectAVX512() noexcept {
  __builtin_cpu_init();
  // Building on detectFMA makes a true answer here imply AVX2 and FMA too.
  return detectFMA() && __builtin_cpu_supports("avx512f") != 0;
}

const bool gHaveAVX512 = detectAVX512();

} // namespace

bool talvoHaveAVX2() noexcept {
  return gHaveAVX2;
}

bool talvoHaveFMA() noexcept {
  return gHaveFMA;
}

bool talvoHaveAVX512() noexcept {
  return gHaveAVX512;
}

} // namespace kel
