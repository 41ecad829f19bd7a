// libFuzzer target for the text tokenizer (CTextReader) and the profiler
// list reader built on it.
//
// Input: byte 0 chooses the encoding (bits 0-1), comments off (bit 2) and
// line feeds returned (bit 3); byte 1 seeds the order in which the token
// readers are called; the rest is the text. The reader must never read
// outside the text, every error must carry a message, and positions stay
// sane. The same bytes are then read as a profiler list file, whose ids must
// agree with its largest id.

#include "../FuzzCheck.h"
#include "../FuzzMemoryFile.h"
#include "Core/IO/CTextReader.h"
#include "Core/System/CProfilerList.h"

#include <string>

namespace {

using kel::CError;
using kel::CString;
using kel::i32;
using kel::u32;
using kel::u8;

using kel::fuzz::check;

// An error must say something; it is dropped afterwards.
void consume(CError* error) {
  if (error == nullptr)
    return;
  check(error->lines().count() >= 2 && !error->lines()[0].isEmpty());
  kel::destroyError(error);
}

void runTokens(const u8* text, size_t size, u8 mode, u8 seed) {
  static const CString kName("fuzz.txt");
  kel::CTextReader reader;
  const i32 encodings[] = {kel::CTextReader::kEncodingUTF8, kel::CTextReader::kEncoding16,
                           kel::CTextReader::kEncoding32, kel::CTextReader::kEncoding8};
  reader.openBytes(text, static_cast<u32>(size), kName, (mode & 4) != 0, encodings[mode & 3]);
  if ((mode & 8) != 0)
    reader.setSwallowFlags(false, false);

  u32 state = seed * 2654435761u + 1;
  const size_t steps = 4 * size + 64;
  for (size_t step = 0; step < steps; ++step) {
    state = state * 1664525u + 1013904223u;
    CString out;
    kel::CTextPos start;
    u32 c = 0;
    switch ((state >> 24) % 7) {
    case 0:
      consume(reader.parseId(out, &start, '-', 0x20AC));
      break;
    case 1:
      consume(reader.parseStr(out, &start, false));
      break;
    case 2:
      consume(reader.parseStr(out, nullptr, true));
      break;
    case 3:
      consume(reader.parseWord(out, &start));
      break;
    case 4:
      consume(reader.readChar(c));
      break;
    case 5:
      c = reader.readRawChar();
      if (c != 0 && (state & 0x100) != 0 && reader.pushedBackCount() < 64)
        reader.pushBack(c);
      break;
    default: {
      u32 value = 0;
      consume(reader.readHex(static_cast<i32>((state >> 8) % 10) - 1, value, reader.position()));
      break;
    }
    }
    check(reader.line() >= 1 && reader.column() >= 0);
    check(start.fileName == nullptr || start.fileName == &reader.fileName());
  }
}

void runProfilerList(const u8* data, size_t size) {
  std::string path;
  if (!kel::fuzz::writeMemoryFile(data, size, path))
    return;
  kel::CProfilerList list{CString(path.c_str())};
  CError* error = list.open(-1);
  if (error != nullptr) {
    kel::destroyError(error);
    return;
  }
  check(list.count() <= static_cast<i32>(size) + 1);
  const CString name("\x01 fresh name");
  const i32 id = list.getId(name);
  check(list.getId(name) == id);
  check(list.nameOf(id) != nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
  if (size < 2 || size > (1u << 16))
    return 0;
  runTokens(data + 2, size - 2, data[0], data[1]);
  runProfilerList(data + 2, size - 2);
  return 0;
}
