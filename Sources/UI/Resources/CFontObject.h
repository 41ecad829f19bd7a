#pragma once
// CFontObject (creator tag "font"): one typeface of the shared tree, naming
// the font files of up to five styles and owning the loaded fonts (CFont).
//
// Declaration: one child per style, marked "is-font-style" = true, whose own
// name is the style ("bold", "bold-italic", "italic", "regular",
// "superscript") and whose "file" names the font resource. Other children
// are ignored; any other style name is an error that stops the loading.
//
// Call sequence: initChilds loads the styles once; afterwards the slots are
// only read. A style no child declares stays null; users take the regular
// font in its place. A later child of a style replaces an earlier one.
//
// Ownership: the object owns its fonts. Threads: built on the main thread
// with the shared tree, then read from any thread.

#include "Core/Tree/CObject.h"
#include "Other/Graphics/CFont.h"

namespace kel {

class CFontObject : public CObject {
public:
  // Slots, in byte order of the style names.
  enum Style : i32 {
    kBold = 0,
    kBoldItalic = 1,
    kItalic = 2,
    kRegular = 3,
    kSuperscript = 4,
    kStyleCount = 5
  };

  CFontObject() = default;
  ~CFontObject() override;

  [[nodiscard]] CError* initChilds() override;

  // The slots: empty before initChilds, exactly kStyleCount after it.
  i32 fontCount() const noexcept { return fonts_.count(); }
  // Null for a style that was not declared or a slot outside the list.
  CFont* font(i32 style) const noexcept {
    return style >= 0 && style < fonts_.count() ? fonts_[style] : nullptr;
  }

private:
  void deleteFonts() noexcept;

  CPtrArray<CFont> fonts_; // owned
};

// Registers "font" and "imageset".
extern const CCreatorEntry kUIResourceCreatorTable[];

} // namespace kel
