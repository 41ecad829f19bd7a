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

#include "Common/ToolMain.h"
#include "Core/CByteBuffer.h"
#include "Core/CError.h"
#include "Core/IO/CFileReader.h"
#include "Core/IO/CFileWriter.h"
#include "Core/CString.h"
#include "Core/IO/CWriteSeqBuffer.h"

namespace {

using namespace kel;

CError* run(const CString& sourcePath, const CString& outputPath) {
  CByteBuffer source;
  KEL_TRY(CFileReader::readFileContents(sourcePath, source));

  CXMLDataCompiler compiler;
  CWriteSeqBuffer document;
  KEL_TRY(compiler.compile(source.data(), source.size(), sourcePath, document));
  CByteBuffer bytes;
  document.getBytes(bytes);
  KEL_TRY(compiler.verify(bytes.data(), bytes.size()));

  KEL_TRY(CFileWriter::replaceFileContents(outputPath, bytes.data(), bytes.size()));
  return nullptr;
}

} // namespace

int main(int argc, char** argv) {
  return kel::runToolMain(argc, argv, "kel_xmldata_compiler <declarations.xml> <document output>", run);
}
