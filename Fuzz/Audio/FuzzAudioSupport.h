#pragma once
// What the audio fuzz targets share: the abort that marks a broken
// invariant, and the instance's undo history as its interface base holds it
// (its collector from "param-collector").

#include "Audio/CAudioParamCollector.h"
#include "Audio/CAudioParamUndo.h"
#include "Core/CError.h"
#include "Core/CObjectLookup.h"

#include <cstdlib>

namespace kel::fuzz {

inline void check(bool ok) {
  if (!ok)
    std::abort();
}

class CFuzzUndo : public CAudioParamUndo {
public:
  CError* init() override {
    KEL_TRY(CAudioParamUndo::init());
    CAudioParamCollector* collector = nullptr;
    KEL_TRY(findObjectByAttr(collector, CString("param-collector"), true));
    setCollector(collector);
    return nullptr;
  }
};

} // namespace kel::fuzz
