#include "Core/IO/CDataSet.h"

#include "Core/IO/CFileWriter.h"
#include "Core/IO/CMemoryReader.h"
#include "Core/IO/COutputBufStream.h"
#include "Core/IO/CResourceReader.h"
#include "Core/IO/CWriteSeqBuffer.h"

namespace kel {

CError* CDataSet::loadFromResource(const CString& name) {
  CResourceReader reader;
  KEL_TRY(reader.open(name));
  KEL_TRY(load(reader));
  return nullptr;
}

CError* CDataSet::loadFromBuffer(const CByteBuffer& bytes) {
  // A buffer never holds 2 GB; the reader's size is signed.
  CMemoryReader reader(bytes.data(), bytes.size() > 0x7FFFFFFFu ? 0 : static_cast<i32>(bytes.size()));
  KEL_TRY(load(reader));
  return nullptr;
}

CError* CDataSet::saveToFile(const CString& path) {
  // The writer outlives the buffered stream, whose destructor may still hand
  // it bytes; an uncommitted writer drops its temporary file.
  CFileWriter writer;
  KEL_TRY(writer.openReplacing(path));
  COutputBufStream buffered;
  KEL_TRY(buffered.open(writer));
  KEL_TRY(save(buffered));
  KEL_TRY(buffered.flush());
  KEL_TRY(writer.commit());
  return nullptr;
}

CError* CDataSet::saveToBuffer(CByteBuffer& bytes) {
  CWriteSeqBuffer buffer;
  KEL_TRY(save(buffer));
  buffer.getBytes(bytes);
  return nullptr;
}

} // namespace kel
