#pragma once
// CImageSetObject (creator tag "imageset"): one image set of the shared tree,
// named by the attribute "file" and owned once loaded.
//
// The set is loaded by the handler of "file" while the shared tree applies
// the declared attributes. Once the object is read-only (its initialisation
// has finished) later stores of "file" change nothing; an empty name keeps
// the current set; a failed load keeps the current set and returns the error.
//
// Views reach images through findImage with the set's path in the shared tree
// and a range name.
//
// Ownership: the object owns its set. Threads: built on the main thread with
// the shared tree, then read from any thread.

#include "Core/Tree/CObject.h"
#include "Other/Graphics/CImageSet.h"

namespace kel {

class CImageSetObject : public CObject {
public:
  CImageSetObject() = default;
  ~CImageSetObject() override;

  static void registerClassInfo(CObjectClassInfo* info);

  // Handler of "file".
  [[nodiscard]] virtual CError* attrFile(CAttrValue& value);

  // Null until a file has loaded.
  CImageSet* imageSet() const noexcept { return imageSet_; }

  // The first image of the range imageName in the set at setPath (relative to
  // the shared tree's root). When the set has no such image: image 0 with
  // useFirstImage (which may itself be null), else null. Null when there is
  // no loaded set at setPath.
  static CImage* findImage(const CString& setPath, const CString& imageName, bool useFirstImage);

private:
  CImageSet* imageSet_ = nullptr; // owned
};

} // namespace kel
