#include "UI/Views/CViewRenderPasses.h"

#include <gtest/gtest.h>

namespace kel {
namespace {

struct CPassFixture {
  CLinearBitmap bitmap;
  CWindowRendererThread job;

  CPassFixture() {
    CError* error = bitmap.resize(16, 8, false);
    EXPECT_EQ(error, nullptr);
    bitmap.fillRectFixed({0, 0, 16, 8}, 0x00FFFFFFu, 32768);
    job.begin(bitmap, 100, 200);
    job.clip = {2, 1, 10, 5};
  }
  u32 red(i32 x, i32 y) const { return bitmap.pixel(x, y) & 0xFFu; }
};

TEST(CViewRenderPassesTest, OpacityBlendsOverWhatLiesBeneath) {
  struct Case {
    f64 opacity;
    u32 red;
  };
  for (const Case c : {Case{0.5, 128}, Case{0.25, 191}, Case{0.99, 0}, Case{1.0, 0}}) {
    SCOPED_TRACE(c.opacity);
    CPassFixture f;
    renderViewPasses(f.job, c.opacity, false, 0.0, [&](CViewPass pass) {
      EXPECT_EQ(pass, CViewPass::plain);
      // At 0.99 or more the view draws straight into the job's bitmap.
      EXPECT_EQ(f.job.target == &f.bitmap, c.opacity >= 0.99);
      f.job.target->fillRectFixed({0, 0, 16, 8}, 0x00000000u, 32768); // black, past the clip on purpose
    });
    EXPECT_EQ(f.job.target, &f.bitmap);
    EXPECT_EQ(f.red(5, 3), c.red);
    if (c.opacity < 0.99) {
      EXPECT_EQ(f.red(0, 0), 255u); // outside the clip nothing changes
    }
  }
}

TEST(CViewRenderPassesTest, MorphDrawsThePassesByProgress) {
  struct Case {
    f64 progress;
    f64 opacity;
    bool source;
    bool target;
    u32 red; // the source pass draws black, the target pass green
    u32 green;
  };
  // The passes go over the background one after the other: at 0.5 the
  // source halves the white, then the target covers half of that.
  const Case cases[] = {
      {0.005, 1.0, true, false, 1, 1},
      {0.5, 1.0, true, true, 64, 192},
      {0.995, 1.0, false, true, 1, 255},
      {0.5, 0.25, true, true, 207, 239},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.progress);
    CPassFixture f;
    bool drewSource = false;
    bool drewTarget = false;
    renderViewPasses(f.job, c.opacity, true, c.progress, [&](CViewPass pass) {
      ASSERT_NE(pass, CViewPass::plain);
      const bool isSource = pass == CViewPass::morphSource;
      (isSource ? drewSource : drewTarget) = true;
      EXPECT_EQ(f.job.target, isSource ? &f.job.morphSourceLayer : &f.job.morphTargetLayer);
      f.job.target->fillRectFixed(f.job.clip, isSource ? 0x00000000u : 0x0000FF00u, 32768);
    });
    EXPECT_EQ(drewSource, c.source);
    EXPECT_EQ(drewTarget, c.target);
    EXPECT_NEAR(static_cast<f64>(f.red(5, 3)), static_cast<f64>(c.red), 1.0);
    EXPECT_NEAR(static_cast<f64>((f.bitmap.pixel(5, 3) >> 8) & 0xFFu), static_cast<f64>(c.green), 1.0);
    EXPECT_EQ(f.red(1, 0), 255u);
  }
}

} // namespace
} // namespace kel
