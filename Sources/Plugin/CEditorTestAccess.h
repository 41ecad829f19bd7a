#pragma once
// CEditorTestAccess: the tests' access to an attached editor's tree
// (IEditorTestAccess), made for the editor view by CAudioWrapperVST3Editor's
// test access maker, which the module installs at load.
//
// Ownership: counted references; the tree is not owned (see the interface).
// Threads: the host's main thread only.

#include "Audio/VST/IEditorTestAccess.h"
#include "Core/KelTypes.h"

#include <atomic>
#include <string>

namespace kel {

class CObject;

class CEditorTestAccess final : public IEditorTestAccess {
public:
  // The maker the editor view calls: a new access with one reference, or
  // null unless the environment enables it (kEditorTestAccessVariable).
  static Steinberg::FUnknown* make(CObject* interfaceRoot);

  Steinberg::tresult PLUGIN_API editUIParam(Steinberg::FIDString path, const double* normalized,
                                            Steinberg::int32 count) override;
  Steinberg::tresult PLUGIN_API readUIParam(Steinberg::FIDString path, double* plain) override;
  Steinberg::tresult PLUGIN_API listUncontrolledParams(char* out, Steinberg::int32 size) override;
  Steinberg::tresult PLUGIN_API readSampleRates(Steinberg::FIDString path, double* sampleRate,
                                                double* processingRate) override;
  Steinberg::tresult PLUGIN_API undo(Steinberg::FIDString path, char* title, Steinberg::int32 size) override;
  Steinberg::tresult PLUGIN_API redo(Steinberg::FIDString path, char* title, Steinberg::int32 size) override;
  Steinberg::tresult PLUGIN_API readShownFrames(Steinberg::FIDString path, Steinberg::int64* frames,
                                                Steinberg::int32* viewable) override;
  Steinberg::tresult PLUGIN_API listControls(Steinberg::FIDString path, char* out, Steinberg::int32 size) override;
  Steinberg::tresult PLUGIN_API listPoints(Steinberg::FIDString path, char* out, Steinberg::int32 size) override;
  Steinberg::tresult PLUGIN_API readBridgeValues(Steinberg::FIDString path, Steinberg::int32 group, double* values,
                                                 Steinberg::int32* count) override;
  Steinberg::tresult PLUGIN_API listInputViews(Steinberg::FIDString path, char* out,
                                               Steinberg::int32 size) override;
  Steinberg::tresult PLUGIN_API listTextViews(Steinberg::FIDString path, char* out, Steinberg::int32 size) override;
  Steinberg::tresult PLUGIN_API readAttribute(Steinberg::FIDString path, Steinberg::FIDString name, char* out,
                                              Steinberg::int32 size) override;
  Steinberg::tresult PLUGIN_API describeView(Steinberg::FIDString path, char* out, Steinberg::int32 size) override;
  Steinberg::tresult PLUGIN_API listOpeners(Steinberg::FIDString path, char* out, Steinberg::int32 size) override;
  Steinberg::tresult PLUGIN_API listWindows(char* out, Steinberg::int32 size) override;
  Steinberg::tresult PLUGIN_API listSettings(char* out, Steinberg::int32 size) override;
  Steinberg::tresult PLUGIN_API writeSetting(Steinberg::FIDString path, Steinberg::FIDString value) override;
  Steinberg::tresult PLUGIN_API readView(Steinberg::FIDString path, Steinberg::FIDString attribute, char* out,
                                         Steinberg::int32 size) override;

  Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID interfaceId, void** obj) override;
  Steinberg::uint32 PLUGIN_API addRef() override;
  Steinberg::uint32 PLUGIN_API release() override;

private:
  explicit CEditorTestAccess(CObject* interfaceRoot) : root_(interfaceRoot) {}
  ~CEditorTestAccess() = default;
  // Moves the history of the client at path by step (-1 or 1), writing the
  // title of the record taken back or put back.
  Steinberg::tresult stepHistory(Steinberg::FIDString path, char* title, Steinberg::int32 size, i32 step);
  // The instance's list of host-visible parameter elements, or nullptr.
  CObject* extParamList() const;
  // Writes what collect finds under the window at path, line by line.
  Steinberg::tresult listUnder(Steinberg::FIDString path, char* out, Steinberg::int32 size,
                               void (*collect)(CObject*, CObject*, std::string&));

  CObject* root_ = nullptr;
  std::atomic<Steinberg::uint32> references_{1};
};

} // namespace kel
