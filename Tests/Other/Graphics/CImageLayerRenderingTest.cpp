/*
 * Checks the copies of a raw layer that getRendered makes for a drawing scale. The geometry tests
 * fix where such a copy lies on whole pixels and where its sampling starts in the source. Further
 * tests compare its pixels with a direct call of the resampler and require that a scale is
 * rendered once and then handed out again, also when several threads ask together. Layers are
 * loaded from records built in memory, which must stay alive as long as the layer.
 */
#include "Core/IO/CMemoryReader.h"
#include "Other/Graphics/CImageLayer.h"
#include "Other/Graphics/CImageResampler.h"

#include "Support/CImageTestSupport.h"

#include <gtest/gtest.h>

#include <latch>
#include <thread>
#include <vector>

namespace kel {
namespace {

using testing_images::decodedPixels;
using testing_images::LayerFields;
using testing_images::layerRecord;
using testing_images::randomPixels;

// A raw layer read from a record; the record is kept alive beside it.
struct RawLayer {
  // Declared before layer so that it is built first and destroyed last; the layer's pixels may
  // point into it.
  std::vector<u8> record;
  CImageLayer layer;

  RawLayer(const LayerFields& fields, const std::vector<u8>& pixels) : record(layerRecord(fields, pixels)) {
    CMemoryReaderStatic in(record.data(), static_cast<i32>(record.size()));
    CError* error = layer.load(in);
    // EXPECT and not ASSERT, because gtest's ASSERT macros return from the function and do not
    // compile in a constructor.
    EXPECT_EQ(error, nullptr);
    destroyError(error);
  }
};

LayerFields fields(i16 width, i16 height, i16 x, i16 y, i16 alignment = 0, i16 bytesPerPixel = 2) {
  // The scale is not set here, so the layers keep the default of LayerFields, 2.0, which the tests
  // below call the own scale.
  LayerFields f;
  f.width = width;
  f.height = height;
  f.xOffset = x;
  f.yOffset = y;
  f.alignment = alignment;
  f.bytesPerPixel = bytesPerPixel;
  return f;
}

TEST(CImageLayerRenderingTest, GeometryPlacesRenderingsOnWholePixels) {
  // The step is 2.0 / scale. The left edge is rounded down and the right edge up: 31 pixels at x
  // 61 and scale 1 run from 30.5 to 46, giving x 30 and width 16. Sampling starts at x * step -
  // offset + (step - 1) / 2, here 60 - 61 + 0.5 = -0.5. The alignment leaves position and size
  // alone and moves only xSource: at scale 1.25 by 0.4 when centred and 0.8 when aligned right.
  const struct {
    const char* name;
    LayerFields layer;
    f64 scale;
    i32 width, height, x, y;
    f64 xSource, ySource, step;
  } cases[] = {
      {"own scale", fields(30, 30, 62, 80), 2.0, 30, 30, 62, 80, 0.0, 0.0, 1.0},
      {"30 x 30 at half scale", fields(30, 30, 62, 80), 1.0, 15, 15, 31, 40, 0.5, 0.5, 2.0},
      {"31 x 1 at x 61", fields(31, 1, 61, 0), 1.0, 16, 1, 30, 0, -0.5, 0.5, 2.0},
      {"scale 1.25", fields(8, 8, 12, 0), 1.25, 6, 5, 7, 0, -0.8 + 0.3, 0.3, 1.6},
      {"scale 1.25, aligned right", fields(8, 8, 12, 0, 2), 1.25, 6, 5, 7, 0, -0.5 + 0.8, 0.3, 1.6},
      {"scale 1.25, centred", fields(8, 8, 12, 0, 1), 1.25, 6, 5, 7, 0, -0.5 + 0.4, 0.3, 1.6},
      {"scale 1.25, aligned bottom", fields(8, 8, 12, 0, 8), 1.25, 6, 5, 7, 0, -0.5, 0.3, 1.6},
      {"negative offsets", fields(10, 20, -3, -26), 1.0, 6, 10, -2, -13, -1 + 0.5, 0.5, 2.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Blank pixels of two bytes will do, as only the placement is looked at.
    RawLayer raw(c.layer, std::vector<u8>(static_cast<std::size_t>(c.layer.width) * c.layer.height * 2, 0));
    i32 width, height, x, y;
    f64 xSource, ySource, step;
    raw.layer.getRenderGeometry(c.scale, width, height, x, y, xSource, ySource, step);
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
    EXPECT_EQ(x, c.x);
    EXPECT_EQ(y, c.y);
    EXPECT_NEAR(xSource, c.xSource, 1e-12);
    EXPECT_NEAR(ySource, c.ySource, 1e-12);
    EXPECT_NEAR(step, c.step, 1e-15);
  }
}

// The kept scratch contexts can be freed (as a library does before it is
// unloaded) between renderings; the next rendering makes its own and gives
// the same pixels.
TEST(CImageLayerRenderingTest, FreedScratchContextsAreMadeAgain) {
  const std::vector<u8> pixels = randomPixels(30, 30, 4, 22);
  RawLayer first(fields(30, 30, 62, 80, 0, 4), pixels);
  // A second layer with the same pixels is needed because the first keeps its rendering and would
  // return it without resampling again.
  RawLayer second(fields(30, 30, 62, 80, 0, 4), pixels);
  const std::vector<u8> before = decodedPixels(*first.layer.getRendered(1.0));
  CImageLayer::releaseIdleResampleContexts();
  // The repeated call finds nothing left to free and must cope with that.
  CImageLayer::releaseIdleResampleContexts();
  EXPECT_EQ(decodedPixels(*second.layer.getRendered(1.0)), before);
}

TEST(CImageLayerRenderingTest, RenderingsAreMadeOncePerScale) {
  const std::vector<u8> pixels = randomPixels(30, 30, 4, 21);
  RawLayer raw(fields(30, 30, 62, 80, 0, 4), pixels);
  CImageLayer& layer = raw.layer;

  // The own scale: a run-length copy without resampling.
  CImageLayer* same = layer.getRendered(2.0);
  // Even at its own scale a raw layer does not hand out itself but an encoded copy, which it keeps
  // for the next request.
  ASSERT_NE(same, &layer);
  EXPECT_EQ(layer.getRendered(2.0), same);
  EXPECT_TRUE(same->isEncoded());
  EXPECT_EQ(same->width(), 30);
  EXPECT_EQ(same->xOffset(), 62);
  EXPECT_EQ(same->fillShade(), 255);
  CImageLayer reference;
  // The reference encodes the same source pixels directly. Comparing decoded pixels leaves out
  // fields such as the fill shade, which differ here.
  reference.setup(0, 30, 30, 0, 0, 0, 0, 0, 4, 0, pixels.data(), 32, 2.0, 0.0);
  reference.setBitmap(pixels.data(), 32);
  EXPECT_EQ(decodedPixels(*same), decodedPixels(reference));

  // Half scale: the resampler's output, encoded.
  CImageLayer* half = layer.getRendered(1.0);
  EXPECT_EQ(half->scale(), 1.0);
  EXPECT_EQ(half->inverseScale(), 1.0);
  EXPECT_EQ(half->width(), 15);
  EXPECT_EQ(half->yOffset(), 40);
  EXPECT_EQ(half->widthExtension(), 0);
  CResampleParams params;
  // The same sampling as the geometry gives for half scale, step 2 and start 0.5, except that the
  // resampler takes the step with a minus sign.
  params.xStep = params.yStep = -2.0;
  params.xOffset = params.yOffset = 0.5;
  std::vector<u8> direct(15 * 15 * 4);
  CResampleContext context;
  ASSERT_EQ(CImageLayer::resample(&context, pixels.data(), 30, 30, direct.data(), 15, 15, 4, &params), 15);
  reference.setup(0, 15, 15, 0, 0, 0, 0, 0, 4, 0, direct.data(), 32, 1.0, 0.0);
  reference.setBitmap(direct.data(), 32);
  EXPECT_EQ(decodedPixels(*half), decodedPixels(reference));

  // Scales that differ in the last digits are different keys.
  EXPECT_NE(layer.getRendered(1.0000001), half);
  EXPECT_EQ(layer.getRendered(1.0), half);
  // The three are 2.0, 1.0 and 1.0000001; the repeated requests added none.
  EXPECT_EQ(layer.renderingCount(), 3);

  // An encoded layer is drawn as it is, at any scale.
  EXPECT_EQ(half->getRendered(2.0), half);
  EXPECT_EQ(half->renderingCount(), 0);
}

TEST(CImageLayerRenderingTest, FillShadeOfARenderingIsComputedWhenMissing) {
  LayerFields f = fields(20, 20, 0, 0, 0, 4);
  // -1 marks the shade as missing. Byte 0 of all pixels is 60, so the computed shade is 60 both
  // for the copy at own scale and for the resampled one.
  f.fillShade = -1;
  std::vector<u8> pixels(20 * 20 * 4, 255);
  for (std::size_t i = 0; i < pixels.size(); i += 4)
    pixels[i] = 60; // blue
  RawLayer raw(f, pixels);
  EXPECT_EQ(raw.layer.getRendered(2.0)->fillShade(), 60);
  EXPECT_EQ(raw.layer.getRendered(1.0)->fillShade(), 60);
}

TEST(CImageLayerRenderingThreads, ThreadsAskingAtOnceShareOneRendering) {
  constexpr i32 kThreads = 4;
  // A new layer in each round, since only the first request for a scale can race; the latch makes
  // the four threads ask together.
  for (i32 round = 0; round < 10; ++round) {
    RawLayer raw(fields(64, 64, 3, 5), randomPixels(64, 64, 2, 40 + round));
    std::latch start(kThreads);
    CImageLayer* results[kThreads] = {};
    std::vector<std::thread> threads;
    for (i32 t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        results[t] = raw.layer.getRendered(1.25);
      });
    // The slots are read only after the joins, and each thread wrote just its own.
    for (std::thread& thread : threads)
      thread.join();
    for (CImageLayer* result : results)
      EXPECT_EQ(result, results[0]);
    // Equal pointers alone would not show a second rendering that was made and also stored; the
    // count does.
    EXPECT_EQ(raw.layer.renderingCount(), 1);
  }
}

} // namespace
} // namespace kel
