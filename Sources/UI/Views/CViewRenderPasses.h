#pragma once
// renderViewPasses: how a view is composed into a render job, apart from
// what it draws. A view below full opacity (under 0.99) draws onto a copy of
// the background in the job's opacity layer, which is then blended back
// with the view's opacity. A view in a state cross-fade draws twice, the
// source state into the morph source layer and the target state into the
// morph target layer, each over a copy of what lies beneath and blended
// back with weight 1 - progress and progress; a pass of weight 0.01 or less
// is not drawn at all. Everything stays inside the job's clip rectangle.
//
// draw(pass) draws the view's content into job.target for that pass (the
// caller selects the pass's colour state and image-set range there).
// Threads: the render job's thread.

#include "UI/Windows/CWindowRendererThread.h"

namespace kel {

enum class CViewPass { plain, morphSource, morphTarget };

template <class Draw>
void renderViewPasses(CWindowRendererThread& job, f64 opacity, bool isMorphing, f64 progress, Draw&& draw) {
  CLinearBitmap* const background = job.target;
  const bool isTranslucent = opacity < 0.99;
  if (isTranslucent) {
    job.opacityLayer.copyRect(*background, job.clip);
    job.target = &job.opacityLayer;
  }
  if (!isMorphing) {
    draw(CViewPass::plain);
  } else {
    CLinearBitmap* const under = job.target;
    auto pass = [&](CLinearBitmap& layer, CViewPass kind, f64 weight) {
      if (weight <= 0.01)
        return;
      layer.copyRect(*under, job.clip);
      job.target = &layer;
      draw(kind);
      under->blendRect(layer, job.clip, weight);
      job.target = under;
    };
    pass(job.morphSourceLayer, CViewPass::morphSource, 1.0 - progress);
    pass(job.morphTargetLayer, CViewPass::morphTarget, progress);
  }
  job.target = background;
  if (isTranslucent)
    background->blendRect(job.opacityLayer, job.clip, opacity);
}

} // namespace kel
