#pragma once
// Reading and writing single entries of an event's data record. A missing
// record reads as 0, false or empty text.

#include "Core/CoreFwd.h"
#include "Core/Tree/CAttrValue.h"

namespace kel {

inline f64 number(CAttrMap* data, const char* name) {
  return data != nullptr ? getAttrDouble(*data, CString(name)) : 0.0;
}
inline bool flag(CAttrMap* data, const char* name) {
  return data != nullptr && getAttrBool(*data, CString(name));
}
inline CString dataText(CAttrMap* data, const char* name) {
  return data != nullptr ? getAttrString(*data, CString(name)) : CString();
}

inline void putInt(CAttrMap& map, const char* name, i32 value) {
  map.findOrInsert(CString(name))->value.setInt(value);
}
inline void putDouble(CAttrMap& map, const char* name, f64 value) {
  map.findOrInsert(CString(name))->value.setDouble(value);
}
inline void putBool(CAttrMap& map, const char* name, bool value) {
  map.findOrInsert(CString(name))->value.setBool(value);
}
inline void putText(CAttrMap& map, const char* name, const CString& value) {
  map.findOrInsert(CString(name))->value.setText(value);
}

} // namespace kel
