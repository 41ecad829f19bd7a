#pragma once
// CInstancePresetSelector (creator tag "ui:instance-preset-selector"): shows
// the name of the host's current program of "param-registry" in the readout
// "preset-name-readout", steps to the previous or next program
// ("prev-preset", "next-preset", wrapping around) and renames the current
// program when the readout's text is edited ("text-changed").
//
// It holds no presets: the program names and the current program are those
// the registry last announced through "interface-client"; stepping and
// renaming only ask the audio side, and the readout follows the next
// announcement. Factory-bank announcements are ignored.
//
// Threads: user-interface thread. Ownership: owns the names; the client and
// the readout are not owned.

#include "Core/CStringList.h"
#include "Core/Tree/CTarget.h"
#include "Other/Link/CParamInterfaceClient.h"
#include "UI/Views/CView.h"

namespace kel {

class CAudioInterfaceClient;

class CInstancePresetSelector : public CView, public CParamInterfaceRegistryListener {
public:
  CInstancePresetSelector() = default;
  ~CInstancePresetSelector() override;

  // CView's registration, then "next-preset", "prev-preset", "text-changed".
  static void registerClassInfo(CObjectClassInfo* info);

  [[nodiscard]] CError* init() override;
  [[nodiscard]] CError* initChilds() override;
  void onRelease() override;

  void onListening() override {}
  void onRegistryUpdate(bool isFactoryList, const CString& registryId, const CStringList& names,
                        i32 currentProgram) override;

  [[nodiscard]] CError* onNextPreset();
  [[nodiscard]] CError* onPrevPreset();
  [[nodiscard]] CError* onTextChanged();

  u32 getListenId() const noexcept { return listenId_; }
  i32 getCurrentProgram() const noexcept { return currentProgram_; }

private:
  [[nodiscard]] CError* updateReadout();

  u32 listenId_ = CParamInterfaceClient::kNoId;
  i32 currentProgram_ = -1;
  CAudioInterfaceClient* client_ = nullptr; // not owned
  CString registryId_;
  CTarget<CObject*> nameReadout_;
  CStringList programNames_;
};

} // namespace kel
