// libFuzzer target for the file dialog's outside text: the remembered folder
// another session left in the settings folder, and the paths the desktop's
// dialog program prints.
//
// Byte 0 chooses (even: remembered-folder item bytes, odd: zenity's output);
// the rest is the text. Each must hold:
//   - nothing is read outside the bytes;
//   - a folder that reads writes back to a record that reads as the same;
//   - every path taken is a non-empty line of the output, byte for byte.

#include "Core/CByteBuffer.h"
#include "Core/CString.h"
#include "Core/CStringList.h"
#include "Core/IO/CWriteSeqBuffer.h"
#include "UI/Windows/CFileDialog.h"
#include "UI/Windows/CZenityFileDialogPanel.h"
#include "../FuzzCheck.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace {

using namespace kel;

using kel::fuzz::check;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > (1u << 20))
    return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  if ((data[0] & 1) == 0) {
    CByteBuffer bytes;
    bytes.resize(static_cast<u32>(text.size()));
    if (!text.empty())
      std::memcpy(bytes.data(), text.data(), text.size());
    CString folder;
    if (CError* error = CFileDialog::readFolderRecord(bytes, folder)) {
      destroyError(error);
      return 0;
    }
    CWriteSeqBuffer out;
    check(out.writeString(folder) == nullptr);
    CByteBuffer written;
    out.getBytes(written);
    CString again;
    check(CFileDialog::readFolderRecord(written, again) == nullptr);
    check(again == folder);
    return 0;
  }
  CStringList chosen;
  CZenityFileDialogPanel::readChosen(text, chosen);
  // Each path is one of the output's lines, byte for byte, in line order.
  i32 next = 0;
  std::size_t start = 0;
  while (start < text.size() && next < chosen.count()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos)
      end = text.size();
    if (text.substr(start, end - start) == chosen[next].toStdString())
      ++next;
    start = end + 1;
  }
  check(next == chosen.count());
  for (const CString* path : chosen)
    check(!path->isEmpty());
  return 0;
}
