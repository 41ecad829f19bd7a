// CString against std::string: construction, comparison and appending at an
// inline length (8), a length only CString keeps inline (24) and long text (200).

#include "Core/CString.h"

#include <benchmark/benchmark.h>

#include <string>

namespace kel {
namespace {

std::string sampleText(int length, char last = 'z') {
  std::string text(static_cast<std::size_t>(length), 'a');
  for (int i = 0; i < length; ++i)
    text[static_cast<std::size_t>(i)] = static_cast<char>('a' + i % 26);
  if (length > 0)
    text.back() = last;
  return text;
}

template <class S>
void constructFromText(benchmark::State& state) {
  const std::string text = sampleText(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    S s(text.c_str());
    benchmark::DoNotOptimize(s);
  }
}

template <class S>
void copy(benchmark::State& state) {
  const S source(sampleText(static_cast<int>(state.range(0))).c_str());
  for (auto _ : state) {
    S s(source);
    benchmark::DoNotOptimize(s);
  }
}

bool less(const CString& a, const CString& b) { return CString::compare(a, b) < 0; }
bool less(const std::string& a, const std::string& b) { return a.compare(b) < 0; }

// Equal texts of one length: the map-lookup hit case.
template <class S>
void compareEqual(benchmark::State& state) {
  const S a(sampleText(static_cast<int>(state.range(0))).c_str());
  const S b(sampleText(static_cast<int>(state.range(0))).c_str());
  for (auto _ : state) {
    benchmark::DoNotOptimize(a == b);
    benchmark::DoNotOptimize(less(a, b));
  }
}

// Texts of the same length that differ in the last character.
template <class S>
void compareDiffering(benchmark::State& state) {
  const S a(sampleText(static_cast<int>(state.range(0)), 'y').c_str());
  const S b(sampleText(static_cast<int>(state.range(0)), 'z').c_str());
  for (auto _ : state) {
    benchmark::DoNotOptimize(a == b);
    benchmark::DoNotOptimize(less(a, b));
  }
}

void appendOne(CString& s, char c) { s.appendChar(c); }
void appendOne(std::string& s, char c) { s.push_back(c); }

// Builds a text character by character (message formatting, decoding).
template <class S>
void appendCharacters(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    S s;
    for (int i = 0; i < n; ++i)
      appendOne(s, static_cast<char>('a' + i % 26));
    benchmark::DoNotOptimize(s);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

// Joins pieces of 6 characters up to the given length.
template <class S>
void appendPieces(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const S piece("piece;");
  for (auto _ : state) {
    S s;
    for (int length = 0; length < n; length += 6)
      s.append(piece);
    benchmark::DoNotOptimize(s);
  }
}

#define KEL_STRING_BENCH(fn)                                                                                           \
  BENCHMARK_TEMPLATE(fn, CString)->Arg(8)->Arg(24)->Arg(200);                                                        \
  BENCHMARK_TEMPLATE(fn, std::string)->Arg(8)->Arg(24)->Arg(200)

KEL_STRING_BENCH(constructFromText);
KEL_STRING_BENCH(copy);
KEL_STRING_BENCH(compareEqual);
KEL_STRING_BENCH(compareDiffering);
KEL_STRING_BENCH(appendCharacters);
KEL_STRING_BENCH(appendPieces);

} // namespace
} // namespace kel
