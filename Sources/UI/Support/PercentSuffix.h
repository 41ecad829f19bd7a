/*
 * Tells whether a text ends in a percent sign.
 */
#pragma once

#include "Core/CString.h"

namespace kel {

inline bool endsWithPercent(const CString& text) {
  return text.length() > 0 && text.charAt(text.length() - 1) == '%';
}

} // namespace kel
