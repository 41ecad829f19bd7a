// The image-set tool: draws the program's 27 image sets and writes them as
// image-set files.
//
//   kel_imageset_tool <name of one set, or "all"> <output folder>
//
// Every picture is drawn here from plain shapes (rounded boxes, rings,
// strokes, triangles) with edges smoothed by their distance to the pixel
// centre, at scale 2.0. Layers of 2 bytes per pixel hold [shade][alpha] and
// are tinted with the view's colour of their index; layers of 4 bytes per
// pixel hold direct colour. Nothing random is used, so every run writes the
// same bytes.

#include "Common/ImageBuilding.h"
#include "Common/ToolMain.h"
#include "Other/Graphics/CImageSet.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace kel {
namespace {

constexpr f64 kScale = 2.0;
// Layer pixels: 2000 points at the sets' scale.
constexpr i32 kRuleWidth = 4000;
constexpr f64 kPi = 3.14159265358979323846;

//==== drawing

using Distance = std::function<f64(f64 x, f64 y)>;

// A layer being drawn: coverage and shade per pixel, or colour with 4 bytes.
struct Canvas {
  i32 width, height, colourIndex, bytesPerPixel;
  std::vector<f64> alpha, shade, red, green, blue;

  Canvas(i32 w, i32 h, i32 colour = 0, i32 bytes = 2)
      : width(w), height(h), colourIndex(colour), bytesPerPixel(bytes), alpha(count(), 0.0),
        shade(count(), 1.0), red(count(), 0.0), green(count(), 0.0), blue(count(), 0.0) {}

  std::size_t count() const { return static_cast<std::size_t>(width) * static_cast<std::size_t>(height); }

  // Paints the shape (inside where distance < 0) over what is there, with a
  // shade (or colour) given per pixel.
  void paint(const Distance& shape, const std::function<f64(f64, f64)>& tone, f64 opacity = 1.0,
             u32 rgb = 0xFFFFFF) {
    for (i32 y = 0; y < height; ++y) {
      for (i32 x = 0; x < width; ++x) {
        const f64 px = x + 0.5;
        const f64 py = y + 0.5;
        const f64 cover = std::clamp(0.5 - shape(px, py), 0.0, 1.0) * opacity;
        if (cover <= 0.0)
          continue;
        const std::size_t i =
            static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
        const f64 t = std::clamp(tone(px, py), 0.0, 1.0);
        const f64 a = alpha[i] + cover * (1.0 - alpha[i]);
        auto mix = [&](f64 old, f64 now) {
          return a > 0.0 ? (old * alpha[i] * (1.0 - cover) + now * cover) / a : now;
        };
        shade[i] = mix(shade[i], t);
        red[i] = mix(red[i], t * ((rgb >> 16) & 0xFF) / 255.0);
        green[i] = mix(green[i], t * ((rgb >> 8) & 0xFF) / 255.0);
        blue[i] = mix(blue[i], t * (rgb & 0xFF) / 255.0);
        alpha[i] = a;
      }
    }
  }
  void paint(const Distance& shape, f64 tone, f64 opacity = 1.0, u32 rgb = 0xFFFFFF) {
    paint(
        shape, [tone](f64, f64) { return tone; }, opacity, rgb);
  }

  CImageLayer* layer(i32 xOffset, i32 yOffset) const {
    std::vector<u8> pixels(count() * static_cast<std::size_t>(bytesPerPixel));
    auto byte = [](f64 v) { return static_cast<u8>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); };
    for (std::size_t i = 0; i < count(); ++i) {
      u8* p = pixels.data() + i * static_cast<std::size_t>(bytesPerPixel);
      if (bytesPerPixel == 2) {
        p[0] = byte(shade[i]);
        p[1] = byte(alpha[i]);
      } else {
        p[0] = byte(blue[i]);
        p[1] = byte(green[i]);
        p[2] = byte(red[i]);
        p[3] = byte(alpha[i]);
      }
    }
    auto* result = new CImageLayer();
    result->setup(colourIndex, width, height, xOffset, yOffset, 0, 0, 0, bytesPerPixel, -1, pixels.data(),
                  bytesPerPixel * 8, kScale, 0.0);
    result->setPixels(pixels.data());
    return result;
  }
};

// Shapes by their signed distance (negative inside), in pixels.
Distance box(f64 x0, f64 y0, f64 x1, f64 y1, f64 radius) {
  return [=](f64 x, f64 y) {
    const f64 cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
    const f64 dx = std::abs(x - cx) - ((x1 - x0) / 2 - radius);
    const f64 dy = std::abs(y - cy) - ((y1 - y0) / 2 - radius);
    return std::hypot(std::max(dx, 0.0), std::max(dy, 0.0)) + std::min(std::max(dx, dy), 0.0) - radius;
  };
}
Distance circle(f64 cx, f64 cy, f64 r) {
  return [=](f64 x, f64 y) { return std::hypot(x - cx, y - cy) - r; };
}
Distance ring(f64 cx, f64 cy, f64 r, f64 thickness) {
  return [=](f64 x, f64 y) { return std::abs(std::hypot(x - cx, y - cy) - r) - thickness / 2; };
}
Distance stroke(f64 ax, f64 ay, f64 bx, f64 by, f64 thickness) {
  return [=](f64 x, f64 y) {
    const f64 vx = bx - ax, vy = by - ay;
    const f64 t = std::clamp(((x - ax) * vx + (y - ay) * vy) / std::max(vx * vx + vy * vy, 1e-9), 0.0, 1.0);
    return std::hypot(x - ax - t * vx, y - ay - t * vy) - thickness / 2;
  };
}
Distance triangle(f64 ax, f64 ay, f64 bx, f64 by, f64 cx, f64 cy) {
  return [=](f64 x, f64 y) {
    auto edge = [&](f64 px, f64 py, f64 qx, f64 qy) {
      const f64 ex = qx - px, ey = qy - py;
      return ((x - px) * ey - (y - py) * ex) / std::hypot(ex, ey);
    };
    // Negative inside whichever way the corners turn.
    const f64 sign = (bx - ax) * (cy - ay) - (by - ay) * (cx - ax) > 0 ? 1.0 : -1.0;
    return std::max({sign * edge(ax, ay, bx, by), sign * edge(bx, by, cx, cy), sign * edge(cx, cy, ax, ay)});
  };
}
Distance unite(Distance a, Distance b) {
  return [=](f64 x, f64 y) { return std::min(a(x, y), b(x, y)); };
}
Distance cut(Distance a, Distance b) {
  return [=](f64 x, f64 y) { return std::max(a(x, y), -b(x, y)); };
}
// A vertical shade from top to bottom.
std::function<f64(f64, f64)> vertical(f64 top, f64 bottom, f64 height) {
  return [=](f64, f64 y) { return top + (bottom - top) * y / height; };
}

using Layers = std::vector<CImageLayer*>;

//==== frames: eight pieces around a box (corners and edges, clockwise from
//==== the top left), cut from one drawn box so they join without seams

struct FrameStyle {
  i32 corner;  // piece size in pixels
  f64 radius;  // corner radius
  f64 outline; // outline thickness; 0: filled
  f64 topShade, bottomShade;
  f64 softness; // shadows: the edge fades over this many pixels
};

CImageLayer* framePiece(const FrameStyle& s, i32 piece, i32 colour = 0) {
  const i32 c = s.corner;
  // The whole box: corners plus two pixels of edge, so that an edge piece
  // keeps a whole pixel at scale 1.0 (the frame tiles it along the side).
  const i32 full = 2 * c + 2;
  Canvas canvas(full, full, colour);
  const Distance body = box(0.5, 0.5, full - 0.5, full - 0.5, s.radius);
  if (s.softness > 0) {
    canvas.paint([=](f64 x, f64 y) { return 0.5 - std::clamp(-body(x, y) / s.softness, 0.0, 1.0); },
                 s.topShade);
  } else if (s.outline > 0) {
    canvas.paint([=](f64 x, f64 y) { return std::abs(body(x, y) + s.outline / 2) - s.outline / 2; },
                 vertical(s.topShade, s.bottomShade, full));
  } else {
    canvas.paint(body, vertical(s.topShade, s.bottomShade, full));
  }
  // Piece rectangles in the full box: x, y, width, height.
  const i32 rects[8][4] = {{0, 0, c, c},         {c, 0, 2, c},     {c + 2, 0, c, c}, {c + 2, c, c, 2},
                           {c + 2, c + 2, c, c}, {c, c + 2, 2, c}, {0, c + 2, c, c}, {0, c, c, 2}};
  const i32* r = rects[piece];
  Canvas part(r[2], r[3], colour);
  for (i32 y = 0; y < r[3]; ++y) {
    for (i32 x = 0; x < r[2]; ++x) {
      const std::size_t from = static_cast<std::size_t>(y + r[1]) * full + static_cast<std::size_t>(x + r[0]);
      const std::size_t to =
          static_cast<std::size_t>(y) * static_cast<std::size_t>(r[2]) + static_cast<std::size_t>(x);
      part.alpha[to] = canvas.alpha[from];
      part.shade[to] = canvas.shade[from];
    }
  }
  // The frame aligns each piece inside its own slot, so a piece starts at its
  // image's corner.
  return part.layer(0, 0);
}

// The frame numbers its pieces from its range's first image: 0 bottom edge,
// 1 left edge, 2 right edge, 3 top edge, 4 bottom-left, 5 bottom-right,
// 6 top-left, 7 top-right; framePiece counts clockwise from the top-left.
i32 clockwisePiece(i32 frameImage) {
  static constexpr i32 kClockwise[8] = {5, 7, 3, 1, 6, 4, 0, 2};
  return kClockwise[frameImage % 8];
}

Layers frame(const FrameStyle& s, i32 index) {
  return {framePiece(s, index)};
}

//==== glyph icons on a 24-pixel square (12 units), drawn in colour 1

Canvas glyphCanvas() {
  return Canvas(24, 24, 1);
}

Distance arrowHead(f64 cx, f64 cy, f64 size, f64 angle) {
  const f64 c = std::cos(angle), s = std::sin(angle);
  auto at = [&](f64 u, f64 v, bool xAxis) { return xAxis ? cx + u * c - v * s : cy + u * s + v * c; };
  return triangle(at(size, 0, true), at(size, 0, false), at(-size * 0.6, size * 0.9, true),
                  at(-size * 0.6, size * 0.9, false), at(-size * 0.6, -size * 0.9, true),
                  at(-size * 0.6, -size * 0.9, false));
}

Layers glyph(const std::string& name) {
  Canvas g = glyphCanvas();
  const f64 w = 2.2; // stroke width
  if (name == "Arrow" || name == "ListArrow" || name == "DynListArrow" || name == "GlyphArrowDown")
    g.paint(arrowHead(12, 12, 6, kPi / 2), 1.0);
  else if (name == "ArrowSm")
    g.paint(arrowHead(12, 12, 4, kPi / 2), 1.0);
  else if (name == "ArrowUp")
    g.paint(arrowHead(12, 12, 6, -kPi / 2), 1.0);
  else if (name == "ArrowUpDn")
    g.paint(unite(arrowHead(12, 7, 4, -kPi / 2), arrowHead(12, 17, 4, kPi / 2)), 1.0);
  else if (name == "ArrowRight" || name == "GlyphArrowRight")
    g.paint(arrowHead(12, 12, 6, 0), 1.0);
  else if (name == "ArrowLeft" || name == "GlyphArrowLeft")
    g.paint(arrowHead(12, 12, 6, kPi), 1.0);
  else if (name == "DblArrowUp")
    g.paint(unite(arrowHead(12, 8, 5, -kPi / 2), arrowHead(12, 15, 5, -kPi / 2)), 1.0);
  else if (name == "GlyphDblArrowDown")
    g.paint(unite(arrowHead(12, 9, 5, kPi / 2), arrowHead(12, 16, 5, kPi / 2)), 1.0);
  else if (name == "ArrowLR")
    g.paint(unite(arrowHead(6, 12, 4, kPi), arrowHead(18, 12, 4, 0)), 1.0);
  else if (name.rfind("IconLMB", 0) == 0 || name.rfind("IconRMB", 0) == 0) {
    const bool right = name[4] == 'R';
    g.paint(box(5, 3, 19, 21, 6), 0.35);
    g.paint(box(right ? 12.5 : 6, 4, right ? 18 : 11.5, 11, 2.5), 1.0);
    if (name.back() == 'D')
      g.paint(circle(12, 16, 2), 1.0);
  } else if (name == "IconWheel") {
    g.paint(box(5, 3, 19, 21, 6), 0.35);
    g.paint(box(10.5, 5, 13.5, 12, 1.5), 1.0);
  } else if (name == "IconCTRL" || name == "IconCMD") {
    g.paint(cut(box(2, 5, 22, 19, 3), box(3.5, 6.5, 20.5, 17.5, 2)), 1.0);
    g.paint(name == "IconCTRL" ? unite(stroke(8, 12, 12, 9, w), stroke(12, 9, 16, 12, w))
                               : ring(12, 12, 3.5, w),
            1.0);
  } else if (name == "Lamp" || name == "LampOff") {
    g.paint(circle(12, 12, 7), name == "Lamp" ? 1.0 : 0.3);
    g.paint(circle(10, 10, 2.5), 1.0, name == "Lamp" ? 0.7 : 0.2);
  } else if (name == "HR") {
    // A list's separator: its line has no width of its own and draws from the
    // list's left edge, clipped at the right one, so the rule is as wide as the
    // widest list it may stand in.
    Canvas line(kRuleWidth, 4, 1);
    line.paint(box(0, 1, kRuleWidth, 3, 0), 0.5);
    return {line.layer(0, -2)};
  } else if (name == "DynListCircle")
    g.paint(circle(12, 12, 4), 1.0);
  else if (name == "Color")
    g.paint(box(3, 3, 21, 21, 3), 1.0);
  else if (name == "GlyphUndo" || name == "GlyphRedo") {
    const bool redo = name == "GlyphRedo";
    g.paint(
        [=](f64 x, f64 y) {
          const f64 arc = ring(12, 13, 6, w)(x, y);
          return std::max(arc, redo ? x - 15 : 9 - x);
        },
        1.0);
    g.paint(arrowHead(redo ? 17 : 7, 8, 4, redo ? kPi * 0.1 : kPi * 0.9), 1.0);
  } else if (name == "GlyphPower") {
    g.paint(cut(ring(12, 13, 7, w), box(9, 2, 15, 10, 0)), 1.0);
    g.paint(stroke(12, 4, 12, 12, w), 1.0);
  } else if (name == "GlyphOptions") {
    for (const f64 y : {7.0, 12.0, 17.0})
      g.paint(stroke(5, y, 19, y, w), 1.0);
  } else if (name == "GlyphWindow") {
    g.paint(cut(box(3, 5, 21, 19, 1.5), box(5, 9, 19, 17, 0.5)), 1.0);
  } else if (name == "GlyphClose" || name == "GlyphCloseSm") {
    const f64 a = name == "GlyphClose" ? 6 : 8;
    g.paint(unite(stroke(a, a, 24 - a, 24 - a, w), stroke(a, 24 - a, 24 - a, a, w)), 1.0);
  } else if (name == "GlyphSettings") {
    g.paint(ring(12, 12, 5, 3), 1.0);
    for (i32 i = 0; i < 8; ++i) {
      const f64 a = i * kPi / 4;
      g.paint(
          stroke(12 + 6 * std::cos(a), 12 + 6 * std::sin(a), 12 + 9 * std::cos(a), 12 + 9 * std::sin(a), 2.6),
          1.0);
    }
  } else if (name == "GlyphBypass") {
    g.paint(unite(stroke(3, 12, 8, 12, w), stroke(16, 12, 21, 12, w)), 1.0);
    g.paint(stroke(8, 12, 15, 6, w), 1.0);
  } else if (name == "GlyphPolarity") {
    g.paint(ring(12, 12, 6, w), 1.0);
    g.paint(stroke(5, 19, 19, 5, w), 1.0);
  }
  // A picture aligns an image's box and draws its layer at the layer's
  // offset from the box's corner: a button glyph starts at that corner, so
  // the picture centres the glyph itself.
  if (name.rfind("Glyph", 0) == 0)
    return {g.layer(0, 0)};
  return {g.layer(-12, -12)};
}

//==== knobs: a base, its pointer at 121 or 126 angles from -135 to +135 degrees

f64 knobAngle(i32 step, i32 steps) {
  return (-135.0 + 270.0 * step / (steps - 1) - 90.0) * kPi / 180.0;
}

Layers knobPointer(i32 step, i32 steps, f64 radius, i32 centre) {
  const f64 size = 2 * radius + 4, c = size / 2, a = knobAngle(step, steps);
  Canvas k(static_cast<i32>(size), static_cast<i32>(size), 1);
  k.paint(stroke(c + 0.35 * radius * std::cos(a), c + 0.35 * radius * std::sin(a),
                 c + 0.9 * radius * std::cos(a), c + 0.9 * radius * std::sin(a), 3),
          1.0);
  return {k.layer(centre - static_cast<i32>(c), centre - static_cast<i32>(c))};
}

// Lit arc from the start to step, as a row of LED dots.
Layers knobArc(i32 step, i32 steps, f64 radius, i32 colour, i32 centre) {
  const f64 size = 2 * radius + 8, c = size / 2;
  Canvas k(static_cast<i32>(size), static_cast<i32>(size), colour);
  const f64 end = knobAngle(step, steps);
  k.paint(
      [=](f64 x, f64 y) {
        f64 a = std::atan2(y - c, x - c);
        if (a < -kPi / 2 - 0.75 * kPi)
          a += 2 * kPi;
        const f64 within = std::max(knobAngle(0, steps) - a, a - end) * radius;
        return std::max(ring(c, c, radius, 2.5)(x, y), within);
      },
      1.0);
  return {k.layer(centre - static_cast<i32>(c), centre - static_cast<i32>(c))};
}

Layers knobBase(f64 radius, i32 colour, f64 top, f64 bottom, i32 centre) {
  const f64 size = 2 * radius + 2, c = size / 2;
  Canvas k(static_cast<i32>(size), static_cast<i32>(size), colour);
  k.paint(circle(c, c, radius), vertical(top, bottom, size));
  return {k.layer(centre - static_cast<i32>(c), centre - static_cast<i32>(c))};
}

Layers hairlines(f64 radius, bool zeroOnly, i32 centre) {
  const f64 size = 2 * radius + 2, c = size / 2;
  Canvas k(static_cast<i32>(size), static_cast<i32>(size), 2);
  for (i32 i = 0; i < 11; ++i) {
    if (zeroOnly && i != 5)
      continue;
    const f64 a = knobAngle(i, 11);
    k.paint(stroke(c + (radius - 4) * std::cos(a), c + (radius - 4) * std::sin(a), c + radius * std::cos(a),
                   c + radius * std::sin(a), 1.2),
            1.0);
  }
  return {k.layer(centre - static_cast<i32>(c), centre - static_cast<i32>(c))};
}

//==== the sets

struct Range {
  const char* name;
  i32 first, last;
};

struct SetSpec {
  const char* file;
  std::vector<Range> ranges;
  std::vector<i32> extra; // images stored outside every range
  std::vector<i32> skip;  // range numbers that hold no image
  std::function<Layers(const std::string& range, i32 index, i32 number)> draw;
};

Layers single(CImageLayer* layer) {
  return {layer};
}

FrameStyle frameStyle(i32 corner, f64 radius, f64 outline, f64 top, f64 bottom, f64 softness = 0) {
  return {corner, radius, outline, top, bottom, softness};
}

std::function<Layers(const std::string&, i32, i32)> frames(FrameStyle style) {
  return [style](const std::string&, i32 index, i32) { return frame(style, clockwisePiece(index)); };
}

std::vector<SetSpec> sets() {
  std::vector<SetSpec> all;
  // Buttons: a body (colour 0) and, for the pushed and active pieces, a rim (colour 2).
  std::vector<Range> buttonRanges = {
      {"", 1, 8},          {"Active", 21, 28},     {"Pushed", 11, 18},       {"Lamp", 30, 30},
      {"LampOff", 31, 31}, {"HR", 60, 60},         {"DynListArrow", 70, 70}, {"DynListCircle", 71, 71},
      {"Color", 80, 80},   {"ListArrow", 100, 100}};
  const char* singles[] = {"Arrow",     "ArrowSm",    "ArrowUp",  "ArrowUpDn", "ArrowRight",
                           "ArrowLeft", "DblArrowUp", "ArrowLR",  "IconLMB",   "IconLMBD",
                           "IconRMB",   "IconRMBD",   "IconWheel"};
  for (i32 i = 0; i < 13; ++i)
    buttonRanges.push_back({singles[i], 32 + i, 32 + i});
  buttonRanges.push_back({"IconCTRL", 50, 50});
  buttonRanges.push_back({"IconCMD", 51, 51});
  const char* glyphs[] = {"GlyphUndo",      "GlyphRedo",       "GlyphPower",     "GlyphOptions",
                          "GlyphWindow",    "GlyphClose",      "GlyphSettings",  "GlyphBypass",
                          "GlyphArrowLeft", "GlyphArrowRight", "GlyphArrowDown", "GlyphDblArrowDown",
                          "GlyphCloseSm"};
  for (i32 i = 0; i < 13; ++i)
    buttonRanges.push_back({glyphs[i], 200 + i, 200 + i});
  buttonRanges.push_back({"GlyphPolarity", 214, 214});
  auto buttonPieces = [](const std::string& range, i32 index) -> Layers {
    const bool pushed = range == "Pushed";
    const i32 piece = clockwisePiece(index);
    Layers layers = {framePiece(frameStyle(8, 6, 0, pushed ? 0.55 : 0.95, pushed ? 0.8 : 0.6), piece)};
    if (range != "")
      layers.push_back(framePiece(frameStyle(8, 6, 1.5, 1.0, 0.8), piece, 2));
    return layers;
  };
  all.push_back({"button.is", buttonRanges, {}, {}, [=](const std::string& range, i32 index, i32) {
                   if (range == "" || range == "Active" || range == "Pushed")
                     return buttonPieces(range, index);
                   return glyph(range);
                 }});

  all.push_back({"buttonab.is",
                 {{"", 1, 1}, {"B", 2, 2}, {"Active", 3, 3}, {"Pushed", 3, 3}},
                 {},
                 {},
                 [](const std::string&, i32, i32 number) {
                   Canvas body(40, 20, 0);
                   body.paint(box(0.5, 0.5, 39.5, 19.5, 6), vertical(0.9, 0.6, 20));
                   Canvas half(20, 20, number == 3 ? 3 : 1);
                   half.paint(box(1.5, 1.5, 18.5, 18.5, 5), 1.0);
                   return Layers{body.layer(-20, -10), half.layer(number == 2 ? 0 : -20, -10)};
                 }});

  all.push_back({"checkbox.is",
                 {{"", 1, 1}, {"Active", 1, 1}, {"Tick", 2, 2}, {"Pushed", 3, 3}},
                 {},
                 {},
                 // 16 layout units square, most of the 22-unit cell a check
                 // box stands in; the layer starts at the image box's corner,
                 // so that a picture centres the box and its tick in the cell.
                 [](const std::string&, i32, i32 number) {
                   Canvas c(32, 32, number == 2 ? 1 : 0);
                   if (number == 2)
                     c.paint(unite(stroke(7.5, 16, 13, 23, 3.6), stroke(13, 23, 24.5, 9, 3.6)), 1.0);
                   else
                     c.paint(cut(box(1.5, 1.5, 30.5, 30.5, 5.5), box(4.5, 4.5, 27.5, 27.5, 3.5)), number == 3 ? 0.6 : 0.9);
                   return single(c.layer(0, 0));
                 }});

  all.push_back(
      {"colorpicker.is",
       {{"GradWhite", 1, 1},
        {"GradBlack", 2, 2},
        {"Spectrum", 3, 3},
        {"SpectrumSelector", 4, 4},
        {"GradSelector", 5, 5}},
       {},
       {},
       // At scale 2.0: the tone field is 256 layout units square, the hue
       // strip 32 x 256; the strip's selector is 32 x 512 with its marker in
       // the middle (the picker moves it up by 256 x hue), the field's a 30
       // unit ring centred on the chosen point.
       [](const std::string&, i32, i32 number) {
         if (number <= 2) {
           Canvas c(512, 512, 0, 4);
           const bool white = number == 1;
           for (i32 y = 0; y < 512; ++y)
             for (i32 x = 0; x < 512; ++x) {
               const std::size_t i = static_cast<std::size_t>(y) * 512 + static_cast<std::size_t>(x);
               c.alpha[i] = white ? 1.0 - x / 511.0 : y / 511.0;
               c.red[i] = c.green[i] = c.blue[i] = white ? 1.0 : 0.0;
             }
           return single(c.layer(0, 0));
         }
         if (number == 3) {
           Canvas c(48, 512, 0, 4);
           for (i32 y = 0; y < 512; ++y)
             for (i32 x = 0; x < 48; ++x) {
               const std::size_t i = static_cast<std::size_t>(y) * 48 + static_cast<std::size_t>(x);
               const f64 h = 6.0 * y / 512.0;
               auto part = [&](f64 offset) {
                 const f64 k = std::fmod(offset + h, 6.0);
                 return std::clamp(std::min(k, 4.0 - k), 0.0, 1.0);
               };
               c.red[i] = part(5.0);
               c.green[i] = part(3.0);
               c.blue[i] = part(1.0);
               c.alpha[i] = 1.0;
             }
           return single(c.layer(0, 0));
         }
         if (number == 4) {
           Canvas c(64, 1024, 0, 4);
           c.paint(cut(box(0.5, 505, 63.5, 519, 3), box(4.5, 509, 59.5, 515, 1.5)), 1.0, 1.0, 0xFFFFFF);
           c.paint(cut(box(2, 507, 62, 517, 2.5), box(4.5, 509, 59.5, 515, 1.5)), 0.0, 1.0, 0x000000);
           return single(c.layer(0, 0));
         }
         Canvas c(60, 60, 0, 4);
         c.paint(ring(30, 30, 12, 3), 1.0, 1.0, 0xFFFFFF);
         c.paint(ring(30, 30, 10, 2), 0.0, 1.0, 0x000000);
         return single(c.layer(0, 0));
       }});

  // The control surface: point markers and their outlines, the rubber band's
  // edges, and the sliders of slider-mode layers (track pieces and thumbs).
  // Markers are drawn in the tinted layer, so each band shows in its colour.
  const std::vector<i32> csurfaceMarkers = {0, 10, 20, 30, 40, 50, 60, 70, 300, 310, 320, 400, 410, 420};
  all.push_back(
      {"csurface.is",
       {{"VSlider", 100, 105}, {"HSlider", 200, 205}},
       csurfaceMarkers,
       {},
       [](const std::string& range, i32 index, i32 number) {
         const bool vertical_ = range == "VSlider";
         if (!range.empty()) {
           Canvas c(vertical_ ? 12 : 24, vertical_ ? 24 : 12, index < 3 ? 0 : 1);
           if (index < 3)
             c.paint(vertical_ ? box(4, 0, 8, 24, index == 1 ? 0 : 2) : box(0, 4, 24, 8, index == 1 ? 0 : 2),
                     0.3);
           else
             c.paint(box(1, 1, c.width - 1, c.height - 1, 3), vertical(1.0, 0.7, c.height), 1.0);
           return single(c.layer(-c.width / 2, -c.height / 2));
         }
         if (number == 50 || number == 60) { // rubber-band edges, dashed, tiled along their axis
           Canvas c(number == 50 ? 8 : 1, number == 50 ? 1 : 8);
           c.paint(number == 50 ? box(0, 0, 4, 1, 0) : box(0, 0, 1, 4, 0), 1.0);
           return single(c.layer(0, 0));
         }
         const i32 kind = number % 100;     // 0 marker, 10/20 outlines; 30 anchor, 40/70 its outlines
         const bool faded = number >= 300 && number < 400; // bands hidden while another is edited
         const bool endPoint = number >= 400;
         const bool anchor = kind >= 30 || endPoint;
         Canvas c(20, 20);
         const f64 tone = faded ? 0.55 : 1.0;
         if (kind == 0 || kind == 30) {
           if (anchor) {
             c.paint(box(4.5, 4.5, 15.5, 15.5, 2), 0.3 * tone);
             c.paint(box(5.5, 5.5, 14.5, 14.5, 1.5), tone);
           } else {
             c.paint(circle(10, 10, 5.5), 0.3 * tone);
             c.paint(circle(10, 10, 4.5), tone);
           }
         } else { // outlines: selected thinner, current thicker
           const bool current = kind == 20 || kind == 70;
           const f64 thickness = current ? 2.0 : 1.2;
           if (anchor)
             c.paint(cut(box(1.5, 1.5, 18.5, 18.5, 3), box(1.5 + thickness, 1.5 + thickness, 18.5 - thickness,
                                                          18.5 - thickness, 2)),
                     tone);
           else
             c.paint(ring(10, 10, 8, thickness), tone);
         }
         return single(c.layer(-10, -10));
       }});

  all.push_back({"csurfacebg2.is", {{"", 1, 8}}, {}, {}, frames(frameStyle(10, 8, 0, 0.35, 0.25))});
  all.push_back({"csurfacebg2b.is",
                 {{"", 1, 8}, {"Corners", 11, 18}},
                 {},
                 {12, 14, 16, 17},
                 [](const std::string& range, i32 index, i32) {
                   return range == "Corners" ? frame(frameStyle(6, 6, 1.5, 0.9, 0.7), index)
                                             : frame(frameStyle(10, 8, 0, 0.4, 0.3), index);
                 }});

  const struct {
    const char* file;
    FrameStyle style;
  } plainFrames[] = {
      {"editbox.is", frameStyle(4, 3, 0, 0.15, 0.25)},
      {"framex1.is", frameStyle(6, 5, 1, 0.8, 0.6)},
      {"framex2.is", frameStyle(8, 7, 2, 0.8, 0.5)},
      {"instancename.is", frameStyle(6, 6, 0, 0.2, 0.12)},
      {"multichange.is", frameStyle(5, 4, 1.5, 1.0, 1.0)},
      {"popup.is", frameStyle(6, 4, 0, 0.22, 0.18)},
      {"popup2.is", frameStyle(6, 4, 1, 0.9, 0.9)},
      {"shadow.is", frameStyle(12, 10, 0, 0.0, 0.0, 10)},
      {"shadowhard.is", frameStyle(6, 4, 0, 0.0, 0.0, 3)},
      {"statusbar.is", frameStyle(4, 2, 0, 0.3, 0.2)},
  };
  for (const auto& f : plainFrames)
    all.push_back({f.file, {{"", 1, 8}}, {}, {}, frames(f.style)});

  all.push_back({"framedecor.is",
                 {{"s0_r6_g0_i206_v1", 1, 8}, {"s0_r14_g0_i255_v0", 11, 18}},
                 {},
                 {12, 14, 16, 17},
                 [](const std::string& range, i32 index, i32) {
                   return range == "s0_r6_g0_i206_v1" ? frame(frameStyle(6, 6, 0, 206 / 255.0, 0.7), index)
                                                      : frame(frameStyle(14, 14, 0, 1.0, 1.0), index);
                 }});

  all.push_back({"groupcaption.is",
                 {{"", 1, 8}, {"Pushed", 1, 8}},
                 {},
                 {3, 4, 5, 6, 7},
                 [](const std::string&, i32, i32 number) {
                   // Left cap, middle and right cap of the caption tab, body and highlight.
                   const i32 w = number == 2 ? 1 : 10;
                   Canvas body(w, 22, 0);
                   Canvas light(w, 22, 2);
                   const f64 x0 = number == 8 ? -10 : 0.5, x1 = number == 1 ? 30 : (number == 8 ? 9.5 : 1);
                   body.paint(box(x0, 0.5, x1, 21.5, number == 2 ? 0 : 6), vertical(0.8, 0.6, 22));
                   light.paint(box(x0, 0.5, x1, 2.5, number == 2 ? 0 : 2), 1.0, 0.6);
                   const i32 x = number == 1 ? -10 : 0;
                   return Layers{body.layer(x, -11), light.layer(x, -11)};
                 }});

  all.push_back({"knob3.is",
                 {{"BG", 0, 0},
                  {"Base", 1, 1},
                  {"Hairlines", 3, 3},
                  {"HairlineZero", 4, 4},
                  {"ColorHover", 5, 5},
                  {"Indicator", 6, 126},
                  {"LED", 127, 247}},
                 {2},
                 {},
                 [](const std::string& range, i32 index, i32 number) {
                   // The knob places image 0 (the background) centred in its
                   // slot and draws every other image at the same corner, so
                   // each layer sits around the background's centre.
                   constexpr i32 kCentre = 25;
                   if (range == "Indicator")
                     return knobPointer(index, 121, 16, kCentre);
                   if (range == "LED")
                     return knobArc(index, 121, 21, 3, kCentre);
                   if (range == "Hairlines" || range == "HairlineZero")
                     return hairlines(26, range == "HairlineZero", kCentre);
                   if (range == "BG")
                     return knobBase(24, 0, 0.15, 0.25, kCentre);
                   if (range == "ColorHover")
                     return knobBase(18, 2, 0.4, 0.4, kCentre);
                   return knobBase(number == 2 ? 19 : 18, 0, 0.95, 0.55, kCentre); // 2: the base's rim
                 }});

  all.push_back({"knob4.is",
                 {{"KnobPointer", 0, 125},
                  {"KnobLight", 126, 251},
                  {"KnobTeeth", 252, 257},
                  {"KnobStatic", 258, 258},
                  {"KnobStaticColor", 259, 259}},
                 {},
                 {},
                 [](const std::string& range, i32 index, i32) {
                   // As above, around the centre of image 0 (the first
                   // pointer); 24 layout units across at scale 1.0.
                   constexpr i32 kCentre = 26;
                   if (range == "KnobPointer")
                     return knobPointer(index, 126, 24, kCentre);
                   if (range == "KnobLight")
                     return knobArc(index, 126, 31, 1, kCentre);
                   if (range == "KnobTeeth") {
                     Canvas k(64, 64, 0);
                     for (i32 t = 0; t < 12; ++t) {
                       const f64 a = (t + index / 6.0) * kPi / 6;
                       k.paint(stroke(32 + 24 * std::cos(a), 32 + 24 * std::sin(a), 32 + 29 * std::cos(a),
                                      32 + 29 * std::sin(a), 3),
                               0.6);
                     }
                     return single(k.layer(kCentre - 32, kCentre - 32));
                   }
                   return knobBase(24, range == "KnobStatic" ? 0 : 1, 0.9, 0.6, kCentre);
                 }});

  all.push_back({"knoblabels.is",
                 {{"LabelBG", 0, 0}, {"LabelSmallBG", 1, 1}},
                 {},
                 {},
                 [](const std::string&, i32, i32 number) {
                   const i32 w = number == 0 ? 60 : 40, h = number == 0 ? 18 : 14;
                   Canvas c(w, h, 0);
                   c.paint(box(0.5, 0.5, w - 0.5, h - 0.5, h / 2.0 - 1), 0.15);
                   return single(c.layer(-w / 2, -h / 2));
                 }});

  all.push_back({"ruler.is", {{"", 0, 23}}, {}, {}, [](const std::string&, i32 index, i32) {
                   // Tick marks: long every sixth, middle every third.
                   const i32 length = index % 6 == 0 ? 12 : (index % 3 == 0 ? 8 : 5);
                   Canvas c(2, length, 0);
                   c.paint(box(0, 0, 2, length, 0), 0.7);
                   return single(c.layer(-1, -length));
                 }});

  all.push_back(
      {"scroller.is",
       {{"VBase", 0, 0},
        {"VBar", 1, 5},
        {"VButtonNext", 6, 6},
        {"VButtonPrev", 7, 7},
        {"VButtonNextPushed", 8, 8},
        {"VButtonPrevPushed", 9, 9},
        {"HBase", 10, 10},
        {"HBar", 11, 15},
        {"HButtonNext", 16, 16},
        {"HButtonPrev", 17, 17},
        {"HButtonNextPushed", 18, 18},
        {"HButtonPrevPushed", 19, 19},
        {"Pan", 20, 20},
        {"PanPushed", 21, 21}},
       {},
       {},
       [](const std::string& range, i32 index, i32 number) {
         const bool v = number < 10;
         if (range == "VBase" || range == "HBase") {
           Canvas c(v ? 12 : 1, v ? 1 : 12, 0);
           c.paint(box(0, 0, c.width, c.height, 0), 0.12);
           return single(c.layer(v ? -6 : 0, v ? 0 : -6));
         }
         if (range == "VBar" || range == "HBar") {
           // The thumb's pieces as the bar draws them: the middle (tiled), the
           // end cap, the start cap, then the end and start grips. A cap is
           // rounded on its outer side only: its box runs on past the inner edge.
           // The thumb takes the view's own colour, the grips its edge colours.
           Canvas c(v ? 10 : 8, v ? 8 : 10, index < 3 ? 0 : (index == 4 ? 2 : 1));
           const f64 w = c.width;
           const f64 h = c.height;
           const Distance piece = index >= 3   ? circle(w / 2.0, h / 2.0, 1.5)
                                  : index == 0 ? box(0, 0, w, h, 0)
                                  : index == 1 ? (v ? box(0, -4, w, h, 4) : box(-4, 0, w, h, 4))
                                               : (v ? box(0, 0, w, h + 4, 4) : box(0, 0, w + 4, h, 4));
           c.paint(piece, 0.8);
           return single(c.layer(-c.width / 2, -c.height / 2));
         }
         if (range.rfind("Pan", 0) == 0) {
           Canvas c(16, 16, 0);
           Canvas mark(16, 16, 1);
           c.paint(circle(8, 8, 7), range == "Pan" ? 0.7 : 0.5);
           mark.paint(unite(stroke(4, 8, 12, 8, 1.6), stroke(8, 4, 8, 12, 1.6)), 1.0);
           return Layers{c.layer(-8, -8), mark.layer(-8, -8)};
         }
         const bool next = range.find("Next") != std::string::npos;
         const bool pushed = range.find("Pushed") != std::string::npos;
         Canvas body(12, 12, 0);
         Canvas arrow(12, 12, 1);
         body.paint(box(0.5, 0.5, 11.5, 11.5, 3), pushed ? 0.5 : 0.7);
         arrow.paint(arrowHead(6, 6, 3, v ? (next ? kPi / 2 : -kPi / 2) : (next ? 0 : kPi)), 1.0);
         return Layers{body.layer(-6, -6), arrow.layer(-6, -6)};
       }});

  all.push_back(
      {"shadowknob.is", {{"", 1, 1}}, {}, {}, [](const std::string&, i32, i32) {
         Canvas c(64, 64, 0);
         c.paint(
             [](f64 x, f64 y) { return 0.5 - std::clamp((30 - std::hypot(x - 32, y - 34)) / 14, 0.0, 1.0); },
             0.0, 0.6);
         return single(c.layer(-32, -32));
       }});

  all.push_back({"texture.is", {}, {0}, {}, [](const std::string&, i32, i32) {
                   // A fine woven grain from a fixed integer hash.
                   Canvas c(64, 64, 0);
                   for (i32 y = 0; y < 64; ++y)
                     for (i32 x = 0; x < 64; ++x) {
                       u32 h = static_cast<u32>(x) * 374761393u + static_cast<u32>(y) * 668265263u;
                       h = (h ^ (h >> 13)) * 1274126177u;
                       const std::size_t i = static_cast<std::size_t>(y) * 64 + static_cast<std::size_t>(x);
                       c.shade[i] = ((x + y) % 4 < 2 ? 0.55 : 0.45) + ((h >> 24) & 0x1F) / 255.0;
                       c.alpha[i] = 0.1;
                     }
                   return single(c.layer(0, 0));
                 }});

  all.push_back(
      {"quorvel.is", {{"", 0, 0}, {"Small", 1, 1}}, {}, {}, [](const std::string&, i32, i32 number) {
         // The maker's mark: a ring broken by a rising stroke, and three bars.
         const f64 s = number == 0 ? 1.0 : 0.6;
         const i32 w = static_cast<i32>(120 * s), h = static_cast<i32>(48 * s);
         Canvas c(w, h, 0, 4);
         c.paint(cut(ring(24 * s, 24 * s, 17 * s, 6 * s), box(30 * s, 26 * s, 44 * s, 44 * s, 0)), 1.0, 1.0,
                 0xE8EEF2);
         c.paint(stroke(28 * s, 30 * s, 42 * s, 44 * s, 6 * s), 1.0, 1.0, 0xF2A03C);
         for (i32 b = 0; b < 3; ++b)
           c.paint(box((54 + b * 20) * s, (14 + b * 4) * s, (68 + b * 20) * s, 38 * s, 2 * s), 1.0, 1.0,
                   0xE8EEF2);
         return single(c.layer(0, 0));
       }});
  return all;
}

CError* failure(const std::string& what) {
  return KEL_ERROR("@kelstr_ImageSetTool_Failed %1", CString::fromUTF8(what));
}

CError* writeSet(const SetSpec& spec, const CString& output) {
  CImageSet set;
  auto store = [&](const std::string& range, i32 index, i32 number) -> CError* {
    if (set.image(number) != nullptr ||
        std::find(spec.skip.begin(), spec.skip.end(), number) != spec.skip.end())
      return nullptr;
    Layers layers = spec.draw(range, index, number);
    CImage* image = imageFromLayers(std::vector<const CImageLayer*>(layers.begin(), layers.end()));
    for (CImageLayer* layer : layers)
      delete layer;
    if (image == nullptr)
      return failure(std::string(spec.file) + ": image " + std::to_string(number) + " is not drawable");
    set.setImage(number, image);
    return nullptr;
  };
  for (const Range& range : spec.ranges) {
    set.setRange(CString(range.name), range.first, range.last);
    for (i32 n = range.first; n <= range.last; ++n)
      KEL_TRY(store(range.name, n - range.first, n));
  }
  for (const i32 n : spec.extra)
    KEL_TRY(store("", 0, n));
  KEL_TRY(set.saveToFile(CString::concat(output, (std::string("/") + spec.file).c_str())));
  return nullptr;
}

CError* run(const CString& which, const CString& output) {
  const std::string name = which.toStdString();
  bool found = false;
  for (const SetSpec& spec : sets()) {
    if (name != "all" && name != spec.file)
      continue;
    found = true;
    KEL_TRY(writeSet(spec, output));
  }
  return found ? nullptr : failure("no image set called " + name);
}

} // namespace
} // namespace kel

int main(int argc, char** argv) {
  return kel::runToolMain(argc, argv, "kel_imageset_tool <set file name or all> <output folder>", &kel::run);
}
