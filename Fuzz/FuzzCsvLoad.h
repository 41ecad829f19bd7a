#pragma once
// The fuzz input loaded into a CSV table through the table's own file reader.

#include "FuzzMemoryFile.h"
#include "Other/Csv/CCSVTable.h"

namespace kel::fuzz {

// False when the input could not be written or the table refused it.
inline bool loadCsv(const u8* data, size_t size, CCSVTable& table) {
  std::string path;
  if (!writeMemoryFile(data, size, path))
    return false;
  if (CError* error = table.load(CString(path.c_str()))) {
    destroyError(error);
    return false;
  }
  return true;
}

} // namespace kel::fuzz
