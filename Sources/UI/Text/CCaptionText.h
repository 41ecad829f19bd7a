#pragma once
// CCaptionText: the one-line text of a caption or a ruler: glyphs of one font
// and inline images, measured, turned into positioned runs of prepared images
// (optionally first in an outline-and-shadow colour) and blitted.
//
// The only mark-up is the image tag "[IMG=set#image]" or
// "[IMG=set#image:Colour]": an image of an image set of the shared tree,
// tinted by a palette colour, or by the caption's text colour when the
// colour is "Text" or missing. The colour is looked for only inside the tag
// (before its first ']'), so a later ':' in the text or in a following tag
// never joins two tags. Any other '[' is logged as "Errors in caption: %s"
// and the bracketed text up to the next ']' is skipped.
//
// Call sequence: the owner sets the members, calls measure while it lays
// out (and stores textWidth and textHeight), buildRuns before drawing and
// drawImages while painting. Sizes: the font's metrics, advances and image
// sizes times `size` (the owner's UI scale); positions are window pixels.
//
// Ownership: runs hold prepared images of the owner's window for the frame;
// the font object and images belong to the shared tree.
// Threads: user-interface thread, drawImages in the owner's render job.

#include "Core/CSmallArray.h"
#include "Core/CString.h"

namespace kel {

class CColor;
class CFont;
class CFontObject;
class CImageLayer;
class CLinearBitmap;
class CView;
struct CPixelRect;
struct CPreparedImage;

struct CCaptionRun {
  i32 x = 0;
  i32 y = 0;
  CPreparedImage* image = nullptr;   // from the owner's window; null without one
  const CImageLayer* layer = nullptr; // what the image shows
  const CColor* colour = nullptr;     // the colour it is tinted in
};

class CCaptionText {
public:
  enum Alignment : i32 { kAlignCentre = 0, kAlignRight = 1, kAlignLeft = 2 };
  enum VerticalAlignment : i32 { kAlignMiddle = 0, kAlignBottom = 1, kAlignTop = 2 };

  // Width and height of the text; with fine the last glyph's advance is
  // rounded to a thousandth of a pixel, else to a whole one.
  void measure(f64& width, f64& height, bool fine) const;
  // False without a font; else rebuilds runs: the outline and the diagonal
  // shadow passes when shadowColorIndex >= 0, then the text on top.
  bool buildRuns();
  // Every run's image at (run - origin), clipped.
  void drawImages(CLinearBitmap& target, i32 originX, i32 originY, const CPixelRect& clip) const;
  // The item at position: a glyph (colourName empty) or an image tag
  // (colourName its colour, "Text" without one; position moves to the
  // tag's ']'). layer is null for what takes no room.
  void readItem(const CFont& font, i32& position, const CImageLayer*& layer, CString& colourName) const;

  i32 colorIndex = 0;          // colour-table slot of the text colour
  i32 shadowColorIndex = -1;   // slot of the outline-and-shadow colour; negative: none
  CFontObject* font = nullptr; // its regular font is used
  f64 rightSideGap = 0.0;      // points, kept free for right alignment
  CString text;
  i32 alignment = kAlignLeft;
  i32 verticalAlignment = kAlignTop;
  f64 textWidth = 0.0;
  f64 textHeight = 0.0;
  f64 x = 0.0;
  f64 y = 0.0;
  f64 areaWidth = 0.0;
  f64 areaHeight = 0.0;
  f64 rightInset = 0.0;        // pixels
  f64 size = 1.0;
  CSmallArray<CCaptionRun, 4 * sizeof(CCaptionRun)> runs;
  CView* owner = nullptr;

private:
  void addPass(const CFont& regular, f64 dx, f64 dy, const CColor* passColour);
  const CColor* textColour(i32 slot) const;
};

} // namespace kel
