#pragma once
// The process switch ("audio:modProcessSwitch"): a container whose content
// is chosen at run time. Its declaration lists alternative child
// declarations by index ("process-list": "index:path[=child name];..."), and
// slot 0 ("index") selects the one that is made. As an all-pass bank
// ("is-allpass-bank") it makes a chain of count - 1 - e copies of the
// selected declaration (slot 1 "count", e its element index), with element
// indices e + 1 ... count - 1: the multiband process uses such a bank to
// align the phase of each band with the crossovers below it.
//
//   input port 0     feeds the first child's port 0; every further input
//                    port p feeds the first child's port p
//   children         run in chain order, child i feeding child i + 1; the
//                    last child is the switch's output
//   no children      the switch passes its input port 0 through
//
// A change of the rounded "index" or "count" destroys the children and
// makes the selected ones, from their initial state, at the start of a
// block. Children that cannot be made are logged and left out of the chain.
//
// Threads: the declaration is read-only after loading; the process runs on
// the audio thread like every process.

#include "Audio/Graph/CAudioProcessBase.h"
#include "Audio/Graph/CAudioProcessDefBase.h"
#include "Core/CSmallArray.h"
#include "Core/CString.h"

#include <map>

namespace kel {

class CModProcessSwitchDef : public CAudioProcessDefBase {
public:
  struct CEntry {
    CString childName;
    const CAudioProcessDefBase* declaration = nullptr;
  };

  CModProcessSwitchDef() = default;
  ~CModProcessSwitchDef() override = default;

  // The process declarations exist now: reads and resolves the list.
  [[nodiscard]] CError* initChilds() override;
  [[nodiscard]] CAudioProcessBase* makeProcess(const CString& fullName, const CAudioInstanceContext* context,
                                               i32 group, i32 stackIndex, CAudioBufferPool* pool, bool stackChild,
                                               bool multibandChild) const override;

  // The entry of index, else the "def-index" entry, else null.
  const CEntry* findEntry(i32 index) const noexcept;
  const std::map<i32, CEntry>& getEntries() const noexcept { return entries_; }
  bool isAllpassBank() const noexcept { return allpassBank_; }

private:
  std::map<i32, CEntry> entries_;
  i32 defIndex_ = 0;
  bool allpassBank_ = false;
};

class CModProcessSwitch : public CAudioProcessBase {
public:
  CModProcessSwitch();
  // Destroys the children last first.
  ~CModProcessSwitch() override;

  void bindParams() override;
  void reset() noexcept override;
  void prepare() noexcept override;
  void process() noexcept override;
  bool readsInputPlacesEachBlock() const noexcept override { return true; }
  void disconnect() override;

  //==== inspection
  i32 getChildCount() const noexcept { return children_.count(); }
  CAudioProcessBase* getChild(i32 i) const noexcept { return children_[i]; }
  i32 getCurrentIndex() const noexcept { return currentIndex_; }
  i32 getCurrentCount() const noexcept { return currentCount_; }

protected:
  // At rest a switch of one child (or none) only hands its inputs on, the
  // side ports' to the child's same ports: its owner runs the child in its
  // place.
  bool getRestingChild(CAudioProcessBase*& child) const noexcept override {
    child = children_.count() == 1 ? children_[0] : nullptr;
    return children_.count() <= 1;
  }

private:
  // A port the first child receives as its own: one other than the main
  // port with connections. A side port whose connections went is let go
  // with its pass-through (the next input update drops it): kept, it would
  // hand on nothing and hold the switch in the blocks.
  static bool isSideInput(const CAudioProcessPort* port) noexcept {
    return port != nullptr && port->getId() != 0 && port->getConnections().count() > 0;
  }
  void updateSidePorts();
  void tearDown();
  void build(const CModProcessSwitchDef::CEntry& entry, i32 childCount);

  const CAudioParamStorage* indexStorage_ = nullptr;
  u32 indexMask_ = 0;
  const CAudioParamStorage* countStorage_ = nullptr;
  u32 countMask_ = 0;
  i32 currentIndex_ = -99999;
  i32 currentCount_ = -1;
  CString childName_;
  CPtrArray<CAudioProcessBase> children_;
  CSmallArray<i32, 8 * sizeof(i32)> sidePorts_;
};

} // namespace kel
