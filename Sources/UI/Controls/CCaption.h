#pragma once
// CCaption (creator tag "ui:caption"): one line of text with optional inline
// images ("title"), in the font named by "font-name", aligned in its area
// ("text-alignment" right/center/else left, "text-alignment-v"
// bottom/center/else top), coloured by "text-color" (colour slot 0) with an
// optional outline and shadow in "shadow-color" (slot 1, read once).
// "right-side-gap" (layout units, read once) keeps room at the right edge in
// right alignment.
//
// A "width" or "height" of "compact" makes the caption report its measured
// text as its compact size, measured again after every font or title change
// and when the window's UI scale changes; any other "width"/"height" is
// copied into "compact-width"/"compact-height" as it stands. Each title
// change tells listeners "title-changed" (a frame uses it for its gap).
//
// CColorFill (creator tag "ui:color-fill"): a view filling its area with a
// colour it holds itself (white until its user sets one).
//
// Failures: "font-name" empty or naming no font object fails the attribute
// and keeps the previous font; with no font nothing is measured or drawn.
// Threads: user-interface thread; draw in render jobs.

#include "Other/Graphics/CColor.h"
#include "UI/Text/CCaptionText.h"
#include "UI/Views/CView.h"

namespace kel {

class CCaption : public CView {
public:
  CCaption() = default;
  ~CCaption() override;

  static void registerClassInfo(CObjectClassInfo* info);

  [[nodiscard]] CError* init() override;
  [[nodiscard]] CError* initChilds() override;
  [[nodiscard]] CError* handleViewAreaUpdate(const f64 total[4], const f64 clip[4]) override;
  [[nodiscard]] CError* measure() override { return updateCompactSize(); }
  bool prepareDraw() override;
  void draw(CWindowRendererThread& job) override;

  [[nodiscard]] virtual CError* attrFontName(CAttrValue& value);
  [[nodiscard]] virtual CError* attrTextAlignment(CAttrValue& value);
  [[nodiscard]] virtual CError* attrTextAlignmentV(CAttrValue& value);
  [[nodiscard]] virtual CError* attrTextColor(CAttrValue& value);
  [[nodiscard]] virtual CError* attrTitle(CAttrValue& value);
  [[nodiscard]] virtual CError* updateCompactSize();

  // The text's size in pixels; thousandths of a pixel with fine.
  void getTextSize(f64& width, f64& height, bool fine) const;
  const CCaptionText& getText() const noexcept { return text_; }

private:
  void setSlotName(i32 slot, const CString& name);

  CCaptionText text_;
  f64 scale_ = 0.0;
};

class CColorFill : public CView {
public:
  CColorFill();
  ~CColorFill() override;

  void draw(CWindowRendererThread& job) override;

  CColor& getFillColor() noexcept { return colour_; }

private:
  CColor colour_;
};

} // namespace kel
