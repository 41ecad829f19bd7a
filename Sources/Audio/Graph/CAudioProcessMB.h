#pragma once
// CAudioProcessMB: the multiband process. Graph construction makes it for a
// declaration with "is-multiband"; it splits each input port into frequency
// bands with processes of the declarations "multiband-lp", "multiband-hp"
// and "multiband-pre" and runs one band process (the declaration's own kind)
// per band. The band processes are its output children, so a consumer gets
// every channel once per band and sums the copies.
//
//   cascade (a high-pass declaration exists)
//     band 0        input -> lp0 [-> pre0] -> band process 0
//     band b        hp(b-1) -> lp(b) [-> pre(b)] -> band process b
//     last band     hp(last-1) -> band process (a single band: the input)
//   parallel (no high-pass): input -> lp(b) -> band process b; a single
//     band is fed from the input
//   pass-through ports ("multiband-pt-ports") reach every band process
//     unfiltered
//
// Band count and crossover frequencies are parameters ("multiband-count-
// param", "multiband-freq-param"): the count is the requested one, cut where
// a frequency reaches half the sample rate or falls below the previous one.
// On a change, bands are added or removed and rewired at the start of the
// next block; every split and band process of a band carries the band's
// index as its element index.
//
// A block runs the run list in order; processes at rest that only hand
// their input on are left out of it, or have the child they would run run
// in their place (CAudioProcessBase::tryLeaveOutAtRest).
//
// Threads: init while the instance is built; everything else on the audio
// thread.

#include "Audio/Graph/CAudioProcessBase.h"
#include "Core/CSmallArray.h"
#include "Core/CString.h"

namespace kel {

class CAudioProcessDefBase;

class CAudioProcessMB : public CAudioProcessBase {
public:
  CAudioProcessMB();
  ~CAudioProcessMB() override;

  [[nodiscard]] CError* init() override;
  void reset() noexcept override;
  void prepare() noexcept override;
  void process() noexcept override;
  bool readsInputPlacesEachBlock() const noexcept override { return true; }
  void disconnect() override;

  //==== inspection
  i32 getBandCount() const noexcept { return bands_.count(); }
  // The band process of band b, and its split processes of port p (null
  // where there is none).
  CAudioProcessBase* getBandProcess(i32 b) const noexcept { return bands_[b]->band; }
  CAudioProcessBase* getLowPass(i32 b, u32 p) const noexcept { return find(bands_[b]->lowPass, p); }
  CAudioProcessBase* getHighPass(i32 b, u32 p) const noexcept { return find(bands_[b]->highPass, p); }
  CAudioProcessBase* getPre(i32 b, u32 p) const noexcept { return find(bands_[b]->pre, p); }
  // The processes a block runs, in order.
  const CPtrArray<CAudioProcessBase>& getRunList() const noexcept { return runList_; }
  // Blocks a split took over from its twin of a lower port (see below), in all.
  u64 getTwinBlockCount() const noexcept { return twinBlocks_; }
  // Whether splits may take over their twins' blocks (on by default; tests
  // compare with every split running its own).
  void setTwinBlocksEnabled(bool on) noexcept { twinsEnabled_ = on ? 1 : 0; }

private:
  struct CBand : public CKelMemAllocator {
    u32 index = 0;
    u8 last = 0; // wired as the last band
    CSmallArray<u8, 16> ports;
    CPtrArray<CAudioProcessBase> pre;
    CPtrArray<CAudioProcessBase> lowPass;
    CPtrArray<CAudioProcessBase> highPass;
    CAudioProcessBase* band = nullptr;
  };

  static CAudioProcessBase* find(const CPtrArray<CAudioProcessBase>& list, u32 p) noexcept {
    return p < static_cast<u32>(list.count()) ? list[static_cast<i32>(p)] : nullptr;
  }
  bool isCascade() const noexcept { return highPassDecl_ != nullptr; }
  bool isPassThroughPort(u32 p) const noexcept;
  i32 effectiveBandCount() const noexcept;
  // Wires and unwires the band's ports to match table (size entries); with
  // unwireOnly, ports the table adds are left for a later call.
  void syncBand(CBand& band, const u8* table, i32 size, bool unwireOnly);
  // Whether port p of band is split (not a pass-through port, not a single
  // band, not the last band of a cascade).
  bool isSplit(const CBand& band, u32 p) const noexcept;
  // Makes the port's split processes, then links them.
  void wirePort(CBand& band, u32 p);
  // Unlinks the port's processes, then destroys them.
  void unwirePort(CBand& band, u32 p);
  // Makes (on) or removes the port's links, the same ones either way.
  void linkPort(CBand& band, u32 p, bool on);
  void setBandCount(i32 count);
  void addBand(bool last);
  void removeLastBand();
  CAudioProcessBase* make(const CAudioProcessDefBase* declaration, const CString& name, u32 bandIndex);
  void destroy(CAudioProcessBase*& process);
  void rebuildRunList();
  // The block when some split has a twin: as runProcessBlockOrRest for
  // each process of the run list, a twin first offered its leader's block.
  void runWithTwins() noexcept;

  const CAudioParamStorage* freqStorage_ = nullptr;
  u32 freqMask_ = 0;
  const CAudioParamStorage* countStorage_ = nullptr;
  u32 countMask_ = 0;
  CPtrArray<CAudioProcessBase> runList_;
  const CAudioProcessDefBase* preDecl_ = nullptr;
  const CAudioProcessDefBase* lowPassDecl_ = nullptr;
  const CAudioProcessDefBase* highPassDecl_ = nullptr;
  CString lowPassName_;
  CString highPassName_;
  CString preName_;
  CString bandName_;
  CSmallArray<i32, 8 * sizeof(i32)> passThroughPorts_;
  CSmallArray<u8, 16> portTable_;
  CPtrArray<CBand> bands_;
  // Set when a process of the run list may have come to rest: the next
  // block asks them to leave themselves out (CAudioProcessBase::
  // tryLeaveOutAtRest).
  u8 restCheck_ = 1;
  // Twins: the same split (low-pass, high-pass or pre) of one band for two
  // ports. Ports are often fed the same channels (the main signal, the key
  // and the dry signal all are the input until something between differs):
  // then every port's split would compute the same samples from the same
  // state. A split of port p > 0 may take over the block of the same split
  // of the port below (CAudioProcessBase::takeTwinBlock), which checks that
  // its own block would give the same outputs to the bit; the run list
  // holds the splits of one kind and band for all ports together, before
  // any of their consumers.
  struct CRunTwin {
    i32 leader = -1; // run-list index of the twin leader, or -1
    u8 leads = 0;    // a later entry may take this one's block
  };
  CSmallArray<CRunTwin, 32 * sizeof(CRunTwin)> twins_;
  // Per run-list entry, the process that ran its block (a child in its
  // place) in this block; null when none ran.
  CSmallArray<CAudioProcessBase*, 32 * sizeof(CAudioProcessBase*)> ran_;
  i32 twinCount_ = 0;
  u32 twinStamp_ = 0;
  u8 twinsEnabled_ = 1;
  u64 twinBlocks_ = 0;
};

} // namespace kel
