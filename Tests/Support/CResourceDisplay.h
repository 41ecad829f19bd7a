#pragma once
// The place on a virtual display CTest gave this test process (a resource
// named "displays", whose ids are display numbers; see CResourceDisplay.cpp).

#include <string>

namespace kel::test {

struct SResourceDisplay {
  std::string id; // the display number; empty when CTest gave none
  int places = 0;
};

SResourceDisplay resourceDisplay();

} // namespace kel::test
