// Laying out a 10,000-character paragraph of mixed styles (plain, bold,
// italic, colours, superscript and an inline image) with the product's base
// font at UI scale 2, wrapped to 600 pixels, beside a plain loop that only
// adds up the advances of the same glyphs (no mark-up, no breaking, no
// records): the cost of the wrapper's work over measuring alone.

#include "Core/IO/CResourceMap.h"
#include "Core/System/CApplication.h"
#include "Core/Tree/CObject.h"
#include "Other/Graphics/CFont.h"
#include "UI/Resources/CFontObject.h"
#include "UI/Text/CTextWrapper.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace kel {
extern const CEmbeddedResource gKelGfxResources[];

namespace {

void must(CError* error) {
  if (error != nullptr)
    std::abort();
}

CObject* add(CObject* owner, const char* tag, const char* name, const char* file, bool style) {
  CObject* child = nullptr;
  must(owner->addChild(&child, CString(tag), CString(name), false));
  if (style)
    must(child->setAttrText(CString("is-font-style"), CString("true"), true));
  if (file != nullptr)
    must(child->setAttrText(CString("file"), CString(file), true));
  return child;
}

CError* stages(CObject* object) {
  KEL_TRY(object->init());
  KEL_TRY(object->initAttrs());
  for (CObject* child : object->getChildren())
    KEL_TRY(stages(child));
  KEL_TRY(object->initChilds());
  return nullptr;
}

// The base font and the button set in a shared tree, made once.
CFontObject* baseFont() {
  static CFontObject* font = [] {
    CResourceMap::registerResources(gKelGfxResources);
    must(CApplication::registerCreatorTable(kObjectCreatorTable));
    must(CApplication::registerCreatorTable(kUIResourceCreatorTable));
    CObject* root = CObject::create();
    root->makeTreeRoot(nullptr);
    auto* object = static_cast<CFontObject*>(add(add(root, "core:object", "font", nullptr, false), "font", "base",
                                                 nullptr, false));
    add(object, "core:object", "regular", "../../../Gfx/Fonts/base.fnt", true);
    add(object, "core:object", "bold", "../../../Gfx/Fonts/base_b.fnt", true);
    add(object, "core:object", "superscript", "../../../Gfx/Fonts/small.fnt", true);
    add(add(root, "core:object", "is", nullptr, false), "imageset", "button", "../../../Gfx/Imagesets/button.is",
        false);
    must(stages(root));
    CObject::setSharedTreeRoot(root);
    return object;
  }();
  return font;
}

CString mixedParagraph() {
  const CString piece("Plain words, [B]bold words[/B] and [I]italic[/I] text in [C1]colour one[/C1], "
                      "[C2]colour two[/C2], the 2[SUP]nd[/SUP] line [IMG=is.button#ArrowSm] arrow. ");
  CString text;
  while (text.length() < 10000)
    text.append(piece);
  return text.mid(0, 10000);
}

CTextWrapper* makeWrapper() {
  auto* wrapper = new CTextWrapper();
  must(wrapper->setFontObject(baseFont()));
  wrapper->setStandaloneScale(2.0);
  wrapper->setAlignment(CTextWrapper::kAlignJustify);
  wrapper->setWrapped(true);
  wrapper->setWidth(600.0);
  wrapper->addParagraph(mixedParagraph());
  return wrapper;
}

void BM_WrapMixedParagraph(benchmark::State& state) {
  CTextWrapper* wrapper = makeWrapper();
  for (auto _ : state) {
    wrapper->invalidate();
    wrapper->updateLayout();
    benchmark::DoNotOptimize(wrapper->paragraph(0)->lines.count());
  }
  state.counters["lines"] = wrapper->paragraph(0)->lines.count();
  state.SetItemsProcessed(state.iterations() * 10000);
  delete wrapper;
}
BENCHMARK(BM_WrapMixedParagraph)->Unit(benchmark::kMicrosecond);

// The same glyphs (taken from one layout) with their advances summed.
void BM_PlainGlyphAdvances(benchmark::State& state) {
  CTextWrapper* wrapper = makeWrapper();
  wrapper->updateLayout();
  std::vector<const CImageLayer*> layers;
  for (const CTextLine* line : wrapper->paragraph(0)->lines)
    for (const CTextChar& c : line->chars)
      if (c.isGlyph)
        layers.push_back(c.image->layer(0));
  delete wrapper;
  const f64 scale = 2.0;
  for (auto _ : state) {
    f64 pen = 0.0;
    for (const CImageLayer* layer : layers)
      pen += std::floor(layer->advance() * scale * layer->inverseScale());
    benchmark::DoNotOptimize(pen);
  }
  state.counters["glyphs"] = static_cast<f64>(layers.size());
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_PlainGlyphAdvances)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace kel
