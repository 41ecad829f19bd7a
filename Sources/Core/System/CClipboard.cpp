#include "Core/System/CClipboard.h"

#include "Core/CByteBuffer.h"
#include "Platform/CX11Clipboard.h"

#include <mutex>
#include <string>

namespace kel {

namespace {

// The clipboard of a process without a display, as UTF-8. A standard string
// rather than a CString: it may outlive the memory pool at process exit.
std::mutex gLocalMutex;
std::string* gLocalText = nullptr; // made on first use, reachable until exit

std::string& localText() {
  if (gLocalText == nullptr)
    gLocalText = new std::string();
  return *gLocalText;
}

} // namespace

void CClipboard::decodeOffered(std::string_view bytes, bool latin1, CString& text) {
  const std::size_t n = bytes.size() > 0x7FFFFFFE ? 0x7FFFFFFE : bytes.size();
  if (latin1)
    text = CString(bytes.data(), static_cast<i32>(n));
  else
    text.assignUTF8Bytes(reinterpret_cast<const u8*>(bytes.data()), static_cast<i32>(n));
}

void CClipboard::getText(CString& text) {
  text = CString();
  std::string bytes;
  CX11Clipboard::Encoding encoding = CX11Clipboard::Encoding::utf8;
  switch (CX11Clipboard::readText(bytes, encoding)) {
  case CX11Clipboard::Result::noDisplay: {
    std::lock_guard<std::mutex> lock(gLocalMutex);
    decodeOffered(localText(), false, text);
    return;
  }
  case CX11Clipboard::Result::failed:
    return;
  case CX11Clipboard::Result::done:
    break;
  }
  // Other 8-bit text is taken byte for byte as Latin-1 characters.
  decodeOffered(bytes, encoding != CX11Clipboard::Encoding::utf8, text);
}

void CClipboard::setText(const CString& text) {
  CByteBuffer encoded;
  text.toUTF8(encoded);
  // The buffer ends with a zero byte that is no part of the text.
  const std::size_t n = encoded.size() > 0 ? encoded.size() - 1 : 0;
  const std::string_view utf8(reinterpret_cast<const char*>(encoded.data()), n);
  if (CX11Clipboard::writeText(utf8) == CX11Clipboard::Result::noDisplay) {
    std::lock_guard<std::mutex> lock(gLocalMutex);
    localText().assign(utf8.data(), utf8.size());
  }
}

} // namespace kel
