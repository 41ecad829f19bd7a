/*
 * Turns a caption string into positioned, tinted images and paints them. Measuring and run
 * building both step through the text with readItem, so they agree on what is a glyph, what is an
 * image and what takes no room. Alignment is computed from textWidth and textHeight, so the
 * measured size has to be stored before runs are built. Each pass appends the text once more to
 * the shared run list, and painting follows list order, so later passes cover earlier ones.
 */
#include "UI/Text/CCaptionText.h"

#include "Core/CLog.h"
#include "Other/Graphics/CFont.h"
#include "UI/Drawing/CLinearBitmap.h"
#include "UI/Palette/CDynamicPalette.h"
#include "UI/Resources/CFontObject.h"
#include "UI/Resources/CImageSetObject.h"
#include "UI/Support/HalfAwayRounding.h"
#include "UI/Text/TextCodePoints.h"
#include "UI/Views/CView.h"
#include "UI/Views/CViewColorTable.h"

#include <cmath>
#include <cstdio>

namespace kel {

namespace {

i32 findChar(const CString& s, u32 c, i32 from) {
  for (i32 i = from < 0 ? 0 : from; i < s.length(); ++i)
    if (s.charAt(i) == c)
      return i;
  return -1;
}

const CImageLayer* firstLayer(const CImage* image) {
  return image != nullptr && image->layerCount() > 0 ? image->layer(0) : nullptr;
}

} // namespace

// Leaves p on the last character it consumed, so the caller's own ++p steps to the next item. A
// glyph leaves p alone; a tag moves it to its ']'.
void CCaptionText::readItem(const CFont& f, i32& p, const CImageLayer*& layer, CString& colourName) const {
  layer = nullptr;
  colourName.clear();
  const u32 c = text.charAt(p);
  if (c != '[') {
    // The code point itself is the image index in the font. A code past the end, or an image
    // without layers, falls back to kFallbackGlyph, and layer stays null if the font lacks that
    // too.
    const CImageLayer* glyph = c < static_cast<u32>(f.imageCount()) ? firstLayer(f.image(static_cast<i32>(c))) : nullptr;
    if (glyph == nullptr && f.imageCount() > static_cast<i32>(kFallbackGlyph))
      glyph = firstLayer(f.image(kFallbackGlyph));
    layer = glyph;
    return;
  }
  // Five characters are needed for '[' and "IMG=", so the set name starts at p + 5. In
  // "[IMG=a#b:Red]" with p = 0, hash is 6, colon 8 and close 12, which gives set "a", image "b"
  // and colour "Red".
  if (text.length() - p >= 5 && text.mid(p + 1, 4) == CString("IMG=")) {
    const i32 hash = findChar(text, '#', p + 5);
    const i32 close = hash >= 0 ? findChar(text, ']', hash + 1) : -1;
    if (close >= 0) {
      // The colour belongs to this tag only when it stands before its ']'.
      const i32 colon = findChar(text, ':', hash + 1);
      const bool hasColour = colon >= 0 && colon < close;
      const CString setName = text.mid(p + 5, hash - p - 5);
      const i32 nameEnd = hasColour ? colon : close;
      const CString imageName = text.mid(hash + 1, nameEnd - hash - 1);
      colourName = hasColour ? text.mid(colon + 1, close - colon - 1) : CString("Text");
      layer = firstLayer(CImageSetObject::findImage(setName, imageName, true));
      p = close;
      return;
    }
  }
  char line[1024];
  // Held in a local so that the characters passed to snprintf outlive the call; snprintf cuts a
  // caption too long for the buffer.
  const CString narrow = CString::narrowCopy(text);
  std::snprintf(line, sizeof(line), "Errors in caption: %s", reinterpret_cast<const char*>(narrow.chars8()));
  logMessage(line, true);
  const i32 close = findChar(text, ']', p + 1);
  // Without a closing bracket p goes to the last character, which ends the caller's loop and drops
  // the rest of the text.
  p = close >= 0 ? close : text.length() - 1;
}

void CCaptionText::measure(f64& width, f64& height, bool fine) const {
  width = 0.0;
  height = 0.0;
  const CFont* regular = font != nullptr ? font->font(CFontObject::kRegular) : nullptr;
  if (regular == nullptr || text.isEmpty())
    return;
  height = size * (regular->metrics().ascent + regular->metrics().descent);
  // The last glyph is rounded at m steps per pixel: an advance of 7.6 adds 8 when m is 1 and 7.6
  // when m is 1000. Glyphs before it are floored and add 7 either way. addPass floors and rounds
  // like the coarse case.
  const f64 m = fine ? 1000.0 : 1.0;
  for (i32 p = 0; p < text.length(); ++p) {
    const CImageLayer* layer = nullptr;
    CString colourName;
    readItem(*regular, p, layer, colourName);
    if (layer == nullptr)
      continue;
    if (!colourName.isEmpty()) {
      const f64 k = size * layer->inverseScale();
      width += roundHalfAway((layer->width() + layer->widthExtension()) * k);
      // A tall inline image raises the height above the font's line height; a smaller one leaves
      // it unchanged.
      const f64 h = (layer->height() + layer->heightExtension()) * k;
      if (h > height)
        height = h;
    } else if (p == text.length() - 1) {
      width += roundHalfAway(size * m * layer->advance() * layer->inverseScale()) / m;
    } else {
      width += std::floor(size * layer->advance() * layer->inverseScale());
    }
  }
}

const CColor* CCaptionText::textColour(i32 slot) const {
  CViewColorTable* table = owner != nullptr ? owner->getColorTable() : nullptr;
  return table != nullptr ? table->getColor(slot) : nullptr;
}

bool CCaptionText::buildRuns() {
  const CFont* regular = font != nullptr ? font->font(CFontObject::kRegular) : nullptr;
  if (regular == nullptr)
    return false;
  // Cleared only after the font check, so a false return leaves the previous runs in place, while
  // an empty text leaves none.
  runs.clear();
  if (text.isEmpty())
    return true;
  if (shadowColorIndex >= 0) {
    const CColor* shadow = textColour(shadowColorIndex);
    static constexpr f64 kOutline[4][2] = {{-1, 0}, {0, -1}, {1, 0}, {0, 1}};
    for (const auto& offset : kOutline)
      addPass(*regular, offset[0], offset[1], shadow);
    // One diagonal pass per whole unit of size, spread evenly up to 0.75 * size. At size 2 there
    // are two passes, offset by 0.75 and 1.5. Below 0.5 steps is 0, and the loop never reaches the
    // division.
    const i32 steps = static_cast<i32>(roundHalfAway(size));
    for (i32 k = 1; k <= steps; ++k) {
      const f64 d = size * 0.75 * k / steps;
      addPass(*regular, d, d, shadow);
    }
  }
  addPass(*regular, 0.0, 0.0, nullptr);
  return true;
}

void CCaptionText::addPass(const CFont& regular, f64 dx, f64 dy, const CColor* passColour) {
  const f64 windowScale = owner != nullptr ? owner->getUIScale() : 1.0;
  f64 pen = x;
  if (alignment == kAlignRight)
    pen += areaWidth - textWidth - rightSideGap * windowScale - rightInset;
  else if (alignment == kAlignCentre)
    pen += std::fmax(0.0, (areaWidth - textWidth) * 0.5);
  pen += dx;
  f64 top = y;
  if (verticalAlignment == kAlignBottom)
    top += areaHeight - textHeight;
  else if (verticalAlignment == kAlignMiddle)
    top += (areaHeight - textHeight) * 0.5;
  const f64 a = regular.metrics().ascent * size;
  const f64 d = regular.metrics().descent * size;
  // Centres the font's own line box within textHeight, which an inline image may have enlarged.
  // With ascent 12, descent 4 and textHeight 20, the spare 4 is halved and the baseline lies 14
  // below top.
  const i32 baseline = snapToPixel(top + dy + a + (textHeight - a - d) * 0.5);

  CDynamicPalette* palette = nullptr;
  if (CViewColorTable* table = owner != nullptr ? owner->getColorTable() : nullptr)
    palette = table->palette != nullptr ? table->palette
                                        : (table->rootColors != nullptr ? table->rootColors->palette : nullptr);
  for (i32 p = 0; p < text.length(); ++p) {
    const CImageLayer* layer = nullptr;
    CString colourName;
    readItem(regular, p, layer, colourName);
    if (layer == nullptr)
      continue;
    CCaptionRun run;
    run.layer = layer;
    const bool isImage = !colourName.isEmpty();
    // A pass colour overrides a tag's own colour, so images take the shadow colour in the outline
    // and shadow passes.
    if (passColour != nullptr)
      run.colour = passColour;
    else if (isImage && !(colourName == CString("Text")))
      run.colour = palette != nullptr ? palette->findColor(colourName, 0.0) : nullptr;
    else
      run.colour = textColour(colorIndex);
    run.x = snapToPixel(pen);
    f64 advance;
    if (isImage) {
      const f64 k = size * layer->inverseScale();
      // Images are centred on the height of the area and do not sit on the baseline.
      run.y = snapToPixel(y + areaHeight * 0.5 - (layer->height() + layer->heightExtension()) * k * 0.5);
      advance = roundHalfAway((layer->width() + layer->widthExtension()) * k);
    } else {
      run.y = baseline;
      const f64 glyphAdvance = size * layer->advance() * layer->inverseScale();
      advance = p == text.length() - 1 ? roundHalfAway(glyphAdvance) : std::floor(glyphAdvance);
    }
    if (owner != nullptr)
      owner->getRenderedImage(run.image, const_cast<CImageLayer*>(layer), run.colour, !isImage, 255, 1.0);
    runs.add(run);
    pen += advance;
  }
}

void CCaptionText::drawImages(CLinearBitmap& target, i32 originX, i32 originY, const CPixelRect& clip) const {
  for (const CCaptionRun& run : runs)
    if (run.image != nullptr)
      target.drawImage(*run.image, run.x - originX, run.y - originY, clip);
}

} // namespace kel
