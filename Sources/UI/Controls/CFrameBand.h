#pragma once
// CFrameBand (creator tag "ui:frame-band"): a frame whose colour can be set
// to a literal "#rrggbb" at run time through "color". The literal colour is
// brought to unit luminance and combined with the palette colour named by
// "colorized-bands-color-modifier" (matchColorLuminance), given the opacity
// "color-opacity", and then tints the first layer of every piece and the
// centre fill. A palette name in "color" drops the literal colour and
// returns the band to the view's colour slots.
//
// A literal with fewer than six digits uses the digits present ("#fff" is
// 0x000fff); one with a character that is no hexadecimal digit, or none at
// all, is white before the matching.
//
// Threads: user-interface thread; draw as the frame's.

#include "UI/Controls/CColorModel.h"
#include "UI/Controls/CFrame.h"

#include <memory>

namespace kel {

class CFrameBand : public CFrame {
public:
  CFrameBand() = default;
  ~CFrameBand() override;

  [[nodiscard]] CError* initChilds() override;
  [[nodiscard]] CError* attrColor(CAttrValue& value) override;
  bool prepareDraw() override;

  // The derived band colour; null while none is set.
  const CColor* getBandColor() const noexcept { return band_ != nullptr ? &band_->result : nullptr; }
  // The value "#..." text stands for: red, green, blue 0..1.
  static void parseLiteral(const CString& text, f64 rgb[3]);

private:
  std::unique_ptr<CLuminanceMatch> band_;
  f64 colourOpacity_ = 0.0;
  CColor* modifier_ = nullptr;
};

} // namespace kel
