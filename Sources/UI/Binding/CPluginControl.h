#pragma once
// CPluginControl (creator tag "ui:plugin-control"): the whole-instance
// commands of the parameter registry "param-registry", through
// "interface-client": "on-ab" exchanges the current settings with the shadow
// preset, "on-copy" updates the shadow preset, "on-reset" activates the
// user's default preset. The default preset lives in the global
// application-data store as the item "default-preset" (an 'aprs' record);
// the control reads it at init and whenever the item changes, and hands it
// to the registry ("set-default-preset") each time it was read successfully
// and whenever the registry listening starts. An absent or unreadable item
// keeps the preset read before (or none) and sends nothing.
//
// Commands before the registry is listened to do nothing.
//
// Ownership: owns the default preset and the store listener; the client is
// not owned. Threads: the store may notify from any thread; the listener only
// posts "default-preset-update", which runs on the user-interface thread.

#include "Audio/Params/CAudioPreset.h"
#include "Core/System/CAppData.h"
#include "Core/Tree/CObject.h"
#include "Other/Link/CParamInterfaceClient.h"

#include <mutex>

namespace kel {

class CAudioInterfaceClient;
class CPluginControl;

class CPluginControlDefPresetListener : public CAppDataListener<CPluginControl> {
public:
  void update(const CUpdateRecord* record) override;
};

class CPluginControl : public CObject, public CParamInterfaceRegistryListener {
public:
  static constexpr const char* kDefaultPresetItem = "default-preset";

  CPluginControl() = default;
  ~CPluginControl() override;

  // CObject's registration, then "on-ab", "on-copy", "on-reset", "default-preset-update".
  static void registerClassInfo(CObjectClassInfo* info);

  [[nodiscard]] CError* init() override;
  [[nodiscard]] CError* initChilds() override;
  void onRelease() override;
  // The registry listening has started.
  void onListening() override;

  void sendDefaultPreset();
  [[nodiscard]] CError* onAb();
  [[nodiscard]] CError* onCopy();
  [[nodiscard]] CError* onReset();
  [[nodiscard]] CError* onDefaultPresetUpdate();

  bool hasDefaultPreset() const noexcept { return defaultValid_; }
  const CAudioPreset* getDefaultPreset() const noexcept { return defaultPreset_; }
  u32 getListenId() const noexcept { return listenId_; }

private:
  // True when a preset was read (it then replaced the stored one).
  bool loadDefaultPreset();

  u32 listenId_ = CParamInterfaceClient::kNoId;
  CAudioInterfaceClient* client_ = nullptr; // not owned
  CPluginControlDefPresetListener listener_;
  CAudioPreset* defaultPreset_ = nullptr; // owned
  bool defaultValid_ = false;
};

} // namespace kel
