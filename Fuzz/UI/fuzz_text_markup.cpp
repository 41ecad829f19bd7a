// libFuzzer target for the inline mark-up of text views, which comes from
// documents, presets and typed or pasted text.
//
// The first byte chooses the layout (bit 0 wrapping, bits 1-2 alignment,
// bit 3 vertical centring, bit 4 password mask, bit 5 editing), the second
// the width in pixels (x 2); the rest is UTF-8 text, split into paragraphs at
// each 0x01 byte. With editing, the bytes after the last 0x02 are keys, two
// bytes each: a character (a command 0xE000 + n below 0x20) and flags (bit 0
// Ctrl, bit 1 Shift, bit 2 select all first). The product's base font and
// button image set are declared in a shared tree. Laying out and editing
// never fail, and the layout holds together: every item points at a
// character of its paragraph's laid-out string, items follow text order,
// lines link in order, and the dump lists every item.

#include "Core/IO/CResourceMap.h"
#include "Core/System/CApplication.h"
#include "Core/Tree/CObject.h"
#include "UI/Resources/CFontObject.h"
#include "UI/Resources/CImageSetObject.h"
#include "UI/Text/CTextWrapper.h"

#include <cstdio>
#include <string_view>

namespace kel {
extern const CEmbeddedResource gKelGfxResources[];
}

namespace {

using namespace kel;

// Names the broken expectation's line before stopping.
void checkAt(bool ok, int line) {
  if (!ok) {
    std::fprintf(stderr, "fuzz_text_markup: check at line %d failed\n", line);
    __builtin_trap();
  }
}
#define check(ok) checkAt((ok), __LINE__)

CObject* add(CObject* owner, const char* tag, const char* name, const char* file) {
  CObject* child = nullptr;
  check(owner->addChild(&child, CString(tag), CString(name), false) == nullptr);
  if (file != nullptr)
    check(child->setAttrText(CString("file"), CString(file), true) == nullptr);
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

CFontObject* makeTree() {
  CResourceMap::registerResources(gKelGfxResources);
  check(CApplication::registerCreatorTable(kObjectCreatorTable) == nullptr);
  check(CApplication::registerCreatorTable(kUIResourceCreatorTable) == nullptr);
  CObject* root = CObject::create();
  root->makeTreeRoot(nullptr);
  auto* font = static_cast<CFontObject*>(add(add(root, "core:object", "font", nullptr), "font", "base", nullptr));
  CObject* regular = add(font, "core:object", "regular", "../../../Gfx/Fonts/base.fnt");
  check(regular->setAttrText(CString("is-font-style"), CString("true"), true) == nullptr);
  CObject* bold = add(font, "core:object", "bold", "../../../Gfx/Fonts/base_b.fnt");
  check(bold->setAttrText(CString("is-font-style"), CString("true"), true) == nullptr);
  add(add(root, "core:object", "is", nullptr), "imageset", "button", "../../../Gfx/Imagesets/button.is");
  check(stages(root) == nullptr);
  CObject::setSharedTreeRoot(root);
  return font;
}

void checkLayout(CTextWrapper& wrapper) {
  wrapper.updateLayout();
  check(wrapper.ascent() > 0.0);
  const CTextLine* previous = nullptr;
  i32 items = 0;
  i32 lines = 0;
  for (i32 p = 0; p < wrapper.paragraphCount(); ++p) {
    const CString s = wrapper.laidOutString(p);
    i64 lastIndex = -1;
    for (const CTextLine* line : wrapper.paragraph(p)->lines) {
      check(line->previous == previous);
      check(previous == nullptr || previous->next == line);
      check(line->paragraphIndex == static_cast<u32>(p));
      check(line->firstCharIndex <= static_cast<u32>(s.length()));
      previous = line;
      ++lines;
      for (const CTextChar& c : line->chars) {
        check(c.textIndex < static_cast<u32>(s.length()) && c.textIndex >= line->firstCharIndex);
        check(static_cast<i64>(c.textIndex) > lastIndex);
        check(c.width >= 0.0);
        lastIndex = c.textIndex;
        ++items;
      }
    }
  }
  check(previous == nullptr || previous->next == nullptr);
  CStringList dump;
  wrapper.dumpLayout(dump);
  check(dump.count() == 7 + wrapper.paragraphCount() + 2 * lines + items);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
  static CFontObject* font = makeTree();
  if (size < 2 || size > 4096)
    return 0;
  CTextWrapper wrapper;
  check(wrapper.setFontObject(font) == nullptr);
  wrapper.setWrapped((data[0] & 1) != 0);
  wrapper.setAlignment((data[0] >> 1) & 3);
  wrapper.setVerticalAlignment((data[0] & 8) != 0 ? CTextWrapper::kAlignMiddle : CTextWrapper::kAlignTop);
  wrapper.isPassword = (data[0] & 16) != 0;
  const bool editing = (data[0] & 32) != 0;
  wrapper.setWidth(data[1] * 2.0);
  wrapper.setAvailableHeight(100);
  std::string_view rest(reinterpret_cast<const char*>(data + 2), size - 2);
  std::string_view keys;
  if (editing) {
    wrapper.maxParagraphLength = data[1] % 4 == 0 ? 0 : data[1];
    const size_t cut = rest.rfind('\x02');
    if (cut != std::string_view::npos) {
      keys = rest.substr(cut + 1);
      rest = rest.substr(0, cut);
    }
  }
  while (true) {
    const size_t cut = rest.find('\x01');
    wrapper.addParagraph(CString::fromUTF8(rest.substr(0, cut)));
    if (cut == std::string_view::npos)
      break;
    rest.remove_prefix(cut + 1);
  }
  if (!editing) {
    wrapper.setActiveParagraph(0);
    wrapper.activeParagraphPrefix = CString("[B]");
  }
  checkLayout(wrapper);
  if (!editing)
    return 0;

  wrapper.setPosition(0, 0, wrapper.caret, false, true);
  wrapper.collapseSelection(false);
  for (size_t k = 0; k + 1 < keys.size(); k += 2) {
    const u8 code = static_cast<u8>(keys[k]);
    const u8 flags = static_cast<u8>(keys[k + 1]);
    if ((flags & 4) != 0)
      wrapper.selectAll(true);
    bool finished = false;
    wrapper.handleKey(code < 0x20 ? 0xE000u + code : code, (flags & 1) != 0, (flags & 2) != 0, finished);
    if (!wrapper.lineOf(wrapper.caret))
      wrapper.setPosition(0, 0, wrapper.caret, false, true);
    check(wrapper.paragraphCount() >= 1);
    if (wrapper.maxParagraphLength > 0)
      for (i32 p = 0; p < wrapper.paragraphCount(); ++p)
        check(wrapper.paragraph(p)->text.length() <= wrapper.maxParagraphLength);
  }
  checkLayout(wrapper);
  return 0;
}
