// The test command runs the bundle's editor tests on several virtual displays
// at once, and lets CTest hand out their places (a resource named "displays",
// whose ids are display numbers): a test given a place draws on that display.
// The programs a test starts (the offline host, xdotool, this program again)
// inherit it. Run by hand, or by a CTest given no resource specification, a
// test keeps the DISPLAY it was started with.
// Threads: runs during static initialisation, before main.

#include "Support/CResourceDisplay.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace kel::test {

SResourceDisplay resourceDisplay() {
  const char* count = std::getenv("CTEST_RESOURCE_GROUP_COUNT");
  if (count == nullptr)
    return {};
  const int groups = std::atoi(count);
  for (int g = 0; g < groups; ++g) {
    const std::string prefix = "CTEST_RESOURCE_GROUP_" + std::to_string(g);
    const char* types = std::getenv(prefix.c_str());
    if (types == nullptr || std::strcmp(types, "displays") != 0)
      continue;
    // "id:93,slots:1"
    const char* places = std::getenv((prefix + "_DISPLAYS").c_str());
    if (places == nullptr || std::strncmp(places, "id:", 3) != 0)
      continue;
    SResourceDisplay given;
    given.id.assign(places + 3, std::strcspn(places + 3, ",;"));
    if (given.id.empty() || given.id.find_first_not_of("0123456789") != std::string::npos)
      continue;
    if (const char* slots = std::strstr(places, "slots:"))
      given.places = std::atoi(slots + 6);
    return given;
  }
  return {};
}

} // namespace kel::test

namespace {

const bool displayTaken = [] {
  const std::string id = kel::test::resourceDisplay().id;
  if (!id.empty())
    setenv("DISPLAY", (":" + id).c_str(), 1);
  return true;
}();

} // namespace
