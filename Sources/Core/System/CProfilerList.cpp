#include "Core/System/CProfilerList.h"

#include "Core/IO/CTextReader.h"
#include "Core/IO/CTextWriter.h"

namespace kel {

namespace {

constexpr i32 kLockIntervalMs = 10;

// Closes a file that failed half-way through open; its own error would only
// hide the first one.
void closeQuietly(CFileReader& file) {
  if (CError* error = file.close())
    destroyError(error);
}

} // namespace

CError* CProfilerList::open(i32 lockWaitMs) {
  ids_.clear();
  names_.clear();
  largestId_ = -1;

  file_ = std::make_unique<CFileReader>();
  if (CError* error = file_->open(path_, true)) {
    file_.reset();
    return KEL_TRACE(error);
  }
  bool locked = false;
  if (CError* error = file_->lock(locked, lockWaitMs, kLockIntervalMs)) {
    closeQuietly(*file_);
    file_.reset();
    return KEL_TRACE(error);
  }
  if (!locked) {
    closeQuietly(*file_);
    file_.reset();
    return KEL_ERROR("@kelstr_CProfilerList_open File was not locked.");
  }

  CTextReader reader;
  if (CError* error = reader.open(*file_, true, CTextReader::kEncodingUTF8)) {
    // The lock is not kept for a list that could not be read.
    closeQuietly(*file_);
    file_.reset();
    return KEL_TRACE(error);
  }
  reader.setSwallowFlags(false, false);

  CString field;
  CString idText;
  CString name;
  i32 fieldIndex = 0;
  bool counted = false; // the line has a field that counts
  for (;;) {
    const u32 c = reader.readRawChar();
    if (c == ';') {
      // A field ended by ';' counts even when empty.
      if (fieldIndex == 0)
        idText = field;
      else if (fieldIndex == 1)
        name = field;
      counted = true;
      ++fieldIndex;
      field = CString();
      continue;
    }
    if (c != 0 && c != '\n') {
      field.appendCode(c);
      continue;
    }
    if (!field.isEmpty()) {
      if (fieldIndex == 0)
        idText = field;
      else if (fieldIndex == 1)
        name = field;
      counted = true;
    }
    if (counted)
      record(idText.parseInt(0), name);
    field = CString();
    idText = CString();
    name = CString();
    fieldIndex = 0;
    counted = false;
    if (c == 0)
      break;
  }

  if (lockWaitMs >= 0)
    return nullptr;
  CError* error = file_->close();
  file_.reset();
  if (error != nullptr)
    return KEL_TRACE(error);
  return nullptr;
}

void CProfilerList::record(i32 id, const CString& name) {
  auto* node = names_.findOrInsert(name);
  node->value = id;
  ids_.findOrInsert(id)->value = &node->key;
  if (id > largestId_)
    largestId_ = id;
}

i32 CProfilerList::getId(const CString& name) {
  if (const i32* id = names_.lookup(name))
    return *id;
  // Ids come from the file, so the largest may be the top of the range; the
  // next one wraps rather than overflowing.
  const i32 id = static_cast<i32>(static_cast<u32>(largestId_) + 1u);
  record(id, name);
  largestId_ = id;
  return id;
}

const CString* CProfilerList::nameOf(i32 id) const {
  const CString* const* name = ids_.lookup(id);
  return name != nullptr ? *name : nullptr;
}

CError* CProfilerList::save() {
  CTextWriter writer;
  if (file_ != nullptr) {
    // The lock guards the file's inode, which other processes wait on, so a
    // locked list rewrites that same file in place rather than replacing it.
    KEL_TRY(writer.attach(*file_));
  } else {
    KEL_TRY(writer.openReplacing(path_));
  }
  CString line;
  for (auto* node = ids_.first(); node != nullptr; node = CTreeMap<i32, const CString*>::next(node)) {
    line = CString::fromInt(node->key);
    line.appendChar(';');
    line.append(*node->value);
    // On failure the writer's destructor closes the file: a replacement is
    // abandoned, and a held file is released with its lock.
    KEL_TRY(writer.writeLine(line, true));
  }
  KEL_TRY(writer.close(true));
  return nullptr;
}

} // namespace kel
