// A window frame composed over the sector map and rendered: a 1137 x 995
// window of 300 views (panels, text-sized fills, knob images, some at half
// opacity), drawn from scratch and after one small view changes, on the
// calling thread alone. Baseline: the same views drawn straight into one
// window-sized bitmap, with no sectors and no dirty tracking.

#include "UI/Drawing/CSectorPainter.h"

#include "Core/CError.h"
#include "Other/Graphics/CColor.h"
#include "Other/Graphics/CImageLayer.h"

#include "Support/CSectorTestViews.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace kel {
namespace {

// Composes a fixed scene of panels, text-sized fills and knob images, and times its painting. The
// scene's constructor builds the view tree from a constant seed, so runs draw the same picture,
// and then hands the root to the sector map that the painter works on. Two benchmarks mark an area
// in the map, the whole root or one text view, and call paint(). The baseline bypasses map and
// painter, flattening the tree into a drawing order and drawing each view into one bitmap.
constexpr i32 kWidth = 1137;
constexpr i32 kHeight = 995;
constexpr i32 kKnob = 48;

struct CFrameScene {
  CMapView root;
  // Owns the views below the root. The tree links to them by raw pointer, and unique_ptr keeps
  // their addresses fixed while this vector grows.
  std::vector<std::unique_ptr<CMapView>> views;
  std::vector<u8> knobPixels;
  CImageLayer knobLayer;
  CColor knobColour;
  CPreparedImage knob;
  CSectorMapOf<CMapView> map;
  // Bound to map, which therefore has to be declared first.
  CSectorPainterOf<CMapView> painter{map};

  CFrameScene() {
    for (i32 y = 0; y < kKnob; ++y)
      for (i32 x = 0; x < kKnob; ++x) {
        const f64 dx = x - 23.5;
        const f64 dy = y - 23.5;
        const f64 r = std::sqrt(dx * dx + dy * dy);
        knobPixels.push_back(static_cast<u8>(128 + 100 * std::sin(std::atan2(dy, dx) * 3.0)));
        // Opaque inside radius 20, then a linear fade to zero at 24: a distance of 22 gives 255 *
        // 2 / 4, stored as 127.
        knobPixels.push_back(r < 20.0 ? 255 : (r < 24.0 ? static_cast<u8>(255 * (24.0 - r) / 4.0) : 0));
      }
    // Must follow the loop, because push_back can move the pixels and leave an earlier data()
    // pointer dangling.
    knobLayer.setup(0, kKnob, kKnob, 0, 0, 0, 0, 0, 2, 0, knobPixels.data(), 16, 1.0, 0.0);
    knobLayer.setBitmap(knobPixels.data(), 16);
    knobColour.setRGBContrast(180, 120, 60, 0.5, 1.0, 0.0);
    CLinearBitmap::prepareImage(knob, &knobLayer, knobColour, false, 1.0);

    root.clip = {0, 0, kWidth, kHeight};
    root.colour = 0x00202020u;
    u32 seed = 0x1234567u;
    // A xorshift generator; its seed must not be zero, or it would return zero forever. An added
    // or reordered call changes the views made after it.
    auto next = [&] {
      seed ^= seed << 13;
      seed ^= seed >> 17;
      seed ^= seed << 5;
      return seed;
    };
    // 50 panels in a grid, each holding 4 text-sized fills; 50 knobs on top: 300 views.
    for (i32 i = 0; i < 50; ++i) {
      auto panel = std::make_unique<CMapView>();
      // Six columns: panel 7 lands in column 1, row 1, at (191, 101). The last column ends at 1132
      // and the ninth row at 889, both inside the window.
      const f64 x = (i % 6) * 189.0 + 2.0;
      const f64 y = (i / 6) * 99.0 + 2.0;
      panel->clip = {x, y, 185.0, 95.0};
      panel->colour = next() & 0x00FFFFFFu;
      root.adopt(*panel);
      for (i32 t = 0; t < 4; ++t) {
        auto text = std::make_unique<CMapView>();
        text->clip = {x + 6.0, y + 6.0 + t * 20.0, 80.0 + (next() % 80), 14.0};
        text->colour = next() & 0x00FFFFFFu;
        if (t == 3)
          text->opacity = 0.5;
        panel->adopt(*text);
        views.push_back(std::move(text));
      }
      views.push_back(std::move(panel));
    }
    for (i32 k = 0; k < 50; ++k) {
      auto knobView = std::make_unique<CMapView>();
      // The modulus keeps knobs whole inside the window: x is at most 1088, so the right edge is
      // at most 1136.
      knobView->clip = {static_cast<f64>(next() % (kWidth - kKnob)), static_cast<f64>(next() % (kHeight - kKnob)),
                        kKnob, kKnob};
      knobView->image = &knob;
      knobView->zIndex = 1;
      root.adopt(*knobView);
      views.push_back(std::move(knobView));
    }
    map.setGeometry(&root, kWidth, kHeight, 1.0);
  }
};

void BM_Frame_FromScratch(benchmark::State& state) {
  CFrameScene scene;
  for (auto _ : state) {
    scene.map.addView(scene.root.clip, &scene.root); // every sector drawn whole
    logAndDestroyError(scene.painter.paint(nullptr, static_cast<i32>(state.range(0))));
  }
  state.counters["views"] = static_cast<f64>(scene.views.size());
}

void BM_Frame_OneSmallViewChanged(benchmark::State& state) {
  CFrameScene scene;
  // Paints the full scene once beforehand, so the loop measures just the small change.
  logAndDestroyError(scene.painter.paint(nullptr, 0));
  // Each panel adds five entries, its four texts before itself, so index 7 is the third text of
  // the second panel, not a half-opacity one.
  CMapView& text = *scene.views[7];
  for (auto _ : state) {
    // Flipping the 24 colour bits alternates between two colours, so each pass has a real change
    // to draw.
    text.colour ^= 0x00FFFFFFu;
    scene.map.invalidateRect(text.clip, &text);
    logAndDestroyError(scene.painter.paint(nullptr, 0));
  }
}

void BM_Frame_Baseline_DirectWholeWindow(benchmark::State& state) {
  CFrameScene scene;
  CLinearBitmap window;
  logAndDestroyError(window.resize(kWidth, kHeight, false));
  CWindowRendererThread job;
  job.begin(window, 0, 0);
  // Drawing order: root, each panel followed by its texts, then the knobs, which have zIndex 1 and
  // must end up on top.
  std::vector<CMapView*> order{&scene.root};
  for (CMapView* v : scene.root.children) {
    if (v->zIndex == 0)
      order.push_back(v);
    for (CMapView* c : v->children)
      order.push_back(c);
  }
  for (CMapView* v : scene.root.children)
    if (v->zIndex == 1)
      order.push_back(v);
  for (auto _ : state) {
    for (CMapView* v : order) {
      const f64 area[4] = {v->clip.x, v->clip.y, v->clip.width, v->clip.height};
      // The job is shared by all views, so its clip is set again before each draw and cut to the
      // bitmap's bounds.
      job.clip = intersectPixelRects(toPixelRect(area), {0, 0, kWidth, kHeight});
      job.target = &window;
      v->draw(job);
    }
    benchmark::DoNotOptimize(window.pixels());
  }
}

BENCHMARK(BM_Frame_FromScratch)->Arg(0)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Frame_OneSmallViewChanged)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Frame_Baseline_DirectWholeWindow)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace kel
