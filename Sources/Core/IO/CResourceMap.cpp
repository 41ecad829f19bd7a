#include "Core/IO/CResourceMap.h"

#include "Core/CMemPool.h"
#include "Core/CTreeMap.h"

#include <new>

namespace kel {

namespace {

struct CResourceBytes {
  const u8* data = nullptr;
  u32 size = 0;
};

using CResourceTree = CTreeMap<CString, CResourceBytes>;

// Made on first registration and only destroyed by release(): a static map
// object would be destroyed by the C++ run-time at exit, in an order that the
// library's unload does not control and possibly after the pool is gone.
CResourceTree* gResourceMap = nullptr;

u32 readCountLE(const u8* bytes) noexcept {
  return static_cast<u32>(bytes[0]) | (static_cast<u32>(bytes[1]) << 8) | (static_cast<u32>(bytes[2]) << 16) |
         (static_cast<u32>(bytes[3]) << 24);
}

} // namespace

void CResourceMap::registerResources(const CEmbeddedResource* table) {
  if (table == nullptr)
    return;
  for (const CEmbeddedResource* row = table; row->data != nullptr; ++row) {
    if (row->name == nullptr)
      continue;
    if (gResourceMap == nullptr)
      gResourceMap = new (memPoolAlloc(sizeof(CResourceTree))) CResourceTree();
    CResourceBytes& bytes = gResourceMap->findOrInsert(CString(row->name))->value;
    bytes.size = readCountLE(row->data);
    bytes.data = row->data + 4;
  }
}

bool CResourceMap::find(const CString& name, const u8*& data, u32& size) {
  if (gResourceMap == nullptr)
    return false;
  const CResourceBytes* bytes = gResourceMap->lookup(name);
  if (bytes == nullptr)
    return false;
  data = bytes->data;
  size = bytes->size;
  return true;
}

i32 CResourceMap::getCount() {
  return gResourceMap != nullptr ? gResourceMap->count() : 0;
}

void CResourceMap::release() {
  if (gResourceMap == nullptr)
    return;
  gResourceMap->~CResourceTree();
  memPoolFree(gResourceMap);
  gResourceMap = nullptr;
}

} // namespace kel
