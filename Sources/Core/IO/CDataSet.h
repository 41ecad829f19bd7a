#pragma once
// CDataSet: the common base of self-contained pieces of data with their own
// byte layout (image sets "imgs", fonts "font", spectrum data "aspc"), and the
// four ways of getting one in and out of the system.
//
// Each kind supplies getTypeId (its four-character tag as a little-endian
// u32), load and save. The base adds no header and reads no version: what the
// bytes look like, version number and its check included, is the kind's own
// load and save, and a stream of the wrong kind is detected, if at all, there.
//
// Call sequence: build a kind, then loadFromResource / loadFromBuffer, or
// saveToFile / saveToBuffer. Each builds its stream on the stack and destroys
// it before returning. Errors come back with a trace line; the base raises no
// message of its own.
//
// After a failed load the data set holds whatever its kind's load left; a
// failed saveToBuffer leaves the buffer untouched; a failed saveToFile leaves
// the file as it was (it is written beside the target and renamed over it
// only when complete).
//
// Ownership: the caller owns the data set (a pool block when allocated on its
// own). Threads: one thread at a time.

#include "Core/CByteBuffer.h"
#include "Core/CError.h"
#include "Core/IO/CInputStream.h"
#include "Core/CMemPool.h"
#include "Core/IO/COutputStream.h"
#include "Core/CString.h"
#include "Core/KelTypes.h"

namespace kel {

class CDataSet : public CKelMemAllocator {
public:
  CDataSet() = default;
  ~CDataSet() override = default;

  //==== supplied by each kind
  virtual u32 getTypeId() const = 0;
  // Replaces the contents with what it reads from in.
  [[nodiscard]] virtual CError* load(CInputStream& in) = 0;
  // Writes the contents to out.
  [[nodiscard]] virtual CError* save(COutputStream& out) = 0;

  //==== in and out
  // From the embedded resource called name, else from the file at name when
  // it is an absolute path (CResourceReader).
  [[nodiscard]] CError* loadFromResource(const CString& name);
  [[nodiscard]] CError* loadFromBuffer(const CByteBuffer& bytes);
  // Replaces the file at path (its folder must exist) with what save writes.
  [[nodiscard]] CError* saveToFile(const CString& path);
  // On success bytes holds exactly what save wrote; on failure it is untouched.
  [[nodiscard]] CError* saveToBuffer(CByteBuffer& bytes);
};

} // namespace kel
