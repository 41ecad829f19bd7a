/*
 * Computes the derived values of the six filter kinds from the source records of one run. The
 * compressor and ratio kinds answer for one element at a time through out and leave the sending to
 * the base process. The other four take over the run, read what they need from the sources and
 * hand the result to sendResized with the change and context they received. No kind keeps a value
 * from one run to the next; results are worked out afresh.
 */
#include "Audio/Params/CAudioParamFilterKinds.h"

#include "Audio/Params/CAudioParamStorage.h"
#include "Audio/Converters/CAudioParamConverter.h"

#include <cmath>
#include <numbers>

namespace kel {

namespace {

i32 R(f64 value) noexcept {
  return CAudioParamConverter::roundToInt32(value);
}

// Element count of group of a record's storage; 0 without values or group.
i32 elementCountOf(const CAudioParamFilterRecord& record, i32 group) noexcept {
  const CAudioParamStorage* values = record.values;
  if (values == nullptr || !values->hasLayout() || group < 0 || group >= values->getGroupCount())
    return 0;
  return values->getElementCount(group);
}

} // namespace

//==== AComp

i32 CAudioParamFilterAComp::computeElement(const CAudioParamFilterRecord* sources, i32 srcCount, i32 group,
                                           i32 element, f64* out) {
  // With only five sources the switch is skipped and the compressor counts as on; a sixth source
  // below 0.5 yields unity gain.
  if (srcCount >= 6 && value(sources[5], group, element, 1.0) < 0.5) {
    out[0] = 1.0;
    return 1;
  }
  const f64 threshold = value(sources[0], group, element, 0.0);
  const f64 ratio = value(sources[1], group, element, 1.0);
  const f64 knee = value(sources[2], group, element, 6.0);
  const f64 attack = value(sources[3], group, element, 0.005);
  const f64 release = value(sources[4], group, element, 0.15);

  // The compression slope: an expanding ratio 1:x is measured as x:1 and the
  // gain inverted at the end.
  const f64 slope = ratio > 1.0 ? 1.0 / ratio : ratio;
  // c is the slope minus 1, the dB of reduction per dB above threshold: ratio 4 gives slope 0.25
  // and c = -0.75. Near slope 1 it stops at -0.0001, which keeps theta below pi/2, where the
  // tangent below would blow up; slopes up to 0.002 count as a limiter with c = -1.
  f64 c = -1.0;
  if (slope > 0.9999)
    c = -(1.0 - 0.9999);
  else if (slope > 0.002)
    c = -(1.0 - slope);

  // Soft knee as a circle arc between the flat line and the slope.
  const f64 h = knee * -0.5;
  // The arc meets both lines without a step. With knee 6 and c = -1, h is -3, t about -7.24 and b
  // about 2.12; the arc formula then gives 0 at x = h and -2.12 at x = b, the same as x * c.
  const f64 theta = (std::numbers::pi - std::atan(-c)) * 0.5;
  const f64 t = std::tan(theta) * h;
  const f64 b = h - std::sin(2.0 * theta) * t;

  // 20 log10 of 0.05, 0.25, 0.75 and 0.95: the levels the gain is averaged over.
  static constexpr f64 kLevels[4] = {-26.020599913279625, -12.041199826559248, -2.498774732165999,
                                     -0.44552789422304506};
  f64 gains[4] = {};
  for (int i = 0; i < 4; ++i) {
    const f64 x = kLevels[i] - threshold;
    f64 reduction = 0.0;
    if (h >= x)
      reduction = 0.0;
    else if (x >= b)
      reduction = x * c;
    else
      reduction = std::sqrt(t * t - (x - h) * (x - h)) + t;
    gains[i] = std::exp(reduction * 0.11512925464970228); // ln(10) / 20
  }
  // Mean of the squared gains, so makeUp is the inverse of their RMS value.
  const f64 power = ((gains[0] * gains[0] + gains[1] * gains[1]) + gains[2] * gains[2] + gains[3] * gains[3]) * 0.25;
  const f64 makeUp = 1.0 / std::sqrt(power);
  // Slow attacks let transients through, so they need less make-up gain.
  const f64 weight = (1.0 - std::sqrt(std::fmin(1.0, attack / 0.05))) * (attack > release ? release / attack : 1.0);
  // Blends make-up gain with unity. Attack 0.005 and release 0.15 give a weight of about 0.68; an
  // attack of 0.05 or more gives weight 0 and a result of 1.
  f64 result = makeUp * weight + (1.0 - weight);
  if (ratio > 1.0)
    result = 1.0 / result;
  out[0] = result;
  return 1;
}

//==== Ratio

i32 CAudioParamFilterRatio::computeElement(const CAudioParamFilterRecord* sources, i32, i32 group, i32 element,
                                           f64* out) {
  const f64 v = value(sources[0], group, element, 1.0);
  // A source of 4 gives 0.25, 1, 0; exactly 1 is not expanding and gives 1, 0, 1.
  out[0] = v > 1.0 ? 1.0 / v : v;
  out[1] = v > 1.0 ? 1.0 : 0.0;
  out[2] = 1.0 - out[1];
  return 3;
}

//==== FreqSort

void CAudioParamFilterFreqSort::process(CAudioParamFilterRecord* sources, i32, CAudioParamFilterRecord* destinations,
                                        i32 dstCount, const CAudioParamChange& change,
                                        const CAudioParamChangeContext& context) {
  // A layout record is computed from group 0, yet change.group itself is passed on when sending.
  const i32 group = computedGroup(change);
  i32 n = R(value(sources[1], group, 0, 0.0));
  // A negative count sends nothing, so the destinations keep their values; a count of 0 goes on
  // and reports one band.
  if (n < 0)
    return;
  n = n < kMaxSortedCount ? n : kMaxSortedCount;
  CSmallArray<f64> sorted;
  for (i32 e = 0; e < n; ++e) {
    const f64 f = value(sources[0], group, e, 1000.0);
    // Insertion sort: each frequency goes before the first entry that is not smaller, so 800, 200,
    // 500 ends as 200, 500, 800.
    i32 at = 0;
    while (at < sorted.count() && sorted[at] < f)
      ++at;
    sorted.insertAt(at, f);
  }
  sendResized(destinations[0], change.group, change, sorted.data(), n, context);
  if (dstCount >= 2) {
    const f64 bands = static_cast<f64>(n) + 1.0;
    sendResized(destinations[1], change.group, change, &bands, 1, context);
  }
}

//==== BypassMS

void CAudioParamFilterBypassMS::process(CAudioParamFilterRecord* sources, i32, CAudioParamFilterRecord* destinations,
                                        i32, const CAudioParamChange& change,
                                        const CAudioParamChangeContext& context) {
  const i32 group = computedGroup(change);
  const i32 n = elementCountOf(sources[0], group);
  // The pairs in use, each once; a pair met again means two elements share it.
  CSmallArray<i32> pairs;
  bool shared = false;
  for (i32 e = 0; e < n && !shared; ++e) {
    // Values that round to 0 or less are never compared, so several elements may hold them: 1, 0,
    // 2, 0 gives 1, while 1, 2, 1 gives 0.
    const i32 k = R(value(sources[0], group, e, 0.0));
    if (k <= 0)
      continue;
    for (i32 i = 0; i < pairs.count() && !shared; ++i)
      shared = pairs[i] == k;
    pairs.add(k);
  }
  const f64 out = shared ? 0.0 : 1.0;
  sendResized(destinations[0], change.group, change, &out, 1, context);
}

//==== BypassOS

void CAudioParamFilterBypassOS::process(CAudioParamFilterRecord* sources, i32, CAudioParamFilterRecord* destinations,
                                        i32, const CAudioParamChange& change,
                                        const CAudioParamChangeContext& context) {
  // Only group 0 is read below, so a change to a later group cannot alter the result.
  if (change.group > 0 && change.group != CAudioParamChange::kLayoutGroup)
    return;
  const i32 mode = R(value(sources[0], 0, 0, 1.0));
  const i32 hostMode = R(value(sources[1], 0, 0, 0.0));
  // The result is 1 for mode 1 with a host mode of 0 or more, and for mode 0 with host mode 0;
  // other pairs give 0.
  f64 out = 0.0;
  if (mode != 0 && hostMode >= 0 && mode == 1)
    out = 1.0;
  else if ((mode == 0 || hostMode < 0) && hostMode == 0)
    out = 1.0;
  sendResized(destinations[0], change.group, change, &out, 1, context);
}

//==== BypassGroupSolo

void CAudioParamFilterBypassGroupSolo::process(CAudioParamFilterRecord* sources, i32,
                                               CAudioParamFilterRecord* destinations, i32,
                                               const CAudioParamChange& change,
                                               const CAudioParamChangeContext& context) {
  f64 out = 1.0;
  const CAudioParamStorage* values = sources[0].values;
  // Scans every group rather than just the changed one, because switching one solo off must not
  // hide another that is still on.
  for (i32 g = 0; g < values->getGroupCount(); ++g) {
    if (values->getElementCount(g) < 1)
      continue;
    const f64* groupValues = values->getGroupValues(g);
    if (groupValues != nullptr && groupValues[0] >= 0.5) {
      out = 0.0;
      break;
    }
  }
  // The result covers all groups, so it goes to group 0 whichever group changed.
  sendResized(destinations[0], 0, change, &out, 1, context);
}

} // namespace kel
