// libFuzzer target for the stored form of the controller-number map
// (CAudioCCTable::readAssignments): the input is the item's payload.
// It must hold:
//   - reading never touches bytes outside the input;
//   - each assignment handed over took at least 8 bytes (number and path
//     length), so a huge count cannot make the reader loop past the input;
//   - a payload that reads without error reads the same way a second time.
// An empty input is a read error (no count), never a crash.

#include "Audio/Params/CAudioCCTable.h"
#include "Core/CError.h"
#include "Core/IO/CMemoryReader.h"
#include "Core/CString.h"
#include "../FuzzCheck.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

using namespace kel;

struct CSeen {
  std::vector<u32> controllers;
  std::vector<i32> pathLengths;
};

void record(void* context, u32 controller, const CString& path) {
  auto* seen = static_cast<CSeen*>(context);
  seen->controllers.push_back(controller);
  seen->pathLengths.push_back(path.length());
}

using kel::fuzz::check;

CError* readAll(const std::uint8_t* data, std::size_t size, CSeen& seen) {
  CMemoryReader reader(data, static_cast<i32>(size));
  return CAudioCCTable::readAssignments(reader, &record, &seen);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20))
    return 0;
  CSeen first;
  CError* error = readAll(data, size, first);
  check(4 + first.controllers.size() * 8 <= size || first.controllers.empty());
  if (error != nullptr) {
    destroyError(error);
    return 0;
  }
  CSeen second;
  check(readAll(data, size, second) == nullptr);
  check(second.controllers == first.controllers && second.pathLengths == first.pathLengths);
  return 0;
}
