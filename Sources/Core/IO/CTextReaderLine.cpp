#include "Core/IO/CTextReaderLine.h"

#include "Core/CString.h"
#include "Core/IO/CInputStream.h"

#include <cstring>

namespace kel {

//==== character readers

void CTextReaderLine::CCharReader::attachStream(CInputStream* stream, CByteBuffer* buffer) noexcept {
  stream_ = stream;
  buffer_ = buffer;
  readPtr_ = buffer != nullptr ? buffer->data() : nullptr;
  remaining_ = 0;
}

CError* CTextReaderLine::CCharReader::refill(u32& added) {
  added = 0;
  if (stream_ == nullptr || buffer_ == nullptr)
    return nullptr;
  u8* base = buffer_->data();
  if (remaining_ > 0 && readPtr_ != base)
    std::memmove(base, readPtr_, static_cast<std::size_t>(remaining_));
  readPtr_ = base;
  const u32 room = buffer_->size() - static_cast<u32>(remaining_);
  u32 count = room;
  if (count > 0)
    KEL_TRY(stream_->readAvailable(base + remaining_, count));
  // A stream never hands back more than asked; should one, the extra bytes
  // are not counted rather than read past the buffer.
  if (count > room)
    count = room;
  remaining_ += static_cast<i32>(count);
  added = count;
  return nullptr;
}

// Each decoder takes a whole unit from the buffer or refills; a refill that
// brings no byte means the text is over (character 0). Refilling goes on as
// long as bytes arrive, so a stream that delivers a byte at a time still
// gives whole units.

CError* CTextReaderLine::CCharReaderUTF8::readChar(u32* c) {
  bool ended = false;
  for (;;) {
    if (remaining_ > 0) {
      u32 value = 0;
      bool cut = false;
      const i32 length = CString::decodeUTF8(readPtr_, remaining_, value, &cut);
      // A sequence cut by the buffer's end waits for the next refill; one cut
      // by the end of the text is malformed.
      if (!cut || ended) {
        readPtr_ += length;
        remaining_ -= length;
        *c = value;
        return nullptr;
      }
    }
    u32 added = 0;
    KEL_TRY(refill(added));
    if (added == 0) {
      if (remaining_ == 0) {
        *c = 0;
        return nullptr;
      }
      ended = true;
    }
  }
}

CError* CTextReaderLine::CCharReaderASCII::readChar(u32* c) {
  for (;;) {
    if (remaining_ >= 1) {
      *c = *readPtr_++;
      --remaining_;
      return nullptr;
    }
    u32 added = 0;
    KEL_TRY(refill(added));
    if (added == 0) {
      *c = 0;
      return nullptr;
    }
  }
}

CError* CTextReaderLine::CCharReader16::readChar(u32* c) {
  for (;;) {
    if (remaining_ >= 2) {
      *c = static_cast<u32>(readPtr_[0]) | (static_cast<u32>(readPtr_[1]) << 8);
      readPtr_ += 2;
      remaining_ -= 2;
      return nullptr;
    }
    u32 added = 0;
    KEL_TRY(refill(added));
    if (added == 0) {
      *c = 0;
      return nullptr;
    }
  }
}

CError* CTextReaderLine::CCharReader32::readChar(u32* c) {
  for (;;) {
    if (remaining_ >= 4) {
      *c = static_cast<u32>(readPtr_[0]) | (static_cast<u32>(readPtr_[1]) << 8) |
           (static_cast<u32>(readPtr_[2]) << 16) | (static_cast<u32>(readPtr_[3]) << 24);
      readPtr_ += 4;
      remaining_ -= 4;
      return nullptr;
    }
    u32 added = 0;
    KEL_TRY(refill(added));
    if (added == 0) {
      *c = 0;
      return nullptr;
    }
  }
}

//==== line readers

template <class C>
CError* CTextReaderLine::CLineReader<C>::readLine(CString& line, u32* terminator) {
  line = CString();
  for (;;) {
    u32 c = 0;
    KEL_TRY(C::readChar(&c));
    if (c == 13)
      continue;
    if (c == 10 || c == 0) {
      if (terminator != nullptr)
        *terminator = c;
      return nullptr;
    }
    if (c < 256)
      line.appendChar(static_cast<char>(c));
    else
      line.appendCode(c);
  }
}

template class CTextReaderLine::CLineReader<CTextReaderLine::CCharReaderUTF8>;
template class CTextReaderLine::CLineReader<CTextReaderLine::CCharReaderASCII>;
template class CTextReaderLine::CLineReader<CTextReaderLine::CCharReader16>;
template class CTextReaderLine::CLineReader<CTextReaderLine::CCharReader32>;

std::unique_ptr<CTextReaderLine::CLineReaderBase> CTextReaderLine::makeLineReader(i32 encoding) {
  switch (encoding) {
  case kEncodingUTF8:
    return std::make_unique<CLineReaderUTF8>();
  case kEncodingASCII:
    return std::make_unique<CLineReaderASCII>();
  case kEncoding16:
    return std::make_unique<CLineReader16>();
  default:
    return std::make_unique<CLineReader32>();
  }
}

//==== the file reader

CTextReaderLine::~CTextReaderLine() {
  lineReader_.reset();
  if (CError* error = file_.close()) {
    logAndDestroyError(error);
  }
}

CError* CTextReaderLine::open(const CString& path, i32 encoding, i32 bufferSize) {
  if (lineReader_ == nullptr || encoding != encoding_) {
    lineReader_ = makeLineReader(encoding);
    encoding_ = encoding;
  }
  buffer_.allocate(static_cast<u32>(bufferSize < kMinBufferBytes ? kMinBufferBytes : bufferSize));
  // Detached first, so that a failed open leaves no reader pointing at stale bytes.
  lineReader_->attach(nullptr, &buffer_);
  KEL_TRY(file_.open(path, false));
  lineReader_->attach(&file_, &buffer_);
  return nullptr;
}

CError* CTextReaderLine::readLine(CString& line, u32* terminator) {
  if (lineReader_ == nullptr) {
    line = CString();
    if (terminator != nullptr)
      *terminator = 0;
    return nullptr;
  }
  KEL_TRY(lineReader_->readLine(line, terminator));
  return nullptr;
}

} // namespace kel
