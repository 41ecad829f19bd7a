// Image layers prepared at the window scale: requests wait for the frame's
// preparation, each layer is rasterised once per scale, the job count
// follows the work, and image jobs finish before any render job draws.

#include "Support/CWindowTreeTestSupport.h"

#include "Core/IO/CMemoryReader.h"
#include "Other/Graphics/CImageLayer.h"
#include "Support/CImageTestSupport.h"
#include "UI/Drawing/CSectorPainter.h"
#include "Other/Graphics/CColor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

namespace kel::test {
namespace {

// A raw (not encoded) two-byte layer of w x h pixels at scale 1, read from
// a record as the image sets' layers are; the record stays beside it.
struct CRawLayer : public CKelMemAllocator {
  std::vector<u8> record;
  CImageLayer layer;
};

std::unique_ptr<CRawLayer> rawLayer(i16 w, i16 h) {
  testing_images::LayerFields fields;
  fields.scale = 1.0;
  fields.width = w;
  fields.height = h;
  std::vector<u8> pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 2u);
  for (std::size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = static_cast<u8>(i % 2 == 0 ? 200 : 255 - i % 97);
  auto made = std::make_unique<CRawLayer>();
  made->record = testing_images::layerRecord(fields, pixels);
  CMemoryReaderStatic in(made->record.data(), static_cast<i32>(made->record.size()));
  EXPECT_EQ(takeMessage(made->layer.load(in)), "");
  return made;
}

class CWindowPreparedImageTest : public CWindowTreeTest {
protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CWindowTreeTest::SetUp());
    colour_.setFlat(10, 20, 30);
  }
  void request(CPreparedImage& record, CImageLayer* layer, f64 scale, f64 opacity = 1.0) {
    shared_->requestPreparedImage(record, layer, colour_, 255, opacity, scale);
  }
  CColor colour_;
};

TEST_F(CWindowPreparedImageTest, ALayerIsRasterisedOncePerScaleAndItsRecordsWaitForThePreparation) {
  std::unique_ptr<CRawLayer> raw = rawLayer(12, 10);
  CImageLayer* layer = &raw->layer;

  // Twice in one frame: both records wait for one rasterisation.
  CPreparedImage first;
  CPreparedImage second;
  CPreparedImage faint;
  request(first, layer, 1.0);
  request(second, layer, 1.0, 0.5);
  request(faint, layer, 1.0, 0.004);
  EXPECT_EQ(first.rendering, nullptr);
  EXPECT_EQ(second.rendering, nullptr);
  shared_->prepareImages(0);
  EXPECT_EQ(shared_->getPreparedImageCount(), 1);
  EXPECT_EQ(shared_->getLastImageJobCount(), 0); // one pending image: never a job
  const CImageLayer* rendering = layer->getRendered(1.0);
  EXPECT_EQ(first.rendering, rendering);
  EXPECT_EQ(second.rendering, rendering);
  EXPECT_EQ(first.opacity, 32768);
  EXPECT_EQ(second.opacity, 16384);
  EXPECT_EQ(faint.opacity, 0); // nothing is drawn

  // A later frame at the same scale draws without waiting.
  CPreparedImage later;
  request(later, layer, 1.0);
  EXPECT_EQ(later.rendering, rendering);

  // A new scale prepares it again; the old scale's stays.
  CPreparedImage doubled;
  request(doubled, layer, 2.0);
  EXPECT_EQ(doubled.rendering, nullptr);
  shared_->prepareImages(0);
  EXPECT_EQ(doubled.rendering, layer->getRendered(2.0));
  EXPECT_EQ(doubled.width, 24);
  EXPECT_EQ(shared_->getPreparedImageCount(), 2);
  EXPECT_EQ(shared_->getImageScaleCount(), 2);
  request(later, layer, 1.0);
  EXPECT_EQ(later.rendering, rendering);
  EXPECT_EQ(shared_->getPreparedImageCount(), 2);
}

// Records asked for in a frame whose images were never prepared go back to
// the pool with the next frame and are handed out again; preparing then must
// fill them for their new holders only. The pool hands them back in reverse,
// so with two layers one new record always shares an old one's layer order,
// whichever layer is rasterised first.
TEST_F(CWindowPreparedImageTest, ARecordFromAFrameThatWasNeverPreparedIsFilledOnlyForItsNewHolder) {
  std::unique_ptr<CRawLayer> first = rawLayer(6, 4);
  std::unique_ptr<CRawLayer> second = rawLayer(3, 5);
  CPreparedImagePool& pool = shared_->getImagePool();
  auto gone = std::make_unique<CColor>();
  gone->setFlat(200, 100, 0);
  std::vector<CPreparedImage*> old;
  for (CImageLayer* layer : {&first->layer, &second->layer}) {
    old.push_back(pool.take(1));
    shared_->requestPreparedImage(*old.back(), layer, *gone, 255, 1.0, 1.0);
  }
  gone.reset(); // the old holder's colour goes with it
  std::vector<CPreparedImage*> now;
  for (CImageLayer* layer : {&first->layer, &second->layer}) {
    now.push_back(pool.take(2));
    request(*now.back(), layer, 1.0, 0.5);
  }
  ASSERT_THAT(now, testing::UnorderedElementsAreArray(old));
  shared_->prepareImages(0);
  for (std::size_t i = 0; i < now.size(); ++i) {
    EXPECT_EQ(now[i]->shades, colour_.shades()) << i;
    EXPECT_EQ(now[i]->opacity, 16384) << i;
  }
  EXPECT_EQ(now[0]->rendering, first->layer.getRendered(1.0));
  EXPECT_EQ(now[1]->rendering, second->layer.getRendered(1.0));
}

TEST(CWindowImageJobCountTest, OneJobPer800000UnitsAtMostOneLessThanTheImagesAndTheHelpers) {
  struct Case {
    i32 pending;
    i64 pixels;
    i64 resampled;
    i32 helpers;
    i32 jobs;
  };
  // 35 units per pixel and 14 per resampled byte; 0.5 of a job rounds up.
  for (const Case& c : {Case{1, 100'000'000, 0, 8, 0}, Case{5, 11'200, 0, 8, 0}, Case{5, 11'658, 0, 8, 1},
                        Case{5, 0, 100'000, 8, 2}, Case{5, 100'000'000, 0, 2, 2}, Case{3, 100'000'000, 0, 8, 2},
                        Case{9, 100'000'000, 0, 0, 0}, Case{0, 0, 0, 8, 0}})
    EXPECT_EQ(CWindowSharedData::imageJobCount(c.pending, c.pixels, c.resampled, c.helpers), c.jobs)
        << c.pending << " " << c.pixels << " " << c.resampled << " " << c.helpers;
}

class CWindowPreparedImageThreads : public CWindowPreparedImageTest {};

TEST_F(CWindowPreparedImageThreads, LargeWorkRunsImageJobsAndEveryRecordIsFilledOnce) {
  // Many small layers: enough work for two jobs.
  std::vector<std::unique_ptr<CRawLayer>> layers;
  for (int i = 0; i < 64; ++i)
    layers.push_back(rawLayer(12, 10));
  std::vector<CPreparedImage> records(layers.size() * 2);
  for (std::size_t i = 0; i < records.size(); ++i)
    request(records[i], &layers[i % layers.size()]->layer, 2.0);
  shared_->prepareImages(2);
  EXPECT_EQ(shared_->getLastImageJobCount(), 2);
  EXPECT_EQ(shared_->getPreparedImageCount(), 64);
  for (std::size_t i = 0; i < records.size(); ++i) {
    CImageLayer* layer = &layers[i % layers.size()]->layer;
    EXPECT_EQ(records[i].rendering, layer->getRendered(2.0)) << i;
    EXPECT_EQ(records[i].width, 24) << i;
    EXPECT_EQ(layer->renderingCount(), 1) << i;
  }
}

// "test:image-view": asks for its layer while the frame is prepared and
// notes, while a render job draws it, whether the record was ready.
class CImageView : public CView {
public:
  bool prepareDraw() override {
    getRenderedImage(record, layer, &colour, false, 255, 1.0);
    return true;
  }
  void draw(CWindowRendererThread&) override {
    if (record != nullptr && record->rendering != nullptr)
      ++readyDraws;
    else
      ++unreadyDraws;
  }
  CImageLayer* layer = nullptr;
  CColor colour;
  CPreparedImage* record = nullptr;
  std::atomic<i32> readyDraws{0};
  std::atomic<i32> unreadyDraws{0};
};

const CCreatorEntry kImageViewCreatorTable[] = {
    {"test:image-view", &createObjectOf<CImageView>, &CView::registerClassInfo},
    {"", nullptr, nullptr},
};

TEST_F(CWindowPreparedImageThreads, TheFramesImagesAreReadyBeforeItsRenderJobsDraw) {
  if (CCreatorRegistry::find(CString("test:image-view")) == nullptr) {
    ASSERT_EQ(takeMessage(CApplication::registerCreatorTable(kImageViewCreatorTable)), "");
  }
  CView* root = dynamic_cast<CView*>(tree_->findObject(CString("ui.root")));
  ASSERT_NE(root, nullptr);
  CViewSectorMap& map = *root->getSectorMap();
  ASSERT_EQ(takeMessage(root->handleViewAreaUpdate(std::data({0.0, 0.0, 1000.0, 600.0}),
                                                   std::data({0.0, 0.0, 1000.0, 600.0}))),
            "");
  map.setGeometry(root, 1000, 600, 1.0);
  std::unique_ptr<CRawLayer> raw = rawLayer(40, 30);
  CImageView* view = nullptr;
  ASSERT_EQ(create(view, root, "test:image-view", "image", {}), "");
  view->layer = &raw->layer;
  view->colour.setFlat(1, 2, 3);
  // Spread over the four sectors of the top-left corner: drawn by several jobs.
  ASSERT_EQ(takeMessage(view->handleViewAreaUpdate(std::data({200.0, 100.0, 100.0, 100.0}),
                                                   std::data({200.0, 100.0, 100.0, 100.0}))),
            "");
  CSectorPainterOf<CView> painter(map);
  ASSERT_EQ(painter.paint(nullptr, 3), nullptr);
  EXPECT_EQ(view->unreadyDraws.load(), 0);
  EXPECT_GE(view->readyDraws.load(), 1);
  EXPECT_EQ(shared_->getPreparedImageCount(), 1);
}

} // namespace
} // namespace kel::test
