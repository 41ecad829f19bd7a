#pragma once
// CFrame (creator tags "ui:frame-base", "ui:shadow", and the registration of
// "ui:window-drag", "ui:status-line-controller" and "ui:frame-band"): the
// framed container view. It draws a nine-piece border out of its image set
// (images counted from its "image-set-range": 6 top-left, 3 top edge, 7
// top-right, 1 left edge, 8 centre texture, 2 right edge, 4 bottom-left,
// 0 bottom edge, 5 bottom-right), fills the centre in the colour of image
// 5's first layer, and leaves a gap in its top edge for the caption view
// named by "path-caption" while that caption has a title.
//
// Without "has-borders" and "has-corners-only" a frame is a plain fill of its
// whole area in image 5's colour (nothing when that image has no colour).
// With borders it adds twelve drawing slots, one per piece: columns 0..2 by
// rows 0..2 plus column 3 of row 0, the top edge to the right of the gap
// (the unused column-3 slots of rows 1 and 2 stay empty). Corners shrink by
// half the excess each when the frame is narrower or lower than two of them.
//
// Attributes are read once in init: "has-borders", "has-center",
// "has-corners-only", "is-fixed-frame" (border over the visible part),
// "is-ignore-color-opacity", "is-textured-background" (image 8 tiled over
// the centre instead of the fill), "textured-background-offset-x" (layout
// units of tiling phase for the horizontal pieces) and "second-layer-color"
// (an absolute palette name for colour slot 1).
//
// "caption-changed" (the caption's "title-changed") re-lays the pieces and
// redraws; the commands bound to it run as before.
//
// Threads: user-interface thread; draw in render jobs reading only what
// prepareDraw settled.

#include "Core/Tree/CTarget.h"
#include "UI/Views/CView.h"

namespace kel {

class CFrame : public CView {
public:
  static constexpr i32 kColumns = 4;
  static constexpr i32 kRows = 3;
  static constexpr i32 kPieces = kColumns * kRows;

  CFrame() = default;
  ~CFrame() override;

  // CView's registration, then the event "caption-changed".
  static void registerClassInfo(CObjectClassInfo* info);

  [[nodiscard]] CError* init() override;
  [[nodiscard]] CError* handleViewAreaUpdate(const f64 total[4], const f64 clip[4]) override;
  bool prepareDraw() override;
  void draw(CWindowRendererThread& job) override;
  // The fill reports itself as covering when it is opaque.
  [[nodiscard]] f64 getCoverage() const noexcept { return isOpaque_ ? 1.0 : 0.0; }

  [[nodiscard]] virtual CError* onCaptionChanged(CAttrMap* data);

  // Image number of the piece at column, row (column 3 only in row 0).
  static i32 pieceImage(i32 column, i32 row) noexcept;
  // Whether the piece at column, row is drawn under the frame's flags.
  bool isPieceDrawn(i32 column, i32 row) const noexcept;
  // Drawing slot of a piece; 0 when the frame has no border slots.
  i32 getPieceSlot(i32 column, i32 row) const noexcept { return pieceSlots_[column + kColumns * row]; }
  void getPieceOffset(i32 column, i32 row, i32& x, i32& y) const noexcept {
    x = pieceOffsets_[column + kColumns * row][0];
    y = pieceOffsets_[column + kColumns * row][1];
  }
  bool hasArea() const noexcept { return hasArea_; }
  bool isOpaque() const noexcept { return isOpaque_; }
  const CColor* getFillColor() const noexcept { return fillColour_; }

protected:
  // Tints the first layer of every piece instead of its slot colour; null: none.
  const CColor* imageColourOverride_ = nullptr;
  const CColor* fillColour_ = nullptr;
  u32 fillShade_ = 0;

private:
  void layoutPieces();
  void alignPieces();
  void requestPiece(CKeptImageList& piece, i32 image, const CString& range);

  CTarget<CView*> caption_;
  // Looked up again only when the image set, range or scale change.
  CKeptImageList pieces_[kPieces];
  i32 pieceSlots_[kPieces] = {};
  i32 pieceOffsets_[kPieces][2] = {};
  bool hasBorders_ = true;
  bool hasCenter_ = true;
  bool isCornersOnly_ = false;
  bool isFixedFrame_ = false;
  bool hasArea_ = false;
  bool isIgnoreColourOpacity_ = false;
  bool isTexturedBackground_ = false;
  bool isLayoutDirty_ = true;
  i32 textureOffsetX_ = 0;
  bool isOpaque_ = false;
};

} // namespace kel
