/*
 * Splits the input into frequency bands and runs one process of its own declaration per band, fed
 * by split processes made per input port. When inputs or parameters change, prepare works out the
 * band count, brings the wiring in line with the ports, adds or removes bands and flattens
 * everything into a run list. Each block, process walks that list in order. New bands are wired
 * from the port table prepare has just filled, so the table must be current before the count
 * changes. Splits of the same kind and band on neighbouring ports may share one result through the
 * twin path.
 */
#include "Audio/Graph/CAudioProcessMB.h"

#include "Audio/Graph/CAudioInstanceContext.h"
#include "Audio/Params/CAudioParamStorage.h"
#include "Audio/Graph/CAudioProcessDefBase.h"
#include "Audio/Graph/CAudioProcessRun.h"
#include "Core/CError.h"
#include "Core/Tree/CObjectLookup.h"
#include "Core/CStringList.h"
#include "Core/NumberText.h"

#include <algorithm>

namespace kel {

namespace {

// Links of the split: X feeds Y's port, or Y's port takes the multiband
// process's input port; absent processes (a failed creation) are skipped.
void feed(CAudioProcessBase* from, CAudioProcessBase* to, u32 port, bool on) {
  if (from == nullptr || to == nullptr)
    return;
  if (on)
    from->addOutputLink(to, port, 0);
  else
    from->removeOutputLink(to, port, 0);
}

} // namespace

CAudioProcessMB::CAudioProcessMB() {
  setLeaf(false);
  // Its own work only runs the splits and bands.
  setInputsOnlyPassedOn();
  // Both point at an empty storage until a listener is bound, because effectiveBandCount uses them
  // without a null check. An unbound count reads as 1.0 and so gives one band.
  freqStorage_ = &emptyStorage();
  countStorage_ = &emptyStorage();
}

CAudioProcessMB::~CAudioProcessMB() {
  // Every link between the processes goes before any of them does.
  for (CBand* band : bands_) {
    for (auto* list : {&band->pre, &band->highPass, &band->lowPass})
      for (CAudioProcessBase* process : *list)
        if (process != nullptr)
          process->disconnect();
    if (band->band != nullptr)
      band->band->disconnect();
  }
  for (i32 b = bands_.count() - 1; b >= 0; --b) {
    CBand* band = bands_[b];
    for (auto* list : {&band->pre, &band->highPass, &band->lowPass})
      for (CAudioProcessBase* process : *list)
        delete process;
    delete band->band;
    delete band;
  }
}

CError* CAudioProcessMB::init() {
  CObject* declaration = getDeclaration();
  const CString freqName(declaration->getAttrString("multiband-freq-param"));
  const CString countName(declaration->getAttrString("multiband-count-param"));
  if (freqName.isEmpty())
    return KEL_ERROR_CTX(getFullName(), "@kelstr_CAudioProcessMB_init_NoMBFreqParamDefined No "
                                        "'multiband-freq-param' attribute defined.");
  if (countName.isEmpty())
    return KEL_ERROR_CTX(getFullName(), "@kelstr_CAudioProcessMB_init_NoMBCountParamDefined No "
                                        "'multiband-count-param' attribute defined.");
  // Without a collector (no instance) the parameters read as having no value.
  const CAudioInstanceContext* context = getInstanceContext();
  // prepare tests the two masks bound here, so a changed frequency or count leads to a new band
  // layout even when the inputs stay the same.
  if (context != nullptr && context->paramCollector != nullptr) {
    addParamListener(CAudioProcessDefBase::resolveName(freqName, getFullName()), &freqStorage_, &freqMask_, false,
                     true);
    addParamListener(CAudioProcessDefBase::resolveName(countName, getFullName()), &countStorage_, &countMask_,
                     false, false);
  }
  runList_.clear();
  // An empty path or an object of another type gives null without an error, which makes the pre
  // and high-pass stages optional; the low-pass lookup further down passes its error on.
  auto declarationAt = [&](const char* attr) -> const CAudioProcessDefBase* {
    const CString& path = declaration->getAttrString(attr);
    return path.isEmpty() ? nullptr : dynamic_cast<const CAudioProcessDefBase*>(declaration->findObject(path));
  };
  preDecl_ = declarationAt("multiband-pre");
  highPassDecl_ = declarationAt("multiband-hp");
  CAudioProcessDefBase* lowPass = nullptr;
  if (CError* error = declaration->findObjectByAttr(lowPass, CString("multiband-lp"), true))
    return KEL_TRACE_CTX(error, getFullName());
  lowPassDecl_ = lowPass;
  const char* const suffixes[] = {".lp", ".hp", ".pre", ".mod"};
  CString* const names[] = {&lowPassName_, &highPassName_, &preName_, &bandName_};
  // A full name "a.b" gives "a.b.lp" for the low-pass processes of every band and port; the bands
  // are told apart by the index handed to createProcess, not by name.
  for (i32 i = 0; i < 4; ++i) {
    *names[i] = getFullName();
    names[i]->append(suffixes[i]);
  }
  passThroughPorts_.clear();
  CStringList parts;
  declaration->getAttrString("multiband-pt-ports").split(parts, ',', true, true);
  // Pieces that are not numbers or are negative are skipped, so "1,x,-2,3" leaves ports 1 and 3.
  for (const CString* part : parts) {
    bool ok = false;
    const i32 port = part->parseInt(-1, &ok);
    if (ok && port >= 0)
      passThroughPorts_.add(port);
  }
  return nullptr;
}

bool CAudioProcessMB::isPassThroughPort(u32 p) const noexcept {
  for (const i32 port : passThroughPorts_)
    if (static_cast<u32>(port) == p)
      return true;
  return false;
}

// Counts one band plus one for each leading split frequency that is usable, up to the requested
// number. With 4 requested, an input rate of 48000 and frequencies 200, 2000 and 30000, the third
// is not below 24000, so the result is 3. The result is at least 1, even for a request of 0 or a
// storage without float values.
i32 CAudioProcessMB::effectiveBandCount() const noexcept {
  const i32 requested =
      static_cast<i32>(roundAwayFromZero(readParam(countStorage_, getGroupIndex(), 0, 1.0)));
  const CAudioParamStorage* v = freqStorage_;
  const f64* freqs = nullptr;
  i32 count = 0;
  i32 stride = 1;
  if (v->hasLayout() && v->getDataType() == kAudioParamFloat) {
    stride = std::max(v->getElementSize(), 1);
    const i32 g = v->isSingleGroup() ? 0 : getGroupIndex();
    if (v->getElementCount(g) > 0 && v->getGroupValues(g) != nullptr) {
      freqs = v->getGroupValues(g);
      count = v->getElementCount(g);
    } else {
      // A group without values of its own falls back to the defaults, whose count covers all
      // numbers: 6 defaults at a stride of 2 are 3 frequencies.
      freqs = v->getDefaults();
      count = v->getDefaultCount() / stride;
    }
  }
  const f64 nyquist = getInputSampleRate() * 0.5;
  i32 bands = 1;
  f64 previous = 0.0;
  for (i32 i = 0; bands < requested && i < count; ++i) {
    const f64 f = freqs[static_cast<std::size_t>(i) * static_cast<std::size_t>(stride)];
    // The negated comparison also stops at a NaN. Equal neighbouring frequencies are accepted,
    // falling ones end the count.
    if (!(f < nyquist) || (i > 0 && f < previous))
      break;
    previous = f;
    ++bands;
  }
  return bands;
}

void CAudioProcessMB::prepare() noexcept {
  if (!haveInputsChanged() && freqMask_ == 0 && countMask_ == 0)
    return;
  const i32 count = effectiveBandCount();
  // The table is indexed by port id, not by position, so it reaches up to the highest id: ports 0
  // and 3 give the flags 1, 0, 0, 1.
  u32 size = 0;
  for (i32 p = 0; p < getPortCount(); ++p)
    size = std::max(size, getPortAt(p)->getId() + 1);
  portTable_.setCount(static_cast<i32>(size));
  for (u8& flag : portTable_)
    flag = 0;
  for (i32 p = 0; p < getPortCount(); ++p)
    portTable_[static_cast<i32>(getPortAt(p)->getId())] = 1;
  // Ports that go are unwired from the last band down (a band's split
  // processes feed the next band); ports that come are wired from the first
  // band up, so the high-pass a band takes its input from exists already.
  for (i32 b = bands_.count() - 1; b >= 0; --b)
    syncBand(*bands_[b], portTable_.data(), portTable_.count(), true);
  for (CBand* band : bands_)
    syncBand(*band, portTable_.data(), portTable_.count(), false);
  setBandCount(count);
  rebuildRunList();
}

CAudioProcessBase* CAudioProcessMB::make(const CAudioProcessDefBase* declaration, const CString& name,
                                         u32 bandIndex) {
  CAudioProcessBase* process = nullptr;
  // createProcess can fail and still leave a process in the slot, so the failure path destroys it
  // and the caller gets null. Wiring and running both cope with such gaps.
  if (CError* error = declaration->createProcess(&process, name, getInstanceContext(), getGroupIndex(),
                                                 static_cast<i32>(bandIndex), getBufferPool(), true, true)) {
    logAndDestroyError(error);
    destroy(process);
  }
  return process;
}

void CAudioProcessMB::destroy(CAudioProcessBase*& process) {
  if (process == nullptr)
    return;
  process->disconnect();
  delete process;
  process = nullptr;
}

// Compares the band's port flags with the table and wires or unwires only the differences. With
// unwireOnly, ports that are to come are left untouched for the second pass; a null table of size
// 0 takes every port away.
void CAudioProcessMB::syncBand(CBand& band, const u8* table, i32 size, bool unwireOnly) {
  const i32 total = std::max(size, band.ports.count());
  for (i32 p = 0; p < total; ++p) {
    const u32 port = static_cast<u32>(p);
    const u8 wanted = p < size ? table[p] : 0;
    if (p >= band.ports.count()) {
      if (unwireOnly)
        break;
      band.ports.add(wanted);
      if (wanted != 0)
        wirePort(band, port);
    } else if (wanted != band.ports[p] && !(unwireOnly && wanted != 0)) {
      band.ports[p] = wanted;
      if (wanted != 0)
        wirePort(band, port);
      else
        unwirePort(band, port);
    }
  }
  // Trailing unused ports are cut off and the process lists get the same length, so flags 1, 0, 1,
  // 0 become 1, 0, 1 and each list keeps three entries, with null for port 1.
  i32 used = band.ports.count();
  while (used > 0 && band.ports[used - 1] == 0)
    --used;
  band.ports.setCount(used);
  for (auto* list : {&band.pre, &band.lowPass, &band.highPass}) {
    for (i32 p = used; p < list->count(); ++p)
      destroy((*list)[p]);
    const i32 before = list->count();
    list->setCount(used);
    for (i32 p = before; p < used; ++p)
      (*list)[p] = nullptr;
  }
}

// A port is not split when it is passed through, when there is only one band, or in the last band
// of a cascade, which takes what the previous high-pass leaves over. The answer must not change
// while a port is wired, because linkPort relies on it to find the same links again for removal.
bool CAudioProcessMB::isSplit(const CBand& band, u32 p) const noexcept {
  const bool single = band.index == 0 && band.last != 0;
  return !isPassThroughPort(p) && !single && !(isCascade() && band.last != 0);
}

void CAudioProcessMB::wirePort(CBand& band, u32 p) {
  const i32 i = static_cast<i32>(p);
  for (auto* list : {&band.pre, &band.lowPass, &band.highPass})
    while (list->count() <= i)
      list->add(nullptr);
  if (band.band == nullptr)
    return;
  if (isSplit(band, p)) {
    band.lowPass[i] = make(lowPassDecl_, lowPassName_, band.index);
    if (isCascade()) {
      band.highPass[i] = make(highPassDecl_, highPassName_, band.index);
      if (preDecl_ != nullptr)
        band.pre[i] = make(preDecl_, preName_, band.index);
    }
  }
  linkPort(band, p, true);
}

// The links go first, while the processes at both ends still exist; destroying the splits before
// that would leave linkPort nothing to unlink.
void CAudioProcessMB::unwirePort(CBand& band, u32 p) {
  if (band.band != nullptr)
    linkPort(band, p, false);
  for (auto* list : {&band.pre, &band.highPass, &band.lowPass})
    if (static_cast<i32>(p) < list->count())
      destroy((*list)[static_cast<i32>(p)]);
}

// Makes or removes the links of one port by the same path, so both directions cover the same set.
// In a cascade of three bands without a pre stage, the input feeds low-pass 0 and high-pass 0,
// high-pass 0 feeds low-pass 1 and high-pass 1, and high-pass 1 feeds band 2 directly. Without a
// cascade each band's low-pass takes the input itself.
void CAudioProcessMB::linkPort(CBand& band, u32 p, bool on) {
  CAudioProcessBase* target = band.band;
  CAudioProcessBase* lowPass = find(band.lowPass, p);
  CAudioProcessBase* previousHighPass =
      band.index > 0 ? find(bands_[static_cast<i32>(band.index) - 1]->highPass, p) : nullptr;
  // Y's port takes the multiband process's input port p.
  auto fromInput = [&](CAudioProcessBase* to, u32 port) {
    if (to == nullptr)
      return;
    if (on)
      connectInputPort(p, to, port);
    else
      disconnectInputPort(p, to, port);
  };
  if (!isSplit(band, p)) {
    if (isCascade() && band.last != 0 && band.index > 0 && !isPassThroughPort(p))
      feed(previousHighPass, target, p, on);
    else
      fromInput(target, p);
    return;
  }
  if (!isCascade()) {
    fromInput(lowPass, 0);
    feed(lowPass, target, p, on);
    return;
  }
  for (CAudioProcessBase* split : {lowPass, find(band.highPass, p)}) {
    if (band.index == 0)
      fromInput(split, 0);
    else
      feed(previousHighPass, split, 0, on);
  }
  if (preDecl_ != nullptr) {
    CAudioProcessBase* pre = find(band.pre, p);
    feed(lowPass, pre, 0, on);
    feed(pre, target, p, on);
  } else {
    feed(lowPass, target, p, on);
  }
}

// The last flag and the band process must be set before syncBand: isSplit reads the flag, and
// wirePort makes no splits for a band without a process.
void CAudioProcessMB::addBand(bool last) {
  auto* band = new CBand;
  band->index = static_cast<u32>(bands_.count());
  bands_.add(band);
  band->last = last ? 1 : 0;
  band->band = make(static_cast<const CAudioProcessDefBase*>(getDeclaration()), bandName_, band->index);
  syncBand(*band, portTable_.data(), portTable_.count(), false);
  if (band->band != nullptr)
    addOutputChild(band->band);
}

void CAudioProcessMB::removeLastBand() {
  CBand* band = bands_[bands_.count() - 1];
  // Unwiring needs the band process and the previous band's high-pass alive, so it comes before
  // anything is destroyed.
  syncBand(*band, nullptr, 0, true);
  if (band->band != nullptr)
    removeOutputChild(band->band);
  destroy(band->band);
  bands_.removeAt(bands_.count() - 1);
  delete band;
}

// A band's last flag is fixed when it is made, so a band whose role changes is made anew instead
// of rewired. Growing from 1 to 3 removes band 0 and adds three bands, only the third being last.
// Without a cascade the flag matters for band 0 alone, so other bands can stay as they are.
void CAudioProcessMB::setBandCount(i32 count) {
  const i32 current = bands_.count();
  const bool restartLast = count == 1 || isCascade();
  if (count > current) {
    if (current == 1 || (current >= 1 && isCascade()))
      removeLastBand();
    while (bands_.count() < count)
      addBand(bands_.count() == count - 1);
  } else if (count < current) {
    // Shrinking a cascade from 4 to 2 keeps band 0, removes three bands and adds a new band 1 as
    // the last.
    const i32 keep = restartLast ? count - 1 : count;
    while (bands_.count() > keep)
      removeLastBand();
    if (restartLast)
      addBand(true);
  }
}

// The order follows the signal: low-pass, pre and high-pass of a band come before its band
// process, and before the next band that reads the high-pass. It must be rebuilt after each change
// of the bands, since it holds plain pointers to their processes.
void CAudioProcessMB::rebuildRunList() {
  runList_.clear();
  for (CBand* band : bands_) {
    for (const auto* list : {&band->lowPass, &band->pre, &band->highPass})
      for (CAudioProcessBase* process : *list)
        if (process != nullptr)
          runList_.add(process);
    if (band->band != nullptr)
      runList_.add(band->band);
  }
  for (CAudioProcessBase* process : runList_)
    process->setRestNotice(&restCheck_);
  restCheck_ = 1;
  // Twins: per band and kind of split, each port's split after the nearest
  // lower port's (ports without one are skipped), in run-list order.
  twins_.setCount(runList_.count());
  ran_.setCount(runList_.count());
  for (CRunTwin& twin : twins_)
    twin = CRunTwin{};
  twinCount_ = 0;
  // This walk must match the one that filled the run list, because the twin entries are indexed by
  // run-list position. Low-passes on ports 0, 1 and 2 at positions 0, 1 and 2 give 1 the leader 0
  // and 2 the leader 1, so the middle one both follows and leads.
  i32 at = 0;
  for (CBand* band : bands_) {
    for (const auto* list : {&band->lowPass, &band->pre, &band->highPass}) {
      i32 previous = -1;
      for (CAudioProcessBase* process : *list) {
        if (process == nullptr)
          continue;
        if (previous >= 0) {
          twins_[at].leader = previous;
          twins_[previous].leads = 1;
          ++twinCount_;
        }
        previous = at++;
      }
    }
    if (band->band != nullptr)
      ++at;
  }
}

void CAudioProcessMB::process() noexcept {
  // The flag is cleared before the processes are asked, so a notice raised during the loop is kept
  // for the next block.
  if (restCheck_ != 0) {
    restCheck_ = 0;
    for (CAudioProcessBase* process : runList_)
      process->tryLeaveOutAtRest();
  }
  if (twinCount_ > 0 && twinsEnabled_ != 0) {
    runWithTwins();
    return;
  }
  for (CAudioProcessBase* process : runList_)
    runProcessBlockOrRest(*process);
}

void CAudioProcessMB::runWithTwins() noexcept {
  if (++twinStamp_ == 0)
    twinStamp_ = 1;
  const u32 stamp = twinStamp_;
  const i32 count = runList_.count();
  // A leader lets go of its inputs only after its twin (the next entry) has
  // compared its own with them.
  CAudioProcessBase* held = nullptr;
  // Each entry gathers its inputs and then either takes over its leader's block or processes
  // itself. ran_ holds the process that really ran, or null for an entry left out, in which case
  // its twin does its own work.
  for (i32 i = 0; i < count; ++i) {
    CAudioProcessBase* at = processRunningFor(*runList_[i]);
    ran_[i] = nullptr;
    if (at != nullptr) {
      const CRunTwin twin = twins_[i];
      if (twin.leads != 0)
        at->markTwinLeader(stamp);
      at->gatherInputs();
      CAudioProcessBase* leader = twin.leader >= 0 ? ran_[twin.leader] : nullptr;
      if (leader != nullptr && at->takeTwinBlock(*leader, stamp))
        ++twinBlocks_;
      else
        at->process();
    }
    // The previous leader is released here even when the current entry does not run, so at most
    // one process is held at a time.
    if (held != nullptr) {
      held->releaseBuffers();
      held = nullptr;
    }
    if (at == nullptr)
      continue;
    if (twins_[i].leads != 0)
      held = at;
    else
      at->releaseBuffers();
    ran_[i] = at;
  }
  if (held != nullptr)
    held->releaseBuffers();
}

// The run list covers the splits as well as the bands, so no filter state is left behind by a
// reset of the bands alone.
void CAudioProcessMB::reset() noexcept {
  CAudioProcessBase::reset();
  for (CAudioProcessBase* process : runList_)
    process->reset();
}

// The inner processes drop their links before the base class drops this process's own.
void CAudioProcessMB::disconnect() {
  for (CAudioProcessBase* process : runList_)
    process->disconnect();
  CAudioProcessBase::disconnect();
}

} // namespace kel
