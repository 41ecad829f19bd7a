/*
 * Reads and writes a font as a version number, the inherited image set and then four metrics; load
 * and save must keep one order, since no field carries a tag.
 */
#include "Other/Graphics/CFont.h"

namespace kel {

namespace {
constexpr u32 kFontVersion = 1;
}

CError* CFont::load(CInputStream& in) {
  u32 version = 0;
  KEL_TRY(in.readLE(version));
  if (version != kFontVersion)
    return nullptr;
  KEL_TRY(loadSet(in));
  // A failure from here on leaves the new image set with metrics only partly replaced.
  KEL_TRY(in.readLE(metrics_.ascent));
  KEL_TRY(in.readLE(metrics_.descent));
  KEL_TRY(in.readLE(metrics_.third));
  KEL_TRY(in.readLE(metrics_.height));
  return nullptr;
}

CError* CFont::save(COutputStream& out) {
  KEL_TRY(out.writeLE(kFontVersion));
  KEL_TRY(saveSet(out));
  KEL_TRY(out.writeLE(metrics_.ascent));
  KEL_TRY(out.writeLE(metrics_.descent));
  KEL_TRY(out.writeLE(metrics_.third));
  KEL_TRY(out.writeLE(metrics_.height));
  return nullptr;
}

} // namespace kel
