#pragma once
// A ui-param link that drops every change: for tests of views that need
// their ui-params linked but do not look at what the link would carry.

#include "UI/Binding/CUIParam.h"

namespace kel::test {

class CSilentParamLink : public CUIParamLink {
public:
  void sendChange(CUIParam&, i32, i32, const CTreeMap<i64, CByteBuffer>&) override {}
};

} // namespace kel::test
