// Build-time tool: writes a preset, bank or preset-list file from its text
// form (Resources/*.txt, test fixtures), for embedding or shipping.
//
//   kel_preset_writer <preset text> <output file>
//
// The text format is described in CPresetText.h. The result is read back with
// the library's own readers before it is written; the output file is replaced
// in one step, so a refused text or a failed run leaves the previous output
// (or none) in place and no partial file. Messages go to standard error as
// "file:line:column: text"; the exit status is 0 on success and 1 on any
// failure.

#include "CPresetText.h"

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

  CPresetText text;
  KEL_TRY(text.parse(source.data(), source.size(), sourcePath));
  CWriteSeqBuffer file;
  KEL_TRY(text.writeFile(file));
  CByteBuffer bytes;
  file.getBytes(bytes);
  KEL_TRY(text.verify(bytes.data(), bytes.size()));
  KEL_TRY(CFileWriter::replaceFileContents(outputPath, bytes.data(), bytes.size()));
  return nullptr;
}

} // namespace

int main(int argc, char** argv) {
  return kel::runToolMain(argc, argv, "kel_preset_writer <preset text> <output file>", run);
}
