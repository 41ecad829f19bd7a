/*
 * Draws a framed container: border pieces around a centre, or a plain fill when neither borders
 * nor corners are asked for. init reads the flags and adds the drawing slots, while a new area or
 * a caption change only marks the layout as stale. prepareDraw then settles slot areas, image
 * offsets, fill colour and piece images, in that order, and draw works from those results. Pieces,
 * slots and offsets share one index, column + 4 x row.
 */
#include "UI/Controls/CFrame.h"

#include "Core/Tree/CMemberHandlers.h"
#include "Other/Graphics/CImage.h"
#include "UI/Views/CViewColorTable.h"

#include <algorithm>
#include <cmath>

namespace kel {

namespace {

// Image numbers of the pieces, column + 4 x row; column 3 only in row 0.
constexpr i32 kPieceImages[CFrame::kPieces] = {6, 3, 7, 3, 1, 8, 2, -1, 4, 0, 5, -1};

// A span of 0.1 or less counts as nothing, so rounding remainders do not become slivers of a
// piece.
bool isUsable(f64 length) noexcept {
  return length > 0.1;
}

} // namespace

CFrame::~CFrame() = default;

void CFrame::registerClassInfo(CObjectClassInfo* info) {
  CView::registerClassInfo(info);
  addNamedMemberEvent<&CFrame::onCaptionChanged>(info, "caption-changed");
}

i32 CFrame::pieceImage(i32 column, i32 row) noexcept {
  return kPieceImages[column + kColumns * row];
}

// The order of the tests matters: cells without an image go first (column 3, row 1 is index 7,
// image -1), and corners pass before the corners-only flag rejects the rest.
bool CFrame::isPieceDrawn(i32 column, i32 row) const noexcept {
  if (pieceImage(column, row) < 0)
    return false;
  const bool corner = (column == 0 || column == 2) && (row == 0 || row == 2);
  if (corner)
    return true;
  if (isCornersOnly_)
    return false;
  if (column == 1 && row == 1)
    return isTexturedBackground_;
  return true;
}

CError* CFrame::init() {
  if (CError* error = CView::init())
    return KEL_TRACE_CTX(error, getFullName());
  caption_.bind(this, CString(), CString(), nullptr, CString("path-caption"));
  caption_.listen(CString("title-changed"), CString("caption-changed"));
  hasBorders_ = getAttrBool("has-borders");
  hasCenter_ = getAttrBool("has-center");
  isCornersOnly_ = getAttrBool("has-corners-only");
  isFixedFrame_ = getAttrBool("is-fixed-frame");
  isIgnoreColourOpacity_ = getAttrBool("is-ignore-color-opacity");
  isTexturedBackground_ = getAttrBool("is-textured-background");
  textureOffsetX_ = getAttrInt("textured-background-offset-x");
  // All twelve cells get a slot, even the two without an image, so the shared index holds. In
  // plain fill mode the slots stay 0, which layoutPieces skips.
  if (hasBorders_ || isCornersOnly_) {
    for (i32 column = 0; column < kColumns; ++column)
      for (i32 row = 0; row < kRows; ++row)
        pieceSlots_[column + kColumns * row] = addSlot();
  }
  const CString& second = getAttrString("second-layer-color");
  if (!second.isEmpty() && getColorTable() != nullptr) {
    CString absolute("/");
    absolute.append(second);
    getColorTable()->setSlotName(0, CString());
    getColorTable()->setSlotName(1, absolute);
  }
  return nullptr;
}

CError* CFrame::onCaptionChanged(CAttrMap* data) {
  // The pieces are not moved here; the next prepareDraw sees the flag and lays them out again.
  isLayoutDirty_ = true;
  invalidate();
  KEL_TRY(runCommand(CString("caption-changed"), data));
  return nullptr;
}

CError* CFrame::handleViewAreaUpdate(const f64 total[4], const f64 clip[4]) {
  if (CError* error = CView::handleViewAreaUpdate(total, clip))
    return KEL_TRACE_CTX(error, getFullName());
  isLayoutDirty_ = true;
  return nullptr;
}

// Cell positions are relative to the total area's origin. A fixed frame takes its size from the
// clip area instead and is shifted by the distance between the two origins.
void CFrame::layoutPieces() {
  hasArea_ = false;
  const f64* total = getLastArea();
  const f64* clip = getLastClipArea();
  const f64 width = isFixedFrame_ ? clip[2] : total[2];
  const f64 height = isFixedFrame_ ? clip[3] : total[3];
  if (width < 0.1 || height < 0.1)
    return;
  f64 size[4][2] = {};
  for (i32 i = 0; i < 4; ++i)
    getImageSize(4 + i, true, size[i][0], size[i][1], true); // images 4, 5, 6, 7
  // Each border is as thick as the larger of its two corner images, so both corners fit in it.
  f64 left = std::max(size[2][0], size[0][0]);
  f64 right = std::max(size[3][0], size[1][0]);
  f64 top = std::max(size[2][1], size[3][1]);
  f64 bottom = std::max(size[0][1], size[1][1]);
  // Both sides give up half the excess: two 20-wide corners in a width of 30 exceed it by 10, lose
  // 5 each and end at 15, leaving no middle.
  if (left + right > width) {
    const f64 excess = (left + right - width) / 2.0;
    left -= excess;
    right -= excess;
  }
  if (top + bottom > height) {
    const f64 excess = (top + bottom - height) / 2.0;
    top -= excess;
    bottom -= excess;
  }
  const f64 xs[3] = {0.0, left, width - right};
  const f64 ws[3] = {left, width - left - right, right};
  const f64 ys[3] = {0.0, top, height - bottom};
  const f64 hs[3] = {top, height - top - bottom, bottom};
  const f64 shiftX = isFixedFrame_ ? clip[0] - total[0] : 0.0;
  const f64 shiftY = isFixedFrame_ ? clip[1] - total[1] : 0.0;
  f64 cells[kPieces][4] = {};
  for (i32 column = 0; column < 3; ++column)
    for (i32 row = 0; row < 3; ++row) {
      f64* cell = cells[column + kColumns * row];
      // A cell too thin in either direction keeps zero width and height and only receives the
      // shift below.
      if (isUsable(ws[column]) && isUsable(hs[row])) {
        cell[0] = xs[column];
        cell[1] = ys[row];
        cell[2] = ws[column];
        cell[3] = hs[row];
      }
      // The top-left corner alone decides whether the frame has an area; with zero width there,
      // prepareDraw requests no images and draw paints nothing.
      if (column == 0 && row == 0)
        hasArea_ = cell[2] != 0.0;
      cell[0] += shiftX;
      cell[1] += shiftY;
    }
  f64* right3 = cells[3];
  right3[0] = right3[1] = right3[2] = right3[3] = 0.0;
  CView* caption = caption_.resolve();
  // The top edge is split evenly around the caption. With an edge 200 wide, a caption of 80 and a
  // pad of 5, each piece is 100 - 40 - 5 = 55 wide, and the right one starts 55 + 80 + 10 = 145
  // into the edge.
  if (caption != nullptr && !caption->getAttrString("title").isEmpty()) {
    f64* edge = cells[1];
    const f64 pad = 5.0 * getUIScale();
    const f64 captionWidth = caption->getLastArea()[2];
    const f64 piece = edge[2] / 2.0 - captionWidth / 2.0 - pad;
    right3[0] = edge[0] + piece + captionWidth + 2.0 * pad;
    right3[1] = edge[1];
    right3[2] = piece;
    right3[3] = edge[3];
    edge[2] = piece;
  }
  for (i32 i = 0; i < kPieces; ++i)
    if (pieceSlots_[i] != 0)
      setSlotArea(pieceSlots_[i], cells[i]);
}

// Must follow layoutPieces, which sets the areas of the slots used here.
void CFrame::alignPieces() {
  const f64 shift = static_cast<f64>(textureOffsetX_) * getUIScale();
  // Rounds to whole pixels with halves going away from zero: 2.5 gives 3 and -2.5 gives -3.
  const i32 offset = static_cast<i32>(shift < 0.0 ? -std::floor(-shift + 0.5) : std::floor(shift + 0.5));
  for (i32 column = 0; column < kColumns; ++column)
    for (i32 row = 0; row < kRows; ++row) {
      if (!isPieceDrawn(column, row))
        continue;
      const i32 i = column + kColumns * row;
      const i32 alignH = column == 2 ? 1 : -1;
      const i32 alignV = row == 2 ? 1 : -1;
      getAlignedImageCoords(pieceImage(column, row), true, alignH, alignV, pieceSlots_[i], pieceOffsets_[i][0],
                            pieceOffsets_[i][1]);
      // Both halves of the top edge, the bottom edge and the centre texture get the same phase;
      // corners and side edges stay put.
      if (column == 1 || column == 3)
        pieceOffsets_[i][0] += offset;
    }
}

// Fills one piece's image list. The kept-image request serves the normal case; when colour opacity
// is ignored, the layers are rendered one by one with a compensating opacity.
void CFrame::requestPiece(CKeptImageList& piece, i32 image, const CString& range) {
  if (!isIgnoreColourOpacity_) {
    requestKeptImageLayers(piece, image, true, 255, imageColourOverride_, 1.0, &range);
    return;
  }
  CPreparedImageList& list = piece.list;
  // Each layer at an opacity that cancels its colour's own.
  const CImage* found = lookUpViewImage(getImageSet(), image, true, range);
  // Without an image the list is emptied, so layers from an earlier lookup are not drawn again.
  if (found == nullptr) {
    list.layers.setCount(0);
    list.width = 0;
    list.height = 0;
    return;
  }
  list.layers.setCount(found->layerCount());
  for (i32 i = 0; i < found->layerCount(); ++i) {
    CImageLayer* layer = found->layer(i);
    const CColor* colour = i == 0 && imageColourOverride_ != nullptr ? imageColourOverride_
                           : getColorTable() != nullptr ? getColorTable()->getSlotColor(layer->colourIndex())
                                                        : nullptr;
    // A colour at opacity 0.5 is rendered at 2.0, which cancels out to 1. Below 0.005 the factor
    // stays 1.0, which avoids dividing by zero or by almost nothing.
    const f64 opacity = colour != nullptr && colour->opacity() >= 0.005 ? 1.0 / colour->opacity() : 1.0;
    getRenderedImage(list.layers[i], layer, colour, false, 255, opacity);
  }
  f64 width = 0.0;
  f64 height = 0.0;
  viewImageSize(found, getUIScale(), true, width, height);
  list.width = static_cast<i32>(width);
  list.height = static_cast<i32>(height);
}

// Returns false only for a plain fill without a colour. A bordered frame without an area still
// returns true, and draw then leaves early.
bool CFrame::prepareDraw() {
  isOpaque_ = false;
  if (!hasBorders_ && !isCornersOnly_) {
    CColor* colour = nullptr;
    i32 shade = 0;
    getImageLayerColor(5, true, colour, shade);
    fillColour_ = colour;
    fillShade_ = static_cast<u32>(shade);
    if (colour == nullptr)
      return false;
    isOpaque_ = colour->opacity() > 0.99;
    return true;
  }
  if (isLayoutDirty_) {
    isLayoutDirty_ = false;
    layoutPieces();
    alignPieces();
  }
  if (!hasArea_)
    return true;
  fillColour_ = nullptr;
  fillShade_ = 0;
  // A textured centre gets no fill, because image 8 is drawn there as a piece.
  if (hasCenter_ && !isTexturedBackground_) {
    CColor* colour = nullptr;
    i32 shade = 0;
    getImageLayerColor(5, true, colour, shade);
    fillColour_ = colour;
    fillShade_ = static_cast<u32>(shade);
  }
  isOpaque_ = fillColour_ != nullptr && fillColour_->opacity() > 0.99;
  const CString& range = currentImageSetRange();
  for (i32 column = 0; column < kColumns; ++column)
    for (i32 row = 0; row < kRows; ++row)
      if (isPieceDrawn(column, row))
        requestPiece(pieces_[column + kColumns * row], pieceImage(column, row), range);
  return true;
}

// The centre fill goes down first, so the pieces lie over it. A plain frame fills slot 1 and needs
// none of the piece slots.
void CFrame::draw(CWindowRendererThread& job) {
  if (!hasBorders_ && !isCornersOnly_) {
    if (fillColour_ != nullptr)
      fillSlot(job, 1, *fillColour_, fillShade_);
    return;
  }
  if (!hasArea_)
    return;
  if (fillColour_ != nullptr)
    fillSlot(job, pieceSlots_[1 + kColumns], *fillColour_, fillShade_);
  auto blit = [&](i32 column, i32 row) {
    if (!isPieceDrawn(column, row))
      return;
    const i32 i = column + kColumns * row;
    // The last two flags follow the piece's direction: top and bottom edges set the first, side
    // edges the second, the centre both and corners neither.
    drawImageList(job, pieces_[i].list, pieceOffsets_[i][0], pieceOffsets_[i][1], pieceSlots_[i],
                  column == 1 || column == 3, row == 1);
  };
  for (i32 column = 0; column < 3; ++column)
    for (i32 row = 0; row < kRows; ++row)
      blit(column, row);
  // Column 3 has an image in row 0 only, so it is drawn apart from the loop.
  blit(3, 0);
}

} // namespace kel
