#pragma once
// Test support for the filter generators: a small object tree built in code
// with the generator creator rows, settings made from name/value pairs, and
// the frequency response of generated sections.

#include "Audio/Filters/CAudioFilterCreatorTable.h"
#include "Audio/Filters/CAudioFilterGen.h"
#include "Core/System/CApplication.h"
#include "Core/CError.h"
#include "Core/Tree/CObject.h"
#include "Core/Tree/CObjectLookup.h"

#include <gtest/gtest.h>

#include <complex>
#include <string>
#include <utility>
#include <vector>

namespace kel::filtertest {

// The sample rate the generator tests design their sections for.
constexpr f64 kRate = 48000.0;

// Named settings in the order given (the IIR module's order is freq, gain, bw).
class CSettings {
public:
  CSettings(std::initializer_list<std::pair<const char*, f64>> items) {
    for (const auto& [name, value] : items) {
      names_.findOrInsert(CString(name))->value = values_.count();
      values_.add(value);
    }
    settings.names = &names_;
    settings.values = &values_;
  }
  CSettings(const CSettings&) = delete;
  CSettings& operator=(const CSettings&) = delete;

  CAudioFilterGenSettings settings;

private:
  CTreeMap<CString, int> names_;
  CDoubleArray values_;
};

// The response of a generated section (b over 1 + a) at w radians per sample.
inline std::complex<f64> response(const CAudioFilterGenResult& r, f64 w) {
  const std::complex<f64> z1 = std::polar(1.0, -w);
  std::complex<f64> num = 0.0;
  std::complex<f64> zk = 1.0;
  for (i32 i = 0; i < r.first.count(); ++i, zk *= z1)
    num += r.first[i] * zk;
  std::complex<f64> den = 1.0;
  zk = z1;
  for (i32 i = 0; i < r.second.count(); ++i, zk *= z1)
    den += r.second[i] * zk;
  return num / den;
}

inline f64 magnitudeAt(const CAudioFilterGenResult& r, f64 hz, f64 sampleRate) {
  return std::abs(response(r, 6.283185307179586 * hz / sampleRate));
}

inline std::string takeText(CError* error) {
  CString text;
  if (!takeErrorText(error, text, true))
    return std::string();
  return text.toStdString();
}

using CAttrList = std::vector<std::pair<const char*, const char*>>;

// A tree root with the generator rows registered; objects made below it run
// their stages at once.
class CFilterTree {
public:
  CFilterTree() {
    static const bool registered = [] {
      destroyError(CApplication::registerCreatorTable(kObjectCreatorTable));
      destroyError(CApplication::registerCreatorTable(kAudioFilterCreatorTable));
      return true;
    }();
    (void)registered;
    root_ = CObject::create();
    root_->makeTreeRoot(nullptr);
    // Objects whose stages ran stay writable (children can be added) only
    // while a shared tree is set: this tree stands in for it.
    savedShared_ = CObject::getSharedTreeRoot();
    CObject::setSharedTreeRoot(root_);
  }
  ~CFilterTree() {
    CObject::setSharedTreeRoot(savedShared_);
    root_->releaseObject();
  }
  CFilterTree(const CFilterTree&) = delete;
  CFilterTree& operator=(const CFilterTree&) = delete;

  CObject* root() const { return root_; }

  // Makes tag as name below parent (the root when null) with attributes;
  // error receives the creation's error text (empty on success).
  template <class T = CObject>
  T* make(const char* tag, const char* name, const CAttrList& attrs = {}, CObject* parent = nullptr,
          std::string* error = nullptr) {
    CAttrMap map;
    for (const auto& [key, value] : attrs)
      map.findOrInsert(CString(key))->value.setText(CString(value));
    T* out = nullptr;
    CObject* owner = parent != nullptr ? parent : root_;
    const std::string text =
        takeText(owner->createChild(out, CString(tag), CString(name), false, &map, nullptr));
    if (error != nullptr)
      *error = text;
    else
      EXPECT_EQ(text, "") << tag;
    return out;
  }

  // The first line of the error that making tag gives.
  std::string failure(const char* tag, const CAttrList& attrs, CObject* parent = nullptr) {
    std::string error;
    CObject* made = make(tag, "bad", attrs, parent, &error);
    if (made != nullptr)
      made->releaseObject();
    return error.substr(0, error.find('\n'));
  }

private:
  CObject* root_ = nullptr;
  CObject* savedShared_ = nullptr;
};

} // namespace kel::filtertest
