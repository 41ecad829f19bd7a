// The font tool: rasterises the program's nine fonts from the DejaVu faces
// with FreeType and writes them as font files.
//
//   kel_font_tool <folder of the DejaVu .ttf files> <output folder>
//
// Every font holds the same 190 code points. Each glyph is one image with one
// coverage layer (1 byte per pixel, run-length encoded) at scale 2.0: two
// layer pixels per logical unit. The faces are sized so that the capital
// letters are as tall as the font's height metric; the advance is kept in
// layer pixels and the y offset is measured from the baseline (negative above
// it). The same faces and FreeType give the same bytes on every run.

#include "Common/ImageBuilding.h"
#include "Common/ToolMain.h"
#include "Other/Graphics/CFont.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <cmath>
#include <string>
#include <vector>

namespace kel {
namespace {

constexpr f64 kLayerScale = 2.0;

struct FontSpec {
  const char* file;
  const char* face;
  CFontMetrics metrics;
};

// Line metrics in logical units, and the face each font is drawn from.
constexpr FontSpec kFonts[] = {
    {"base.fnt", "DejaVuSans.ttf", {14.5, 3.25, 3.0, 10.5}},
    {"base_b.fnt", "DejaVuSans-Bold.ttf", {14.5, 3.25, 3.0, 10.5}},
    {"compact.fnt", "DejaVuSansCondensed.ttf", {13.75, 3.375, 2.375, 10.5}},
    {"compact-small.fnt", "DejaVuSansCondensed.ttf", {9.875, 2.375, 1.75, 7.5}},
    {"small.fnt", "DejaVuSans.ttf", {9.875, 2.375, 1.75, 7.5}},
    {"micro.fnt", "DejaVuSansCondensed-Bold.ttf", {15.5, 2.25, 2.5, 11.5}},
    {"micro-sm.fnt", "DejaVuSansCondensed.ttf", {12.375, 3.625, 2.0, 9.0}},
    {"micro-sm2.fnt", "DejaVuSansCondensed.ttf", {10.375, 2.125, 1.625, 8.0}},
    {"title.fnt", "DejaVuSans-Bold.ttf", {16.625, 4.75, 3.5, 12.5}},
};

std::vector<u32> codePoints() {
  std::vector<u32> codes;
  auto range = [&](u32 first, u32 last) {
    for (u32 c = first; c <= last; ++c)
      codes.push_back(c);
  };
  range(0x20, 0x7E);
  for (u32 c : {0xA1u, 0xA4u, 0xAAu, 0xB5u, 0xB7u, 0xBAu})
    codes.push_back(c);
  range(0xBF, 0xD6);
  range(0xD8, 0xF6);
  range(0xF8, 0xFF);
  for (u32 c : {0x131u, 0x141u, 0x142u, 0x152u, 0x153u, 0x160u, 0x161u, 0x178u, 0x17Du,
                0x17Eu, 0x192u, 0x2DBu, 0x393u, 0x398u, 0x3A3u, 0x3A6u, 0x3A9u, 0x3B1u,
                0x3B4u, 0x3B5u, 0x3BCu, 0x3C0u, 0x3C3u, 0x3C4u, 0x3C6u, 0x2206u})
    codes.push_back(c);
  return codes;
}

CError* failure(const std::string& what) {
  return KEL_ERROR("@kelstr_FontTool_Failed %1", CString::fromUTF8(what));
}

// One glyph's image: its coverage bitmap as one raw layer, rendered at the
// window's scale when drawn.
CImage* glyphImage(FT_Face face, u32 code) {
  if (FT_Load_Char(face, code, FT_LOAD_RENDER | FT_LOAD_TARGET_NORMAL) != 0)
    return nullptr;
  const FT_GlyphSlot slot = face->glyph;
  const FT_Bitmap& bitmap = slot->bitmap;
  const i32 width = static_cast<i32>(bitmap.width);
  const i32 height = static_cast<i32>(bitmap.rows);
  std::vector<u8> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (i32 y = 0; y < height; ++y) {
    const u8* row = bitmap.buffer + static_cast<std::ptrdiff_t>(y) * bitmap.pitch;
    for (i32 x = 0; x < width; ++x)
      pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] =
          row[x];
  }
  CImageLayer layer;
  const f64 advance = static_cast<f64>(slot->advance.x) / 64.0;
  layer.setup(0, width, height, slot->bitmap_left, -slot->bitmap_top, 0, 0, 0, 1, -1, pixels.data(), 8,
              kLayerScale, advance);
  layer.setPixels(pixels.data());
  return imageFromLayers({&layer});
}

CError* writeFont(FT_Library library, const std::string& folder, const FontSpec& spec,
                  const CString& output) {
  const std::string path = folder + "/" + spec.face;
  FT_Face face = nullptr;
  if (FT_New_Face(library, path.c_str(), 0, &face) != 0)
    return failure(path + ": cannot open the face");
  // Capital letters as tall as the height metric, in layer pixels.
  const TT_OS2* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  const f64 capRatio = os2 != nullptr && os2->sCapHeight > 0
                           ? static_cast<f64>(os2->sCapHeight) / static_cast<f64>(face->units_per_EM)
                           : 0.729;
  const f64 pixelsPerEm = spec.metrics.height * kLayerScale / capRatio;
  FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(std::lround(pixelsPerEm * 64.0)), 72, 72);

  CFont font;
  font.setMetrics(spec.metrics);
  for (const u32 code : codePoints()) {
    CImage* image = glyphImage(face, code);
    if (image == nullptr) {
      FT_Done_Face(face);
      return failure(path + ": cannot draw U+" + std::to_string(code));
    }
    font.setImage(static_cast<i32>(code), image);
  }
  FT_Done_Face(face);
  KEL_TRY(font.saveToFile(CString::concat(output, (std::string("/") + spec.file).c_str())));
  return nullptr;
}

CError* run(const CString& source, const CString& output) {
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0)
    return failure("FreeType does not start");
  const std::string folder = source.toStdString();
  for (const FontSpec& spec : kFonts) {
    if (CError* error = writeFont(library, folder, spec, output)) {
      FT_Done_FreeType(library);
      return KEL_TRACE(error);
    }
  }
  FT_Done_FreeType(library);
  return nullptr;
}

} // namespace
} // namespace kel

int main(int argc, char** argv) {
  return kel::runToolMain(argc, argv, "kel_font_tool <DejaVu folder> <output folder>", &kel::run);
}
