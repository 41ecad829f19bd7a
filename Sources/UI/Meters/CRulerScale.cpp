#include "UI/Meters/CRulerScale.h"

#include "Core/NumberText.h"
#include "Core/System/CSystem.h"
#include "UI/Binding/CParamBridge.h"
#include "UI/Binding/CUIParam.h"
#include "UI/Meters/CLevelMeterBase.h"
#include "UI/Support/FloatTolerance.h"
#include "UI/Text/CValueList.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <string>

namespace kel {

namespace {

bool matches(const CString& text, const char* pattern) {
  const auto* p = reinterpret_cast<const u8*>(pattern);
  return text.isWide() ? wildcardMatchWideNarrow(text, p, 0) : wildcardMatchNarrowNarrow(text, p, 0);
}

} // namespace

CString formatRulerValue(bool isLog, const CString& format, const CValueList* list, f64 v, f64 lo, f64 hi) {
  if (list != nullptr) {
    const CStringList& items = list->getValues();
    const f64 span = hi - lo;
    f64 f = span != 0.0 ? (v - lo) / span : 0.0;
    f = std::clamp(f, 0.0, 1.0);
    const f64 index = std::round(static_cast<f64>(items.count() - 1) * f);
    if (!(index >= 0.0) || index >= static_cast<f64>(items.count()))
      return CString();
    return items[static_cast<i32>(index)];
  }
  bool kilo = false;
  if (isLog && v > 999.9) {
    v *= 0.001;
    kilo = true;
  }
  if (format.isEmpty())
    return kilo ? CString("k") : CString();
  const std::string f = format.toStdString();
  const char* used = CLevelMeterBase::isLevelFormat(format) ? f.c_str() : "%0.1f";
  char buffer[64];
  const int n = std::snprintf(buffer, sizeof buffer, used, v);
  std::string text = n < 0 ? std::string() : std::string(buffer);
  // A negative value that prints as zero reads as zero.
  if (text.size() > 1 && text[0] == '-' && text.find_first_not_of(".0", 1) == std::string::npos)
    text.erase(0, 1);
  if (kilo)
    text += 'k';
  return CString::fromUTF8(text);
}

f64 CRulerScale::normalized(f64 value, bool withPower) const {
  f64 t = 0.0;
  if (isLog) {
    if (minValue > 0.0 && maxValue > 0.0 && value > 0.0) {
      const f64 d = std::log(maxValue / minValue);
      t = d != 0.0 ? std::log(value / minValue) / d : 0.0;
    }
  } else {
    const f64 span = maxValue - minValue;
    t = span != 0.0 ? (value - minValue) / span : 0.0;
  }
  if (withPower && std::fabs(power - 1.0) > std::fabs(power) * kEpsilon + kEpsilon)
    t = t < 0.0 ? 0.0 : std::pow(t, power);
  return t;
}

f64 CRulerScale::rel(f64 value) const {
  const f64 span = (coordEnd - coordStart) * (isWaveform ? 0.5 : 1.0);
  const f64 t = normalized(value, true);
  return coordEnd > coordStart ? span * (1.0 - t) : -span * t;
}

f64 CRulerScale::valueToCoord(bool isInverted, bool isAbsolute, f64 value) const {
  f64 t = normalized(value, true);
  if (isInverted)
    t = 1.0 - t;
  const f64 span = (coordEnd - coordStart) * (isWaveform ? 0.5 : 1.0);
  const f64 base = isAbsolute ? coordStart + std::min(0.0, span) : 0.0;
  return coordEnd > coordStart ? base + span * (1.0 - t) : base - span * t;
}

CString CRulerScale::formatLabel(f64 value) const {
  if (valueList == nullptr && scaleParam != nullptr) {
    const f64 plain = scaleParam->normalizedToPlain(0, normalized(value, false));
    return formatRulerValue(isLog, labelFormat, nullptr, plain, 0.0, 1.0);
  }
  return formatRulerValue(isLog, labelFormat, valueList, value, minValue, maxValue);
}

void CRulerScale::computeTicks(bool isVertical) {
  hairlines.clear();
  labels.clear();
  labelValues.clear();
  coordSpan = coordEnd - coordStart;
  coordOrigin = coordSpan > 0.0 ? coordStart : coordEnd;
  if (isWaveform)
    coordSpan *= 0.5;
  // A range or length that is not a number has no ticks to show.
  if ((minValue == 0.0 && maxValue == 0.0) || !std::isfinite(minValue) || !std::isfinite(maxValue) ||
      !std::isfinite(coordSpan) || !std::isfinite(coordStart))
    return;
  if (coordSpan == 0.0) {
    addLabel(coordStart, formatLabel(maxValue));
    return;
  }
  if (lineCount >= 2) {
    addLineCountTicks();
    return;
  }
  if (isLabelsLinear) {
    addLinearLabels();
    return;
  }
  addEndTicks();
  for (CRulerStep& record : steps)
    for (i32 i = 0; i < 3; ++i)
      if (record.isRelative[i])
        record.step[i] = record.fraction[i] * (maxValue - minValue);
  if (steps.empty())
    return;
  const CRulerStep* chosen = &steps.back();
  for (const CRulerStep& record : steps)
    if (std::fabs(rel(maxValue) - rel(maxValue - record.step[1])) > uiScale * labelSpacing) {
      chosen = &record;
      break;
    }
  const i32 firstPassLabel = static_cast<i32>(labels.size());
  addStepTicks(*chosen, 2, isVertical);
  addStepTicks(*chosen, 1, isVertical);
  addStepTicks(*chosen, 0, isVertical);
  if (!matches(labelFormat, "*.*") || matches(labelFormat, "*.0f"))
    removeDuplicateRulerLabels(labels, labelValues, firstPassLabel);
  if (isWaveform) {
    const std::size_t end = labels.size();
    for (std::size_t i = static_cast<std::size_t>(firstPassLabel); i < end; ++i) {
      const CRulerLabel copy = labels[i];
      addLabel(coordEnd - copy.position + coordStart, copy.text);
    }
  }
}

void CRulerScale::addEndTicks() {
  const i32 level = isLog ? 1 : 3;
  addHairline(level, coordStart, false);
  labelValues.push_back(maxValue);
  addLabel(coordStart, formatLabel(maxValue));
  if (isWaveform) {
    addHairline(level, coordEnd, false);
    labelValues.push_back(maxValue);
    addLabel(coordEnd, formatLabel(maxValue));
  }
  addHairline(level, coordStart + coordSpan, false);
  labelValues.push_back(minValue);
  addLabel(coordStart + coordSpan, formatLabel(minValue));
  if (!isLog && std::min(minValue, maxValue) <= 0.0 && 0.0 <= std::max(minValue, maxValue)) {
    const f64 z = coordOrigin + rel(0.0);
    addHairline(level, z, false);
    const f64 half = 0.5 * labelSize * uiScale;
    if (std::fabs(rel(minValue) - rel(0.0)) > half && std::fabs(rel(maxValue) - rel(0.0)) > half) {
      labelValues.push_back(0.0);
      addLabel(z, formatLabel(0.0));
    }
    if (isWaveform)
      addHairline(level, coordEnd - z + coordStart, false);
  }
}

bool CRulerScale::isCandidateKept(f64 v) const {
  if (nearlyEqual(v, minValue) || nearlyEqual(v, maxValue) || nearlyEqual(v, 0.0))
    return false;
  return v >= std::min(minValue, maxValue) && v <= std::max(minValue, maxValue);
}

// pass: 0 fine, 1 label, 2 coarse.
void CRulerScale::addStepTicks(const CRulerStep& record, i32 pass, bool isVertical) {
  f64 s = record.step[pass];
  if (maxValue < minValue)
    s = -s;
  const i32 level = isLog ? 1 : pass;
  const f64 relMin = rel(minValue);
  const f64 relMax = rel(maxValue);
  const bool zeroInside = std::min(minValue, maxValue) <= 0.0 && 0.0 <= std::max(minValue, maxValue);
  const f64 relZero = zeroInside ? rel(0.0) : -1e20;
  const f64 labelDistance = uiScale * labelSize;
  f64 previousHairline = 2.0 * coordSpan;
  f64 previousLabel = 2.0 * coordSpan;

  // The coarse hairlines and the labels so far, by position: a walk reaches
  // the walk limit, so each candidate looks only at its neighbours, not at
  // every hairline and label before it.
  std::vector<f64> coarse;
  std::multiset<f64> labelPlaces;
  if (isHideOverlappingLabels && pass != 2) {
    if (const auto found = hairlines.find(2); found != hairlines.end())
      for (const CRulerHairline& h : found->second)
        coarse.push_back(h.position);
    std::sort(coarse.begin(), coarse.end());
    for (const CRulerLabel& label : labels)
      labelPlaces.insert(label.position);
  }
  // Whether a coarse hairline lies where |h + 1 - p| < 2.
  const auto nearCoarse = [&](f64 p) {
    const f64 slack = 0.5 + 1e-9 * std::fabs(p); // beyond rounding at any magnitude
    for (auto h = std::lower_bound(coarse.begin(), coarse.end(), p - 3.0 - slack);
         h != coarse.end() && *h < p + 1.0 + slack; ++h)
      if (std::fabs(*h + 1.0 - p) < 2.0)
        return true;
    return false;
  };
  // Whether a label lies closer to p than distance.
  const auto nearLabel = [&](f64 p, f64 distance) {
    const f64 reach = distance + 0.5 + 1e-9 * std::fabs(p);
    for (auto l = labelPlaces.lower_bound(p - reach); l != labelPlaces.end() && *l < p + reach; ++l)
      if (std::fabs(*l - p) < distance)
        return true;
    return false;
  };

  auto consider = [&](f64 v) {
    if (!isCandidateKept(v))
      return;
    const f64 r = rel(v);
    const f64 p = coordOrigin + r;
    if (std::fabs(r - previousHairline) > 2.0 && std::fabs(r - relZero) > 3.0 &&
        std::fabs(r - relMin) > 3.0 && std::fabs(r - relMax) > 3.0) {
      bool dropped = isVertical && p > coordStart + coordSpan;
      if (!dropped && isHideOverlappingLabels && pass != 2)
        dropped = nearCoarse(p);
      if (!dropped) {
        addHairline(level, p, pass == 0);
        previousHairline = r;
        if (isWaveform)
          addHairline(level, coordEnd - p + coordStart, pass == 0);
      }
    }
    if (pass == 0)
      return;
    if (std::fabs(r - previousLabel) > labelDistance && std::fabs(r - relMin) > labelDistance &&
        std::fabs(r - relMax) > labelDistance && std::fabs(r - relZero) > labelDistance) {
      if (pass == 1 && isHideOverlappingLabels && nearLabel(p, labelDistance))
        return;
      labelValues.push_back(v);
      addLabel(p, formatLabel(v));
      if (isHideOverlappingLabels)
        labelPlaces.insert(p);
      previousLabel = r;
    }
  };

  if (isLog) {
    bool previousAbove = false;
    static constexpr f64 kDecades[] = {10000.0, 1000.0, 100.0, 10.0, 1.0};
    for (const f64 d : kDecades)
      for (i32 k = d == 10000.0 ? 100 : 9; k >= (d == 1.0 ? 2 : 1); --k) {
        const f64 v = static_cast<f64>(k) * d;
        if (v < maxValue && previousAbove && std::fabs(relMax - rel(v)) <= uiScale * labelSize) {
          previousAbove = false;
          continue;
        }
        previousAbove = v > maxValue;
        consider(v);
      }
    return;
  }
  // The walk goes from above maxValue towards minValue; a step that does not
  // lead there, or one too fine to reach it in a bounded walk, adds nothing.
  const f64 range = maxValue - minValue;
  if (!std::isfinite(s) || s == 0.0 || !(range * s > 0.0) || std::fabs(range / s) > kMaxWalk)
    return;
  const bool descending = maxValue >= minValue;
  f64 v = (std::round(maxValue / s) + 1.0) * s + s;
  for (i32 i = 0; i < kMaxWalk + 8; ++i, v -= s) {
    if (descending ? v > maxValue : v < maxValue)
      continue;
    if (nearlyEqual(v, minValue) || (descending ? v < minValue : v > minValue))
      break;
    consider(v);
  }
}

void removeDuplicateRulerLabels(std::vector<CRulerLabel>& labels, const std::vector<f64>& values,
                                i32 firstPassLabel) {
  const i32 n = static_cast<i32>(labels.size());
  firstPassLabel = std::clamp(firstPassLabel, 0, n);
  // A walk of every later label for each label is quadratic in a count that
  // reaches the walk limit; the labels of each text are gathered once
  // instead, in the order their texts first appear.
  std::set<CString> endTexts;
  for (i32 j = 0; j < firstPassLabel; ++j)
    endTexts.insert(labels[static_cast<std::size_t>(j)].text);
  std::map<CString, std::vector<i32>> places;
  std::vector<const std::vector<i32>*> order;
  for (i32 i = firstPassLabel; i < n; ++i) {
    const CString& text = labels[static_cast<std::size_t>(i)].text;
    if (text.isEmpty() || endTexts.count(text) != 0)
      continue;
    auto [entry, isNew] = places.try_emplace(text);
    entry->second.push_back(i);
    if (isNew)
      order.push_back(&entry->second);
  }
  std::vector<CRulerLabel> kept(labels.begin(), labels.begin() + firstPassLabel);
  kept.reserve(static_cast<std::size_t>(firstPassLabel) + order.size());
  for (const std::vector<i32>* same : order) {
    const i32 first = same->front();
    bool ok = false;
    f64 number = parseDoubleText(labels[static_cast<std::size_t>(first)].text, &ok);
    if (!ok)
      number = -999.0;
    // Of the labels of one text, the one whose value is nearest the text's
    // number (the first of equals; the first label when none has a value).
    i32 best = first;
    f64 bestDistance = 999.0;
    for (const i32 j : *same) {
      if (j >= static_cast<i32>(values.size()))
        continue;
      const f64 d = std::fabs(values[static_cast<std::size_t>(j)] - number);
      if (d < bestDistance) {
        bestDistance = d;
        best = j;
      }
    }
    kept.push_back(labels[static_cast<std::size_t>(best)]);
  }
  labels = std::move(kept);
}

void CRulerScale::addLineCountTicks() {
  f64 start = 0.0;
  f64 step = 1.0 / static_cast<f64>(lineCount - 1);
  bool major = true;
  std::vector<CRulerLabel> collected;
  // Each pass halves the spacing; a window no subdivision reaches ends the
  // mode after a bounded depth.
  for (i32 depth = 0; depth <= kMaxSubdivisions; ++depth) {
    if (!(step > 0.0) || 1.0 / step > kMaxWalk)
      return;
    collected.clear();
    for (f64 t = start; t < 1.0001; t += step) {
      const f64 position = coordStart + (1.0 - t) * coordSpan;
      if (position < visibleFrom - 0.1 || position > visibleTo + 0.1)
        continue;
      CString text;
      CParamBridge* bridge = lineCountParam != nullptr ? lineCountParam->getBridge() : nullptr;
      if (bridge != nullptr)
        bridge->valueToText(text, lineCountParam->getComponentCount() == 2 ? 1 : 0, -1, t);
      collected.push_back({position, text});
      if (labels.size() + collected.size() > static_cast<std::size_t>(lineCount))
        return;
    }
    for (const CRulerLabel& label : collected) {
      labels.push_back(label);
      addHairline(major ? 1 : 0, label.position, false);
    }
    if (labels.size() >= static_cast<std::size_t>(lineCount))
      return;
    if (major) {
      start = step / 2.0;
    } else {
      start /= 2.0;
      step /= 2.0;
    }
    major = false;
  }
}

void CRulerScale::addLinearLabels() {
  if (valueList == nullptr)
    return;
  const CStringList& items = valueList->getValues();
  const i32 n = items.count();
  if (n == 0)
    return;
  if (n == 1) {
    addLabel(coordStart + coordSpan * 0.5, items[0]);
    return;
  }
  const f64 distance = uiScale * labelSize;
  f64 previous = 0.0;
  for (i32 i = 0; i < n; ++i) {
    const f64 f = static_cast<f64>(i) / static_cast<f64>(n - 1);
    const f64 position = coordStart + coordSpan * f;
    if (i > 0 && i < n - 1 && isHideOverlappingLabels &&
        (std::fabs(position - previous) < distance || std::fabs(coordSpan * f) < distance ||
         std::fabs(coordSpan - coordSpan * f) < distance))
      continue;
    addLabel(position, items[i]);
    previous = position;
  }
}

} // namespace kel
