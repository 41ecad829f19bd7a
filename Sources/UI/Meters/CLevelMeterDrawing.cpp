// CLevelMeter: lamp colours, lamp tiles, strips, draw items and drawing.

#include "UI/Meters/CLevelMeter.h"

#include "Core/CLog.h"
#include "Other/Graphics/CColor.h"
#include "UI/Binding/CMinMax.h"
#include "UI/Meters/CLevelMeterListener.h"
#include "UI/Meters/CRuler.h"
#include "UI/Support/DecibelFactors.h"
#include "UI/Support/FloatTolerance.h"
#include "UI/Views/CViewColorTable.h"
#include "UI/Windows/CWindowRendererThread.h"

#include <algorithm>
#include <cmath>

namespace kel {

namespace {

// Opaque pixel with the same value in all three colour bytes: grey(160) is 0xFFA0A0A0. g must not
// exceed 255, or it would carry into the next byte.
constexpr u32 grey(u32 g) noexcept {
  return 0xFF000000u | g * 0x010101u;
}

// Rounds to 1/128 first and then to a whole pixel, so a value a hair below a half still goes up:
// 2.497 becomes 320/128 = 2.5 and then 3, where a plain round gives 2.
f64 snap(f64 v) {
  return std::round(std::round(v * 128.0) / 128.0);
}

} // namespace

// Null without a colour table, so callers need a fallback. Slots 0 and 1 tint the peak, 2 the
// threshold line, and 3 to 5 are the zone colours.
const CColor* CLevelMeter::slotColor(i32 slot) {
  CViewColorTable* table = getColorTable();
  return table != nullptr ? table->getColor(slot) : nullptr;
}

//==== colours

void CLevelMeter::buildLampColors() {
  f64 zones[3][3];
  for (i32 z = 0; z < 3; ++z) {
    const CColor* colour = slotColor(3 + z);
    const CColorShade shade = colour != nullptr ? colour->shade(255) : CColorShade{255, 255, 255, 255};
    zones[z][0] = shade.red;
    zones[z][1] = shade.green;
    zones[z][2] = shade.blue;
    // prepareDraw packs the current colours in the same way, white fallback included, and
    // compares. If the two formulas differed, the lamps would be rebuilt for every frame.
    zoneColorStamp_[z] =
        (static_cast<u32>(shade.red) << 16) | (static_cast<u32>(shade.green) << 8) | shade.blue;
  }
  lampColors_.clear();
  // A single lamp takes the first zone colour; the spacing below would divide by lampCount_ - 1 =
  // 0.
  if (lampCount_ == 1) {
    lampColors_.push_back({zones[0][0] / 255.0, zones[0][1] / 255.0, zones[0][2] / 255.0});
    return;
  }
  // Without a range both positions coincide just below zero, which gives every lamp the third zone
  // colour.
  const f64 r = hasRange_ ? normalizedPosition(zoneRed_) : -0.0001;
  const f64 y = hasRange_ ? normalizedPosition(zoneYellow_) : -0.0001;
  // Kept for addPeakItem, which picks the peak colour by comparing with the red position.
  redPosition_ = r;
  yellowPosition_ = y;
  const bool same = nearlyEqual(r, y);
  for (i32 k = 0; k < lampCount_; ++k) {
    const f64 t = static_cast<f64>(k) / (lampCount_ - 1);
    // v is the place in the colour blend: 0 is slot 3, 0.5 slot 4 and 1 slot 5. The branches below
    // differ only in how v follows the lamp position t.
    f64 v = 0.0;
    // Red above yellow: v rises as a square to 0.5 at y and again to 1 at r. With y = 0.6 and r =
    // 0.9, t = 0.3 gives 0.125 and t = 0.75 gives 0.625.
    if (r > y && !same) {
      if (t < y)
        v = y != 0.0 ? (t / y) * (t / y) / 2.0 : 0.0;
      else if (t < r)
        v = 0.5 + ((t - y) / (r - y)) * ((t - y) / (r - y)) / 2.0;
      else
        v = 1.0;
    } else if (r > y) {
      v = y != 0.0 ? (t / y) * (t / y) / 2.0 : 0.0;
    } else if (zeroBase_ == 0) {
      // Here red lies at or below yellow, so the blend runs backwards from 1 at the low end. With
      // r = 0.2 and y = 0.6, t = 0.4 gives u = 0.5 and v = 0.625.
      if (same) {
        v = 1.0;
      } else if (t < r) {
        v = 1.0;
      } else if (t < y) {
        const f64 u = 1.0 - (t - r) / (y - r);
        // Yellow at the very end of the scale leaves no stretch above it, and the last branch
        // would divide by 1 - y = 0.
        v = 0.5 + u * u / 2.0;
      } else if (std::fabs(y - 1.0) <= std::fabs(y) * kEpsilon + kEpsilon) {
        v = 0.5;
      } else {
        const f64 u = 1.0 - (t - y) / (1.0 - y);
        v = u * u / 2.0;
      }
    } else {
      // With a zero base the blend falls from 1 at t = 0 to 0.5 at r. For r = 0 the quotient is
      // unusable, and the next statement ignores u.
      if (same || t < r) {
        const f64 u = 1.0 - t / r;
        v = r != 0.0 ? 0.5 + u * u / 2.0 : 1.0;
      } else if (t < y) {
        // s runs from 1 at r to 0 at y. Averaging it with its square root holds the middle colour
        // longer: halfway v is still about 0.3.
        const f64 s = std::sqrt(1.0 - (t - r) / (y - r));
        const f64 m = (std::sqrt(s) + s) / 2.0;
        v = m * m / 2.0;
      } else {
        v = 0.0;
      }
    }
    // A blend outside 0..1 (red and yellow coinciding above zero) stays within the zone colours.
    v = std::clamp(v, 0.0, 1.0);
    // Each half of v blends one pair of zone colours: v = 0.625 mixes slots 4 and 5 with f = 0.25.
    const f64* a = v < 0.5 ? zones[0] : zones[1];
    const f64* b = v < 0.5 ? zones[1] : zones[2];
    const f64 f = v < 0.5 ? 2.0 * v : 2.0 * v - 1.0;
    lampColors_.push_back({(a[0] + (b[0] - a[0]) * f) / 255.0, (a[1] + (b[1] - a[1]) * f) / 255.0,
                           (a[2] + (b[2] - a[2]) * f) / 255.0});
  }
  buildStripImage(false);
}

//==== images

void CLevelMeter::buildLampImage(i32 columnWidth, i32 lampSize, bool wide) {
  // columnWidth is measured across the meter and lampSize along it, so the two swap roles with the
  // orientation.
  const i32 w = isVertical_ ? columnWidth : lampSize;
  const i32 h = isVertical_ ? lampSize : columnWidth;
  if (w < 1 || h < 1)
    return;
  // Only the narrow tile's size is remembered. The wide tile is rebuilt from the narrow call
  // below, so it must not be stopped by this test.
  if (!wide && w == lampWidth_ && h == lampHeight_)
    return;
  CLinearBitmap& tile = lampImages_[wide ? 1 : 0];
  // Returning before the size is stored lets the next call with the same size try again.
  if (CError* error = tile.resize(w, h, true)) {
    logError(error);
    destroyError(error);
    return;
  }
  // Pixels not overwritten below keep this grey and form the edge of the lamp.
  const u32 base = (w == 1 || h == 1) ? grey(240) : grey(160);
  for (i32 yy = 0; yy < h; ++yy)
    for (i32 xx = 0; xx < w; ++xx)
      tile.row(yy)[xx] = base;
  const bool inverted = inverted_ != 0;
  if (isFlat_) {
    if (isVertical_) {
      tile.row(0)[0] = grey(160);
      tile.row(0)[w - 1] = grey(160);
    } else {
      tile.row(0)[0] = grey(160);
      tile.row(h - 1)[0] = grey(160);
    }
  } else if (isVertical_) {
    // The dark line lies in the top row, or in the bottom row for inverted meters and for tiles
    // under three rows.
    const i32 separator = (h < 3 || inverted) ? h - 1 : 0;
    for (i32 xx = 0; xx < w; ++xx)
      tile.row(separator)[xx] = grey(100);
    if (h >= 3) {
      // n is at least 1 for h >= 3, so the division is defined. a stays below 2^31 and a >> 25 at
      // most 63, so the shading runs from 255 down to no less than 192. For h = 10, n is 8 and the
      // rows go from 255 to 200.
      const i32 n = static_cast<i32>(std::ceil((h - 2) * 0.99));
      const u32 step = 2147483647u / static_cast<u32>(n);
      // Besides the separator one row keeps the base grey: the last one normally, the one before
      // the separator when inverted, and the first when inverted with a zero base.
      const i32 first = (inverted && zeroBase_ == 0) ? 0 : 1;
      u32 a = 0;
      for (i32 i = 0; i < h - 2; ++i) {
        for (i32 xx = 1; xx <= w - 2; ++xx)
          tile.row(first + i)[xx] = grey(255 - (a >> 25));
        a = i + 1 < n ? a + step : a - step;
      }
    } else if (h == 2) {
      for (i32 xx = 1; xx <= w - 2; ++xx)
        tile.row(0)[xx] = grey(255);
    }
  } else {
    // Mirror image of the vertical case: the dark column is on the right unless the meter is
    // inverted.
    const i32 separator = (w < 3 || !inverted) ? w - 1 : 0;
    for (i32 yy = 0; yy < h; ++yy)
      tile.row(yy)[separator] = grey(100);
    if (w >= 3) {
      const i32 n = static_cast<i32>(std::ceil((w - 2) * 0.99));
      const u32 step = 2147483647u / static_cast<u32>(n);
      const i32 first = (inverted && zeroBase_ == 0) ? 1 : 0;
      u32 a = 0;
      for (i32 i = 0; i < w - 2; ++i) {
        for (i32 yy = 1; yy <= h - 2; ++yy)
          tile.row(yy)[first + i] = grey(255 - (a >> 25));
        a = i + 1 < n ? a + step : a - step;
      }
    } else if (w == 2) {
      for (i32 yy = 1; yy <= h - 2; ++yy)
        tile.row(yy)[0] = grey(255);
    }
  }
  if (wide)
    return;
  // The sizes must be stored before the strips are built, because buildStripImage takes its cross
  // size from them.
  lampWidth_ = w;
  lampHeight_ = h;
  // Columns flagged in columnIsWide_ draw from a second tile that is one pixel larger across.
  buildLampImage(columnWidth + 1, lampSize, true);
  buildStripImage(false);
  invalidate();
}

void CLevelMeter::buildStripImage(bool wide) {
  CLinearBitmap& strip = stripImages_[wide ? 1 : 0];
  const i32 variant = wide ? 1 : 0;
  // A strip is one column wide and as long as the whole meter area, so a bar item only has to
  // select a part of it.
  const i32 w = isVertical_ ? lampWidth_ + variant : static_cast<i32>(std::round(getLastArea()[2]));
  const i32 h = isVertical_ ? static_cast<i32>(std::round(getLastArea()[3])) : lampHeight_ + variant;
  // Without colours or size both strips are emptied; the narrow call passes this on to the wide
  // one.
  if (lampColors_.empty() || w < 1 || h < 1) {
    destroyError(strip.resize(0, 0, true));
    if (!wide)
      buildStripImage(true);
    return;
  }
  if (CError* error = strip.resize(w, h, true)) {
    logError(error);
    destroyError(error);
    return;
  }
  // Pixels that no lamp covers must have alpha 0, since draw skips those.
  for (i32 yy = 0; yy < h; ++yy)
    std::fill(strip.row(yy), strip.row(yy) + w, 0u);
  const CLinearBitmap& tile = lampImages_[variant];
  const i32 l = lampLength();
  const i32 z = static_cast<i32>(std::round(std::round(zeroPosition_ * 128.0 * (lampCount_ - 1)) / 128.0));
  const i32 last = static_cast<i32>(lampColors_.size()) - 1;
  for (i32 k = 0; k < lampCount_; ++k) {
    // In reverse order lamp 0 lies at the far end: with an extent of 100 and lamps of 10 it starts
    // at 90 and lamp 9 at 0.
    const i32 along = isForwardOrder_ ? k * l : static_cast<i32>(std::round(extent())) - (k + 1) * l;
    i32 index = k;
    if (isMirroredZones_) {
      // Lamps on both sides of the zero lamp z share a colour: for z = 4, lamps 2 and 6 both give
      // m = 6 and index 5.
      const i32 m = k > z ? k : 2 * z - k;
      index = m <= 0 ? 0 : m - 1;
    }
    // The clamp is needed for mirrored zones: with 11 lamps and z = 8, lamp 0 gives index 15, past
    // the last colour.
    const CLevelMeterLampColor& c = lampColors_[static_cast<std::size_t>(std::clamp(index, 0, last))];
    const u32 tint[3] = {static_cast<u32>(std::clamp(std::round(c.red * 255.0), 0.0, 255.0)),
                         static_cast<u32>(std::clamp(std::round(c.green * 255.0), 0.0, 255.0)),
                         static_cast<u32>(std::clamp(std::round(c.blue * 255.0), 0.0, 255.0))};
    for (i32 ty = 0; ty < tile.height(); ++ty)
      for (i32 tx = 0; tx < tile.width(); ++tx) {
        const i32 px = isVertical_ ? tx : along + tx;
        const i32 py = isVertical_ ? along + ty : ty;
        // Lamps may reach past the strip when its length is not a multiple of the lamp length; the
        // excess is cut here.
        if (px < 0 || py < 0 || px >= w || py >= h)
          continue;
        // Tiles are pure grey, so the low byte is enough. Adding 127 rounds the division to
        // nearest.
        const u32 g = tile.row(ty)[tx] & 0xFFu;
        const u32 rgb[3] = {(g * tint[0] + 127) / 255, (g * tint[1] + 127) / 255, (g * tint[2] + 127) / 255};
        // Black stays transparent.
        const u32 alpha = (rgb[0] | rgb[1] | rgb[2]) != 0 ? 0xFF000000u : 0u;
        // Red sits in the low byte here, the reverse of zoneColorStamp_; draw unpacks the strip in
        // this order.
        strip.row(py)[px] = alpha | (rgb[2] << 16) | (rgb[1] << 8) | rgb[0];
      }
  }
  if (!wide) {
    buildStripImage(true);
    invalidate();
  }
}

//==== frame preparation

bool CLevelMeter::prepareDraw() {
  // Brings colours, geometry and items up to date in that order and returns whether there is
  // anything to draw.
  bool coloursChanged = false;
  for (i32 z = 0; z < 3; ++z) {
    const CColor* colour = slotColor(3 + z);
    const CColorShade shade = colour != nullptr ? colour->shade(255) : CColorShade{255, 255, 255, 255};
    const u32 packed =
        (static_cast<u32>(shade.red) << 16) | (static_cast<u32>(shade.green) << 8) | shade.blue;
    coloursChanged = coloursChanged || packed != zoneColorStamp_[z];
  }
  // buildLampColors also renews the stamps, so the next frame finds no difference.
  if (coloursChanged) {
    wholeRedrawAsked_ = true;
    buildLampColors();
  }
  if (dirty != 0) {
    wholeRedrawAsked_ = true;
    // Cleared before the call, so a mark set while the geometry is updated survives to the next
    // frame.
    dirty = 0;
    if (CError* error = updateGeometry()) {
      logError(error);
      destroyError(error);
    }
  }
  if (minMax_.resolve() == nullptr || !hasRange_ || columnIsWide_.empty() || lampWidth_ == 0 ||
      lampHeight_ == 0) {
    // The next frame that can draw must then build its items anew. The early return also leaves
    // wholeRedrawAsked_ set.
    itemsShown_ = false;
    return false;
  }
  // A paint of part of the meter draws the items the rest of it shows;
  // levels of records that came after this frame's "render" wait for the
  // next one, unless the whole meter is drawn again anyway.
  if (wholeRedrawAsked_ || !itemsShown_) {
    buildDrawItems();
    itemsShown_ = true;
  }
  wholeRedrawAsked_ = false;
  return true;
}

void CLevelMeter::buildDrawItems() {
  ++drawItemBuilds_;
  drawItems_.clear();
  if (listeners.count() == 0) {
    // A minimal meter without listeners still shows one unlit bar, because hasData is false.
    if (isMinimal_)
      addLevelItems(0, false, -1, getSumValue());
    return;
  }
  const CLevelMeterListener& l = *listeners[0];
  const bool multiband = multibandDisplay_ != 0;
  if (isMinimal_) {
    bool hasData = false;
    for (i32 i = 0; i < l.channelReceived.count(); ++i)
      hasData = hasData || l.channelReceived[i] != 0;
    // Source -1 makes addLevelItems read the density of column 0 itself.
    addLevelItems(0, hasData, -1, getSumValue());
    if (hasData && isPeakShown_)
      addPeakItem(0, getSumPeak());
    if (hasThresholdBridge_ != 0)
      addThresholdItem(0);
    return;
  }
  const i32 n = multiband ? l.getBandCount() : l.getChannelCount();
  const auto received = [&](i32 i) {
    const auto& flags = multiband ? l.bandReceived : l.channelReceived;
    return i >= 0 && i < flags.count() && flags[i] != 0;
  };
  // Channels past the end of the list count as group -1 and so match one another.
  const auto group = [&](i32 i) { return i < l.channelGroups.count() ? l.channelGroups[i] : -1; };
  for (i32 i = 0; i < n && i < columnCount(); ++i) {
    i32 source = received(i) ? i : -1;
    // A column without data borrows from the lowest earlier column of its group, or from any
    // earlier one in multiband mode. Later columns are not searched: with groups {0, 0} channel 1
    // can show channel 0, but not the reverse.
    for (i32 j = 0; source < 0 && j < i; ++j)
      if (received(j) && (multiband || group(j) == group(i)))
        source = j;
    // Without a source the column gets neither bar nor peak, though its threshold is still added.
    if (source >= 0) {
      f64 level = CLevelMeterListener::kSilenceDb;
      if (multiband) {
        if (source < l.getBandCount())
          level =
              isRawData() ? l.bandLevel[source] : kDbPerLn * std::log(std::fabs(l.bandLevel[source]) + 1e-15);
      } else {
        (void)l.getChannelLevel(source, false, level);
      }
      addLevelItems(i, received(source), source, level);
      if (isPeakShown_) {
        f64 peak = CLevelMeterListener::kSilenceDb;
        if (multiband) {
          const f64 linear = source < l.bandPeak.count() ? l.bandPeak[source] : 1.0;
          // The small offset keeps the logarithm finite: a peak of 0 reads -300 dB.
          peak = 20.0 * std::log10(std::fabs(linear) + 1e-15);
        } else {
          (void)l.getChannelLevel(source, true, peak);
        }
        addPeakItem(i, peak);
      }
    }
    if (hasThresholdBridge_ != 0)
      addThresholdItem(i);
  }
}

void CLevelMeter::addLevelItems(i32 column, bool hasData, i32 source, f64 level) {
  // Runs one lamp past each end, so the unlit bar covers the whole scale.
  if (!hasData)
    addBarItem(column, -1, lampCount_, 0.0);
  else if (!isDensityMode_)
    addLevelBar(column, level);
  else
    addDensityRuns(column, source >= 0 ? source : column);
}

void CLevelMeter::addLevelBar(i32 column, f64 level) {
  // The bar spans from base to level. With a zero base it starts at 0 dB, otherwise at the low end
  // of the range, or at the high end when inverted; a level at or below the scale start becomes
  // its own base.
  f64 base = 0.0;
  if (zeroBase_ == 0) {
    base = level;
    if (hasRange_ && normalizedPosition(level) > 0.0)
      base = rangeMin_ + (inverted_ != 0 ? rangeSpan_ : 0.0);
  }
  const CLampSpan span = getLampSpan(level, base);
  // Five runs cover the column: unlit, partly lit first lamp, fully lit, partly lit last lamp,
  // unlit. Runs that come out empty are dropped by addBarItem.
  addBarItem(column, 0, span.first - 1, 0.0);
  addBarItem(column, span.first, span.first, span.firstFraction);
  addBarItem(column, span.first + 1, span.last - 1, 1.0);
  addBarItem(column, span.last, span.last, span.lastFraction);
  addBarItem(column, span.last + 1, lampCount_ - 1, 0.0);
}

void CLevelMeter::addBarItem(i32 column, i32 from, i32 to, f64 intensity) {
  if (to < from || column < 0 || column >= columnCount())
    return;
  const f64* area = getLastArea();
  f64 px = 0.0;
  f64 py = 0.0;
  // The corner with the smallest coordinates belongs to the first lamp in forward order and to the
  // last one otherwise.
  getLampPosition(column, isForwardOrder_ ? from : to, true, px, py);
  const i32 n = to - from + 1;
  CLevelMeterDrawItem item;
  item.rect[0] = px - area[0];
  item.rect[1] = py - area[1];
  item.rect[2] = isVertical_ ? area[2] : static_cast<f64>(n) * lampWidth_;
  item.rect[3] = isVertical_ ? static_cast<f64>(n) * lampHeight_ : area[3];
  const i32 axis = isVertical_ ? 1 : 0;
  if (isDensityMode_ && partialLampPx_ > 0) {
    // A run never covers the cut lamp at the far end of the scale.
    const f64 allowedFrom = isForwardOrder_ ? 0.0 : partialLampPx_;
    const f64 allowedTo = allowedFrom + area[axis + 2] - partialLampPx_;
    if (item.rect[axis + 2] >= 1e-5 && item.rect[(1 - axis) + 2] >= 1e-5) {
      const f64 lo = std::max(item.rect[axis], allowedFrom);
      const f64 hi = std::min(item.rect[axis] + item.rect[axis + 2], allowedTo);
      if (hi <= lo) {
        item.rect[2] = item.rect[3] = 0.0;
      } else {
        item.rect[axis] = lo;
        item.rect[axis + 2] = hi - lo;
      }
    }
  }
  const bool wide = columnIsWide_[static_cast<std::size_t>(column)] != 0;
  item.image = &stripImages_[wide ? 1 : 0];
  // The image is placed at the start of the meter, not of the run, so each lamp shows its own part
  // of the strip through the item's rectangle.
  f64 across = columnStart(column) + std::round(area[1 - axis]);
  if (isHalfLampMargin_)
    across -= crossSize() / 2.0;
  f64 along = std::round(area[axis]);
  // Image and rectangle move by the same offset; moving only one would shift the colours against
  // the lamps.
  if (zeroBase_ != 0) {
    along += zeroBaseOffset_;
    item.rect[axis] += zeroBaseOffset_;
  }
  item.x = static_cast<i32>(isVertical_ ? across : along);
  item.y = static_cast<i32>(isVertical_ ? along : across);
  // Unlit lamps stay faintly visible: intensity 0 gives 0.1 and 1 gives 1.0. A disabled meter
  // shows a quarter of that, 0.025 to 0.25.
  item.opacity = std::clamp(0.9 * intensity + 0.1, 0.0, 1.0) * (isDisabled() ? 0.25 : 1.0);
  item.hasOwnSlot = true;
  drawItems_.push_back(item);
}

void CLevelMeter::addPeakItem(i32 column, f64 peak) {
  CRuler* ruler = scaleRuler_.resolve();
  if (ruler == nullptr || column < 0 || column >= columnCount())
    return;
  const f64* area = getLastArea();
  const i32 axis = isVertical_ ? 1 : 0;
  const i32 l = lampLength();
  f64 across = columnStart(column) + std::round(area[1 - axis]);
  if (isHalfLampMargin_)
    across -= crossSize() / 2.0;
  const f64 origin = std::round(area[axis]);
  const f64 c = snap(ruler->scale.valueToCoord(false, true, peak));
  // Centres the lamp on the peak's coordinate; a lamp of 5 pixels starts 2 before it.
  f64 position = origin + c - std::floor(l / 2.0);
  // Keeps the peak lamp inside the scale at its far end, or at its start in reverse order.
  if (isForwardOrder_)
    position = std::min(position, snap(area[axis] - l + extent()));
  else
    position = std::max(position, origin);
  const f64 t = normalizedPosition(peak);
  CLevelMeterDrawItem item;
  // A peak at or above the red position uses slot 1, a lower one slot 0.
  item.colorSlot = t > redPosition_ || nearlyEqual(t, redPosition_) ? 1 : 0;
  const CColor* colour = slotColor(item.colorSlot);
  // Uses the grey lamp tile rather than the coloured strip, so the tint alone gives the peak its
  // colour.
  item.image = &lampImages_[columnIsWide_[static_cast<std::size_t>(column)] != 0 ? 1 : 0];
  if (colour != nullptr)
    item.tint = colour->shade(255);
  item.x = static_cast<i32>(isVertical_ ? across : position);
  item.y = static_cast<i32>(isVertical_ ? position : across);
  item.opacity = 1.0;
  drawItems_.push_back(item);
}

void CLevelMeter::addThresholdItem(i32 column) {
  const auto* node = getThresholds().find(column);
  CRuler* ruler = scaleRuler_.resolve();
  if (node == nullptr || ruler == nullptr || column < 0 || column >= columnCount())
    return;
  const f64 s = getUIScale() > 0.0 ? getUIScale() : 1.0;
  const f64 c = ruler->scale.valueToCoord(false, true, node->value);
  // The line grows with the scale: 2 pixels at scale 1 and 3 at scale 2.
  const f64 thickness = std::round(s) + 1.0;
  const f64 along = c - std::floor(thickness / 2.0);
  f64 px = 0.0;
  f64 py = 0.0;
  // Only the coordinate across the meter is used from this call; the position along it comes from
  // the ruler.
  getLampPosition(column, -999, true, px, py);
  const f64* area = getLastArea();
  const bool wide = columnIsWide_[static_cast<std::size_t>(column)] != 0;
  CLevelMeterDrawItem item;
  if (isVertical_) {
    item.rect[0] = px - area[0];
    item.rect[1] = along;
    item.rect[2] = lampWidth_ + (wide ? 1 : 0);
    item.rect[3] = thickness;
  } else {
    item.rect[0] = along;
    item.rect[1] = py - area[1];
    item.rect[2] = thickness;
    item.rect[3] = lampHeight_ + (wide ? 1 : 0);
  }
  item.colorSlot = 2;
  if (const CColor* colour = slotColor(2))
    item.tint = colour->shade(255);
  item.hasOwnSlot = true;
  drawItems_.push_back(item);
}

void CLevelMeter::addDensityRuns(i32 column, i32 index) {
  if (index < 0)
    return;
  // Grows the list so that the reference below is valid; a new entry is empty and reads as density
  // 0 for every lamp.
  if (density_.size() <= static_cast<std::size_t>(index))
    density_.resize(static_cast<std::size_t>(index) + 1);
  const std::vector<f64>& h = density_[static_cast<std::size_t>(index)];
  i32 start = -1;
  f64 value = 0.0;
  for (i32 k = 0; k <= lampCount_; ++k) {
    const f64 c = k < static_cast<i32>(h.size()) ? std::clamp(h[static_cast<std::size_t>(k)], 0.0, 1.0) : 0.0;
    // Neighbouring lamps within 0.1 percent of the run's first value share one item. Five lamps
    // {0, 0, 0.5, 0.5, 1} give runs -1..1, 2..3, 4..4 and a closing 5..5 at 0.
    if (std::fabs(c - value) > (std::fabs(value) + std::fabs(c)) * 0.001) {
      addBarItem(column, start, k - 1, value);
      start = k;
      value = c;
    }
  }
  addBarItem(column, start, lampCount_, value);
}

//==== drawing

void CLevelMeter::draw(CWindowRendererThread& job) {
  CLinearBitmap& target = *job.target;
  for (const CLevelMeterDrawItem& item : drawItems_) {
    // The pixels a changed item asks to repaint are those it draws.
    const CPixelRect pixels = itemPixels(item);
    // Item pixels are in the meter's coordinates and the job's clip in those of its target, hence
    // the shift by the origin.
    const CPixelRect clip = intersectPixelRects(
        job.clip, CPixelRect{pixels.x - job.originX, pixels.y - job.originY, pixels.width, pixels.height});
    if (isEmptyPixelRect(clip))
      continue;
    // 256 rather than 255 stands for full opacity, so the shift by 8 below returns the source
    // colour exactly.
    const i32 a = static_cast<i32>(std::round(std::clamp(item.opacity, 0.0, 1.0) * 256.0));
    for (i32 y = clip.y; y < clip.y + clip.height; ++y) {
      u32* out = target.row(y);
      // Without an image, as for thresholds, the tint fills the rectangle.
      const u32* in = item.image != nullptr ? item.image->row(y + job.originY - item.y) : nullptr;
      for (i32 x = clip.x; x < clip.x + clip.width; ++x) {
        u32 r = item.tint.red, g = item.tint.green, b = item.tint.blue;
        if (in != nullptr) {
          const u32 p = in[x + job.originX - item.x];
          if ((p >> 24) == 0)
            continue;
          // Multiplies image and tint: a white tint leaves the strip's colours as they are, while
          // a grey 160 under tint 128 gives 80.
          r = ((p & 0xFFu) * r + 127) / 255;
          g = (((p >> 8) & 0xFFu) * g + 127) / 255;
          b = (((p >> 16) & 0xFFu) * b + 127) / 255;
        }
        const u32 d = out[x];
        const auto mix = [a](u32 dst, u32 src) {
          // Signed arithmetic is needed because the source may be darker than the target. At
          // opacity 0.1, a is 26, and 200 over black gives 20.
          return static_cast<u32>(static_cast<i32>(dst) +
                                  ((static_cast<i32>(src) - static_cast<i32>(dst)) * a >> 8));
        };
        out[x] = 0xFF000000u | (mix((d >> 16) & 0xFFu, b) << 16) | (mix((d >> 8) & 0xFFu, g) << 8) |
                 mix(d & 0xFFu, r);
      }
    }
  }
}

} // namespace kel
