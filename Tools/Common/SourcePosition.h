#pragma once
// "<source>:<line>:<column>: ", the prefix of every message of the file tools
// (lines and columns count from 1; columns count characters).

#include "Core/CString.h"
#include "Core/KelTypes.h"

namespace kel {

inline CString sourcePosition(const CString& source, u32 line, u32 column) {
  CString text = source;
  text.append(":");
  text.append(CString::fromInt64(line));
  text.append(":");
  text.append(CString::fromInt64(column));
  text.append(": ");
  return text;
}

} // namespace kel
