// Build-time tool: compiles a declaration source (Resources/*.xml) into the
// XMLData document the library embeds.
//
//   kel_xmldata_compiler <declarations.xml> <document output>
//
// The source format is described in CXMLDataCompiler.h. The result is read
// back with the library's own reader and compared with the source before it
// is written; the output file is replaced in one step, so a failed or
// interrupted run leaves the previous document (or none) in place. Messages go
// to standard error as "file:line:column: text"; the exit status is 0 on
// success and 1 on any failure.

#include "CXMLDataCompiler.h"

#include "Core/CByteBuffer.h"
#include "Core/CError.h"
#include "Core/CFileReader.h"
#include "Core/CFileWriter.h"
#include "Core/CString.h"
#include "Core/CWriteSeqBuffer.h"

#include <cstdio>
#include <string>

namespace {

using namespace kel;

CError* readWholeFile(const CString& path, CByteBuffer& bytes) {
  CFileReader reader;
  KEL_TRY(reader.open(path, false));
  u32 size = 0;
  KEL_TRY(reader.getSizeInt(size));
  bytes.allocate(size);
  if (size > 0)
    KEL_TRY(reader.read(bytes.data(), size));
  KEL_TRY(reader.close());
  return nullptr;
}

CError* run(const CString& sourcePath, const CString& outputPath) {
  CByteBuffer source;
  KEL_TRY(readWholeFile(sourcePath, source));

  CXMLDataCompiler compiler;
  CWriteSeqBuffer document;
  KEL_TRY(compiler.compile(source.data(), source.size(), sourcePath, document));
  CByteBuffer bytes;
  document.getBytes(bytes);
  KEL_TRY(compiler.verify(bytes.data(), bytes.size()));

  CFileWriter writer;
  KEL_TRY(writer.openReplacing(outputPath));
  KEL_TRY(writer.write(bytes.data(), bytes.size()));
  KEL_TRY(writer.commit());
  return nullptr;
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: kel_xmldata_compiler <declarations.xml> <document output>\n");
    return 1;
  }
  CError* error = run(CString::fromUTF8(argv[1]), CString::fromUTF8(argv[2]));
  if (error == nullptr)
    return 0;
  // The message line says what and where; the trace lines below it only help
  // when the tool itself is being debugged.
  const std::string message = error->lines().count() > 0 ? error->lines()[0].toStdString() : std::string();
  std::fprintf(stderr, "%s\n", message.c_str());
  destroyError(error);
  return 1;
}
