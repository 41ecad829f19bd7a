#pragma once
// Test support for the parameter records: a linear test converter in a shared
// tree, a byte builder for hand-made data sets, an input stream that hides its
// size, and helpers that turn errors and storages into comparable values.

#include "Audio/Params/CAudioParamData.h"
#include "Audio/Params/CAudioParamInfo.h"
#include "Audio/Params/CAudioParamStorage.h"
#include "Audio/Converters/CAudioParamConverter.h"
#include "Core/System/CApplication.h"
#include "Core/CError.h"
#include "Core/IO/CInputStream.h"
#include "Core/IO/CMemoryReader.h"
#include "Core/Tree/CObject.h"
#include "Core/IO/CWriteSeqBuffer.h"
#include "Core/NumberText.h"
#include "Support/CErrorTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace kel::paramtest {

//==== errors

using testing_errors::takeAllLines;
using testing_errors::takeMessage;

#define EXPECT_NO_KEL_ERROR(expr)                                                                            \
  do {                                                                                                       \
    ::kel::CError* kelTestError_ = (expr);                                                                   \
    EXPECT_EQ(kelTestError_, nullptr) << ::kel::paramtest::takeAllLines(kelTestError_);                      \
  } while (false)

//==== bytes

// Builds little-endian data sets by hand.
class CBytes {
public:
  CBytes& u32v(u32 v) {
    for (int i = 0; i < 4; ++i)
      bytes.push_back(static_cast<u8>(v >> (8 * i)));
    return *this;
  }
  CBytes& f64v(f64 v) {
    u64 bits = 0;
    std::memcpy(&bits, &v, sizeof(bits));
    for (int i = 0; i < 8; ++i)
      bytes.push_back(static_cast<u8>(bits >> (8 * i)));
    return *this;
  }
  CBytes& str(const std::string& s) {
    u32v(static_cast<u32>(s.size()));
    bytes.insert(bytes.end(), s.begin(), s.end());
    return *this;
  }
  CBytes& raw(const std::vector<u8>& b) {
    u32v(static_cast<u32>(b.size()));
    bytes.insert(bytes.end(), b.begin(), b.end());
    return *this;
  }
  CBytes& append(const std::vector<u8>& b) {
    bytes.insert(bytes.end(), b.begin(), b.end());
    return *this;
  }

  std::vector<u8> bytes;
};

inline std::vector<u8> takeBytes(CWriteSeqBuffer& out) {
  std::vector<u8> bytes(static_cast<std::size_t>(out.getSize()));
  if (!bytes.empty())
    out.copyTo(bytes.data());
  return bytes;
}

// An input stream over bytes that cannot tell how many remain (like a zlib
// stream); it records the largest single read.
class CHiddenSizeInput : public CInputStream {
public:
  explicit CHiddenSizeInput(std::vector<u8> bytes) : bytes_(std::move(bytes)) {}

  CError* read(void* buffer, u32 count) override {
    largestRead = std::max<u64>(largestRead, count);
    if (count > bytes_.size() - position)
      return KEL_ERROR("End of hidden stream.");
    if (count > 0)
      std::memcpy(buffer, bytes_.data() + position, count);
    position += count;
    return nullptr;
  }

  std::size_t position = 0;
  u64 largestRead = 0;

private:
  std::vector<u8> bytes_;
};

//==== storages as values

inline std::vector<f64> groupValues(const CAudioParamStorage& s, i32 g) {
  const f64* v = s.getGroupValues(g);
  const std::size_t n =
      static_cast<std::size_t>(s.getElementCount(g)) * static_cast<std::size_t>(s.getElementSize());
  return v != nullptr ? std::vector<f64>(v, v + n) : std::vector<f64>();
}

// Every group's values (float) or item texts (string; raw as "#<size>").
inline std::vector<std::vector<std::string>> describe(const CAudioParamStorage& s) {
  std::vector<std::vector<std::string>> groups;
  for (i32 g = 0; g < s.getGroupCount(); ++g) {
    std::vector<std::string> elements;
    for (f64 v : groupValues(s, g)) {
      const i32 id = CAudioParamStorage::valueToId(v);
      if (s.getDataType() == kAudioParamString)
        elements.push_back(s.getDataItems().getString(id).toStdString());
      else if (s.getDataType() == kAudioParamRaw)
        elements.push_back("#" + std::to_string(s.getDataItems().getRaw(id).size()));
      else
        elements.push_back(std::to_string(v));
    }
    groups.push_back(elements);
  }
  return groups;
}

inline std::vector<u8> saveBytes(const CAudioParamStorage& s, i32 group = -1) {
  CWriteSeqBuffer out;
  EXPECT_NO_KEL_ERROR(s.save(out, group));
  return takeBytes(out);
}

inline CError* loadBytes(CAudioParamStorage& s, const std::vector<u8>& bytes) {
  CMemoryReader in(bytes.data(), static_cast<i32>(bytes.size()));
  return s.load(in);
}

// Applies a float change of whole elements, with the storage's layout flags.
inline void applyFloat(CAudioParamStorage& s, i32 group, i32 first, const std::vector<f64>& values,
                       bool resize, i32 elementSize = 1) {
  CAudioParamChange change;
  change.group = group;
  change.first = first;
  change.count = static_cast<i32>(values.size()) / elementSize;
  change.resize = resize;
  change.elementSize = elementSize;
  change.singleGroup = s.isSingleGroup();
  change.singleElement = s.isSingleElement();
  change.values = values.empty() ? nullptr : values.data();
  s.applyChange(change);
}

// Applies a string change whose texts come from a temporary table.
inline void applyStrings(CAudioParamStorage& s, i32 group, i32 first, const std::vector<std::string>& texts,
                         bool resize) {
  CAudioParamData items;
  std::vector<f64> ids;
  for (const std::string& t : texts)
    ids.push_back(items.addString(CString(t.c_str())));
  CAudioParamChange change;
  change.group = group;
  change.first = first;
  change.count = static_cast<i32>(texts.size());
  change.resize = resize;
  change.elementSize = 1;
  change.dataType = kAudioParamString;
  change.values = ids.empty() ? nullptr : ids.data();
  change.dataItems = &items;
  s.applyChange(change);
}

//==== converters

// A linear converter for the tests: a decimal number, limited to the range by
// textToReal; unreadable text gives min (bounded) or kUnreadable (unbounded).
class CTestConverter : public CAudioParamConverter {
public:
  static constexpr f64 kUnreadable = -1234.5;

  f64 textToReal(const CAudioParamInfo& info, i32 position, const CString& text, bool* ok) const override {
    bool readable = false;
    const f64 v = read(text, readable);
    if (ok != nullptr)
      *ok = readable;
    return limitToRange(info, position, readable ? v : rangeMin(info, position));
  }
  f64 textToRealUnbounded(const CAudioParamInfo&, i32, const CString& text, bool* ok) const override {
    bool readable = false;
    const f64 v = read(text, readable);
    if (ok != nullptr)
      *ok = readable;
    return readable ? v : kUnreadable;
  }
  CString realToText(const CAudioParamInfo&, i32, const CAudioParamData&, i32, f64 value) const override {
    if (onNextText) {
      const std::function<void()> hook = std::move(onNextText);
      onNextText = nullptr;
      hook();
    }
    return CString(std::to_string(value).c_str());
  }

  // Run once, on the converting thread, by the next realToText of any test
  // converter (before it makes its text): lets a test act at the moment a
  // caller holds the value it is converting.
  static inline std::function<void()> onNextText;

private:
  static f64 read(const CString& text, bool& ok) {
    const CString narrow = CString::narrowCopy(text);
    return parseDoubleChars8(reinterpret_cast<const char*>(narrow.chars8()), ok);
  }
};

inline void registerTestConverter() {
  static const bool done = [] {
    static const CCreatorEntry table[] = {
        {"test-param:converter", &createObjectOf<CTestConverter>, &CObject::registerClassInfo},
        {"test-param:plain", &createObjectOf<CObject>, &CObject::registerClassInfo},
        {"", nullptr, nullptr},
    };
    CError* error = CApplication::registerCreatorTable(table);
    EXPECT_EQ(error, nullptr) << takeAllLines(error);
    return true;
  }();
  (void)done;
}

// A shared tree holding "audio.cvt" and "audio.cvt2" (test converters) and
// "audio.plain" (an object that is no converter).
class CSharedConverters {
public:
  CSharedConverters() {
    registerTestConverter();
    root_ = CObject::create();
    root_->makeTreeRoot(nullptr);
    CObject::setSharedTreeRoot(root_);
    CObject* audio = add(root_, "test-param:plain", "audio");
    add(audio, "test-param:converter", "cvt");
    add(audio, "test-param:converter", "cvt2");
    add(audio, "test-param:plain", "plain");
  }
  ~CSharedConverters() {
    CObject::setSharedTreeRoot(nullptr);
    root_->releaseObject();
  }
  CSharedConverters(const CSharedConverters&) = delete;
  CSharedConverters& operator=(const CSharedConverters&) = delete;

  CObject* root() const { return root_; }

private:
  static CObject* add(CObject* owner, const char* tag, const char* name) {
    CObject* child = nullptr;
    CError* error = owner->addChild(&child, CString(tag), CString(name), false);
    EXPECT_EQ(error, nullptr) << takeAllLines(error);
    return child;
  }

  CObject* root_ = nullptr;
};

// A float record of element size n whose positions use "shared::audio.cvt"
// with the ranges given (converters resolved).
inline void makeFloatInfo(CAudioParamInfo& info, const std::vector<f64>& mins, const std::vector<f64>& maxs) {
  info.setElementSize(static_cast<i32>(mins.size()));
  info.setDataType(kAudioParamFloat);
  for (std::size_t i = 0; i < mins.size(); ++i) {
    info.converterNames().add("shared::audio.cvt");
    info.minValues().add(mins[i]);
    info.maxValues().add(maxs[i]);
  }
  EXPECT_NO_KEL_ERROR(info.parseConverterNames());
}

} // namespace kel::paramtest
