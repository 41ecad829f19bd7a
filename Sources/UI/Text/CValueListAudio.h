#pragma once
// CValueListAudio (creator tag "ui:value-list"): a value list whose items come
// from the instance's state, read through the interface client's channel
// counts and through ui-params the list makes as its own children.
//
// "mode" picks what is listed: "manual", "audio-groups", "audio-curgroup",
// "audio-channels", "audio-ins", "audio-min-max", "audio-outs",
// "audio-routing-labels" (see buildRoutingLabels), "audio-enum-value",
// "audio-param-values". Each mode requires some ui-param kinds; while one is
// missing, or any registered ui-param is inactive, the list is not ready and
// shows nothing at all. The items follow the count events of the client, the
// group selector's "group-change", and every value change of a ui-param.
//
// Routing labels ("routing-label-mode"): "full" (input names with mid/side and
// side-chain marks, channel number in superscript), "active-channels",
// "active-channel-names", "active-in-channel-labels", "active-groups",
// "active-groups-with-channels", "active-group-per-channel".
//
// Ownership: the ui-params are tree children. Threads: user-interface thread.

#include "Core/CSmallArray.h"
#include "Core/Tree/CTarget.h"
#include "UI/Binding/CUIParamUpdateHandler.h"
#include "UI/Text/CValueList.h"

#include <map>

namespace kel {

class CAudioInterfaceClient;
class CParamGroupSelector;
class CUIParam;

class CValueListAudio : public CValueList, public CUIParamUpdateHandler {
public:
  enum EMode : i32 {
    kManual = 0,
    kGroups,
    kCurrentGroup,
    kChannels,
    kInputs,
    kMinMax,
    kOutputs,
    kRoutingLabels,
    kEnumValues,
    kParamValues,
  };
  enum ERoutingMode : i32 {
    kRoutingFull = 0,
    kRoutingActiveChannels,
    kRoutingActiveChannelNames,
    kRoutingActiveInChannelLabels,
    kRoutingActiveGroups,
    kRoutingActiveGroupsWithChannels,
    kRoutingGroupPerChannel,
  };
  // Ui-param kinds, by the child's name.
  enum EKind : i32 {
    kKindGrouping = 0,
    kKindGroupNames = 1,
    kKindInChannelNames = 2,
    kKindInRouting = 3,
    kKindMsPairs = 6,
    kKindSidechain = 7,
    kKindChannelMute = 8,
    kKindValue = 9,
    kKindGroupColor = 10,
  };

  CValueListAudio() = default;
  ~CValueListAudio() override;

  // CValueList's registration, then "routing-label-show-all-groups",
  // "value-count" and "group-change".
  static void registerClassInfo(CObjectClassInfo* info);

  [[nodiscard]] CError* init() override;
  [[nodiscard]] CError* initChilds() override;

  //==== ui-param reports
  void setSingleUIParam(CUIParam* uiParam) override;
  void onUIParamActivated(CUIParam* uiParam) override;
  void onUIParamDeactivated(CUIParam* uiParam) override;
  [[nodiscard]] CError* handleSingleUIParam(CUIParam* uiParam, i32 firstElement, i32 elementCount) override;

  //==== handlers
  [[nodiscard]] CError* attrRoutingLabelShowAllGroups(CAttrValue& value);
  [[nodiscard]] CError* attrValueCount(CAttrValue& value);
  [[nodiscard]] CError* onGroupChange(CAttrMap* record);

  //==== state
  i32 getMode() const noexcept { return mode_; }
  i32 getRoutingMode() const noexcept { return routingMode_; }
  i32 getCurrentGroup() const noexcept { return currentGroup_; }
  bool isReady() const noexcept { return ready_; }
  // The ui-param registered under a kind, or null.
  CUIParam* getKindParam(i32 kind) const;

  // True when format holds exactly one floating-point conversion (flags,
  // width and precision allowed, no '*', no length modifier) and otherwise
  // only plain text and "%%".
  static bool isNumberFormat(const CString& format);

protected:
  [[nodiscard]] CError* buildValues(CStringList& list) override;

private:
  struct CEntry {
    bool active = false;
    CUIParam* uiParam = nullptr;
  };

  [[nodiscard]] CError* bindGroupSelector();
  [[nodiscard]] CError* bindInterfaceClient();
  [[nodiscard]] CError* makeUIParam(i32 kind, const char* name, const CString& bridge, const CString& selector);
  void updateReadiness(CUIParam* uiParam, bool active);
  [[nodiscard]] CError* rebuild();
  // The kind's ui-param when registered and active.
  CUIParam* activeKind(i32 kind) const;
  // Text of an element in the ui-param's own group ("" when inactive or absent).
  static CString elementText(CUIParam* uiParam, i32 element, i32 style = 0);
  static i32 roundedPlain(CUIParam* uiParam, i32 element);
  void buildEnumValues(CStringList& list);
  [[nodiscard]] CError* buildRoutingLabels(CStringList& list);

  std::map<i32, CEntry> registry_;
  i32 currentGroup_ = -1;
  CString format_;
  i32 textForm_ = -1;
  CTarget<CParamGroupSelector*> groupSelector_;
  CTarget<CAudioInterfaceClient*> interfaceClient_;
  bool ready_ = true;
  bool hideReserve_ = false;
  bool showAllGroups_ = false;
  bool isBuilt_ = false;
  i32 mode_ = kManual;
  CSmallArray<i32, 16 * sizeof(i32)> requiredKinds_;
  i32 routingMode_ = kRoutingFull;
  i32 valueCount_ = 0;
  f64 minValue_ = 0.0;
  f64 maxValue_ = 0.0;
};

} // namespace kel
