#pragma once
// Root of nearly every framework class: gives each a virtual destructor so an
// owner can destroy it through any base pointer.

namespace kel {

class CCheckedObject {
public:
  CCheckedObject() = default;
  virtual ~CCheckedObject() = default;

  CCheckedObject(const CCheckedObject&) = default;
  CCheckedObject& operator=(const CCheckedObject&) = default;
};

} // namespace kel
