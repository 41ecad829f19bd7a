/*
 * Evaluates the layout formulas of a window and carries each change on to whatever reads it.
 * setFormula checks the words, registers the node with the nodes they read and evaluates it; a
 * changed result goes through updateValue, which evaluates the dependants in turn and queues the
 * owning area. linkFormula works on the words a node holds at that moment, so old registrations
 * are undone before the words are replaced and new ones are made after the copy. The pending lists
 * rely on a bit mask in each area, which keeps it from being listed twice in one list.
 */
#include "UI/Layout/CLayoutSolver.h"

#include "Core/CLog.h"
#include "Core/CMemPool.h"
#include "Core/NumberText.h"
#include "UI/Layout/CLayoutWork.h"
#include "UI/Layout/CViewArea.h"
#include "UI/Support/FloatTolerance.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

namespace kel {

namespace {

// Relative to the sum of both magnitudes: 100 and 100.01 differ by 0.01, under the limit of about
// 0.02, and share one table entry, while 100.03 gets its own.
constexpr f64 kConstantTolerance = 0.0001;

// The negated comparison makes NaN count as negligible, and an infinite new value does too because
// the limit becomes infinite as well. So setValue and updateValue store neither, and a formula
// that ends in a division by zero leaves its node at the last value.
bool isNegligible(f64 oldValue, f64 newValue) noexcept {
  return !(std::fabs(oldValue - newValue) > (std::fabs(newValue) + std::fabs(oldValue)) * kEpsilon);
}

// How many values an opcode takes off the stack and puts back.
struct StackEffect {
  i32 pops;
  i32 pushes;
};

// checkFormula and run both take their stack arithmetic from this table, so the two must agree
// with the cases in run.
StackEffect effectOf(u32 op) noexcept {
  switch (static_cast<LayoutOp>(op)) {
  case LayoutOp::Const:
  case LayoutOp::Node:
    return {0, 1};
  case LayoutOp::Half:
  case LayoutOp::Floor:
  case LayoutOp::Round:
    return {1, 1};
  case LayoutOp::DivElse:
  case LayoutOp::Clamp:
    return {3, 1};
  case LayoutOp::MaxN:
    return {1, 1}; // the counted values are handled by the callers
  case LayoutOp::Div:
  case LayoutOp::Max:
  case LayoutOp::Min:
  case LayoutOp::Sub:
  case LayoutOp::Mul:
  case LayoutOp::Add:
    return {2, 1};
  }
  return {0, 0};
}

// Gives -1 for NaN and for values outside the i32 range, whose conversion would be undefined;
// callers treat a negative count as an error.
i32 maxnCount(f64 countValue) noexcept {
  const f64 r = roundAwayFromZero(countValue);
  if (!(r > -2147483648.0 && r < 2147483648.0))
    return -1;
  return static_cast<i32>(r);
}

// The hook of noteLayoutWork (user-interface thread only).
LayoutWorkHook layoutWorkHook = nullptr;

} // namespace

//==== CLayoutCode

void CLayoutCode::appendConst(CLayoutSolver& solver, f64 value) {
  appendOp(LayoutOp::Const);
  // The index refers to this solver's table, so the finished code is meaningful only in the same
  // solver.
  words_.add(static_cast<u32>(solver.internConstant(value)));
}

// The count passes through the tolerant constant table and may come back as a close neighbour, for
// example 128.01 for 128; maxnCount rounds it to the whole number again.
void CLayoutCode::appendMaxN(CLayoutSolver& solver, i32 n) {
  appendConst(solver, static_cast<f64>(n));
  appendOp(LayoutOp::MaxN);
}

void CLayoutMaxChain::beginValue() {
  // A full chunk is folded before the next value is written. With 130 values, the 129th call emits
  // MaxN for the first 128 and counts that result as one pending value, so finish ends with a
  // count of 3.
  if (pending_ == kChunk) {
    code_.appendMaxN(solver_, kChunk);
    pending_ = 1;
  }
  ++pending_;
}

void CLayoutMaxChain::finish() {
  // With no value begun, this emits a count of 0, which evaluates to 0.
  code_.appendMaxN(solver_, pending_);
  pending_ = 0;
}

//==== CLayoutSolver: nodes

CLayoutSolver::~CLayoutSolver() {
  // Grown buffers are reachable only through the nodes, so they go before the pages that hold the
  // nodes.
  for (i32 index = 0; index < capacity_; ++index)
    releaseNodeStorage(*node(index));
  for (CLayoutNode* page : pages_)
    memPoolFree(page);
  for (CViewAreaList*& list : queues_) {
    releaseList(list);
    list = nullptr;
  }
}

// Inline buffers are part of the node and must not reach memPoolFree. The capacities 12 and 3 have
// to match the sizes of inlineWords and inlineDependants. Registrations in other nodes are not
// undone here; freeNode does that.
void CLayoutSolver::releaseNodeStorage(CLayoutNode& n) {
  if (n.words != nullptr && n.words != n.inlineWords)
    memPoolFree(n.words);
  if (n.dependants != nullptr && n.dependants != n.inlineDependants)
    memPoolFree(n.dependants);
  n.words = n.inlineWords;
  n.wordCapacity = 12;
  n.wordCount = 0;
  n.dependants = n.inlineDependants;
  n.dependantCapacity = 3;
  n.dependantCount = 0;
}

void CLayoutSolver::reserveNodes(i32 count) {
  // count is a total, rounded up to whole pages: 2049 nodes need 2 pages, giving a capacity of
  // 4096.
  const i32 pagesNeeded = (count + kPageNodes - 1) / kPageNodes;
  while (pages_.count() > pagesNeeded) {
    CLayoutNode* page = pages_[pages_.count() - 1];
    for (i32 i = 0; i < kPageNodes; ++i)
      releaseNodeStorage(page[i]);
    memPoolFree(page);
    pages_.removeAt(pages_.count() - 1);
  }
  while (pages_.count() < pagesNeeded) {
    // The page is raw memory without constructors, so each field is set by hand. The inline arrays
    // stay unset because their counts are 0.
    auto* page = static_cast<CLayoutNode*>(memPoolAllocLarge(sizeof(CLayoutNode) * kPageNodes));
    for (i32 i = 0; i < kPageNodes; ++i) {
      CLayoutNode& n = page[i];
      n.value = 0.0;
      n.owner = nullptr;
      n.words = n.inlineWords;
      n.wordCount = 0;
      n.wordCapacity = 12;
      n.nextFree = -1;
      n.linkStamp = 0;
      n.dependants = n.inlineDependants;
      n.dependantCount = 0;
      n.dependantCapacity = 3;
    }
    pages_.add(page);
  }
  capacity_ = pages_.count() * kPageNodes;
}

i32 CLayoutSolver::allocNode(CViewArea* owner, CLayoutNode** out) {
  // An empty free list adds one page, whose nodes are chained in ascending order. The pages
  // already there stay where they are, so node pointers held by areas remain valid.
  if (freeHead_ == -1) {
    const i32 first = capacity_;
    reserveNodes(capacity_ + 1);
    for (i32 index = first; index < capacity_; ++index)
      node(index)->nextFree = index + 1 < capacity_ ? index + 1 : -1;
    freeHead_ = first;
  }
  const i32 index = freeHead_;
  CLayoutNode& n = *node(index);
  freeHead_ = n.nextFree;
  // linkStamp may keep an old value, since each linking pass compares it with a fresh stamp.
  n.wordCount = 0;
  n.dependantCount = 0;
  n.owner = owner;
  n.value = 0.0;
  n.nextFree = -1;
  if (out != nullptr)
    *out = &n;
  return index;
}

void CLayoutSolver::freeNode(i32 index) {
  CLayoutNode& n = *node(index);
  // Readers keep their last value and lose the formula; each is unlinked from
  // everything it read, so no registration outlives the formula.
  while (n.dependantCount > 0) {
    const u32 dependant = n.dependants[n.dependantCount - 1];
    // The remembered count guarantees that the loop ends: when unlinking did not remove this
    // entry, as with a node that reads itself, the entry is dropped by hand below.
    const i32 before = n.dependantCount;
    if (static_cast<i32>(dependant) < capacity_ && static_cast<i32>(dependant) != index) {
      // Unlinking walks the dependant's words, so its wordCount may be cleared only afterwards.
      linkFormula(static_cast<i32>(dependant), true);
      node(static_cast<i32>(dependant))->wordCount = 0;
    }
    if (n.dependantCount == before)
      --n.dependantCount;
  }
  // The node's own formula is undone last, which takes it off the lists of the nodes it read.
  linkFormula(index, true);
  n.wordCount = 0;
  if (n.words != n.inlineWords) {
    memPoolFree(n.words);
    n.words = n.inlineWords;
    n.wordCapacity = 12;
  }
  if (n.dependants != n.inlineDependants) {
    memPoolFree(n.dependants);
    n.dependants = n.inlineDependants;
    n.dependantCapacity = 3;
  }
  n.value = 0.0;
  n.owner = nullptr;
  n.nextFree = freeHead_;
  freeHead_ = index;
}

//==== constants

i32 CLayoutSolver::internConstant(f64 value) {
  // The first entry within tolerance wins, so a formula may use a constant slightly different from
  // the one asked for. Entries are only added, which keeps the indexes stored in formulas valid.
  for (i32 i = 0; i < constants_.count(); ++i) {
    const f64 c = constants_[i];
    if (!(std::fabs(c - value) > (std::fabs(c) + std::fabs(value)) * kConstantTolerance))
      return i;
  }
  constants_.add(value);
  return constants_.count() - 1;
}

//==== formulas

// A node is registered with exactly the nodes its current formula reads:
// every formula is unlinked before it is replaced, cleared or freed, and a
// node read twice by one formula is linked once (linkStamp). So no search for
// a duplicate is needed.
void CLayoutSolver::addDependant(CLayoutNode& n, u32 dependant) {
  if (n.dependantCount == n.dependantCapacity) {
    i32 c = n.dependantCapacity;
    // Grows by about five eighths, 3 to 5 to 9; the extra 1 makes sure that small capacities grow
    // too.
    c = c + c * 10 / 16 + 1;
    auto* grown = static_cast<u32*>(memPoolAlloc(sizeof(u32) * static_cast<u32>(c)));
    std::memcpy(grown, n.dependants, sizeof(u32) * static_cast<u32>(n.dependantCount));
    if (n.dependants != n.inlineDependants)
      memPoolFree(n.dependants);
    n.dependants = grown;
    n.dependantCapacity = c;
  }
  n.dependants[n.dependantCount++] = dependant;
}

// Searched from the end: the registrations undone soonest are the latest.
void CLayoutSolver::removeDependant(CLayoutNode& n, u32 dependant) {
  for (i32 i = n.dependantCount - 1; i >= 0; --i) {
    if (n.dependants[i] == dependant) {
      // Closing the gap keeps the remaining dependants in registration order, which is the order
      // updateValue evaluates them in.
      std::memmove(n.dependants + i, n.dependants + i + 1, sizeof(u32) * static_cast<u32>(n.dependantCount - i - 1));
      --n.dependantCount;
      return;
    }
  }
}

// Walks the words now in the node, so call it with unlink before they change and without it once
// the new words and wordCount are in place.
void CLayoutSolver::linkFormula(i32 index, bool unlink) {
  CLayoutNode& n = *node(index);
  if (++linkStamp_ == 0) { // after 2^32 passes the stamps start again from a clean slate
    for (i32 k = 0; k < capacity_; ++k)
      node(k)->linkStamp = 0;
    linkStamp_ = 1;
  }
  for (i32 i = 0; i < n.wordCount; ++i) {
    const u32 op = n.words[i];
    if (op != static_cast<u32>(LayoutOp::Node) && op != static_cast<u32>(LayoutOp::Const))
      continue;
    if (i + 1 >= n.wordCount)
      break;
    // Stepping over the operand matters because an index such as 13 would otherwise be read as the
    // opcode Node.
    const u32 operand = n.words[++i];
    if (op == static_cast<u32>(LayoutOp::Const) || static_cast<i32>(operand) >= capacity_)
      continue;
    CLayoutNode& read = *node(static_cast<i32>(operand));
    // For Node 5, Node 5, Add the second read stops here, so node 5 lists this formula once and
    // unlinking removes that one entry.
    if (read.linkStamp == linkStamp_)
      continue;
    read.linkStamp = linkStamp_;
    if (unlink)
      removeDependant(read, static_cast<u32>(index));
    else
      addDependant(read, static_cast<u32>(index));
  }
}

// Simulates the stack depth without computing values, so that an oversized formula is refused
// before it replaces anything. Too few operands are not refused here; run notices them and returns
// no result.
bool CLayoutSolver::checkFormula(const CLayoutCode& code) const {
  i32 depth = 0;
  i32 lastConstant = -1; // constant index when the previous instruction was Const
  for (i32 i = 0; i < code.count(); ++i) {
    const u32 op = code[i];
    if (op > static_cast<u32>(LayoutOp::Node))
      continue;
    // Only a count that comes straight from a constant is known in advance. For a computed count
    // the values stay in the depth, so the estimate errs on the high side.
    if (op == static_cast<u32>(LayoutOp::MaxN) && lastConstant >= 0) {
      const i32 n = maxnCount(constants_[lastConstant]);
      lastConstant = -1;
      if (n < 0) {
        char line[128];
        std::snprintf(line, sizeof line, "Formula refused: negative value count %i", n);
        logMessage(line, true);
        return false;
      }
      // Four values and their count make a depth of 5; 5 - 4 leaves the single result.
      depth = depth - n > 1 ? depth - n : 1; // the result takes the count's place
      continue;
    }
    lastConstant = -1;
    const StackEffect e = effectOf(op);
    if (op == static_cast<u32>(LayoutOp::Const) || op == static_cast<u32>(LayoutOp::Node)) {
      if (i + 1 < code.count() && op == static_cast<u32>(LayoutOp::Const) &&
          static_cast<i32>(code[i + 1]) < constants_.count())
        lastConstant = static_cast<i32>(code[i + 1]);
      // Skips the operand word, which is no instruction.
      ++i;
    }
    depth = (depth > e.pops ? depth - e.pops : 0) + e.pushes;
    if (depth > kStackSize) {
      logMessage("Formula refused: more than 256 values on the evaluation stack", true);
      return false;
    }
  }
  return true;
}

// Returns false for a malformed formula and leaves result untouched, so evaluate then keeps the
// node's old value.
bool CLayoutSolver::run(const CLayoutNode& n, f64& result) const {
  f64 stack[kStackSize];
  i32 sp = 0;
  const u32* w = n.words;
  for (i32 i = 0; i < n.wordCount; ++i) {
    const auto op = static_cast<LayoutOp>(w[i]);
    if (w[i] > static_cast<u32>(LayoutOp::Node))
      continue;
    const StackEffect e = effectOf(w[i]);
    // Checked once before the switch, so the cases may index the stack directly. MaxN alone needs
    // a further check, since its count is known only at run time.
    if (sp < e.pops || sp - e.pops + e.pushes > kStackSize)
      return false;
    switch (op) {
    case LayoutOp::Const:
    case LayoutOp::Node: {
      if (i + 1 >= n.wordCount)
        return false;
      const u32 operand = w[++i];
      if (op == LayoutOp::Const) {
        if (static_cast<i32>(operand) >= constants_.count())
          return false;
        stack[sp++] = constants_[static_cast<i32>(operand)];
      } else {
        if (static_cast<i32>(operand) >= capacity_)
          return false;
        stack[sp++] = node(static_cast<i32>(operand))->value;
      }
      break;
    }
    case LayoutOp::Div:
      stack[sp - 2] = stack[sp - 2] / stack[sp - 1];
      --sp;
      break;
    case LayoutOp::DivElse: {
      const f64 b = stack[sp - 2];
      // The limit scales with b itself, so even a tiny nonzero b such as 0.00001 still divides; a
      // b of 0 selects the fallback.
      stack[sp - 3] = std::fabs(b) > 0.0001 * std::fabs(b) ? stack[sp - 3] / b : stack[sp - 1];
      sp -= 2;
      break;
    }
    case LayoutOp::Half:
      stack[sp - 1] *= 0.5;
      break;
    case LayoutOp::Floor:
      stack[sp - 1] = std::floor(stack[sp - 1]);
      break;
    case LayoutOp::Max:
      stack[sp - 2] = stack[sp - 2] > stack[sp - 1] ? stack[sp - 2] : stack[sp - 1];
      --sp;
      break;
    case LayoutOp::MaxN: {
      const i32 count = maxnCount(stack[sp - 1]);
      if (count == 0) {
        stack[sp - 1] = 0.0;
        break;
      }
      // The count itself takes the top place, so only sp - 1 values can lie below it.
      if (count < 0 || count > sp - 1)
        return false;
      f64 m = -1e20;
      // With 4 9 7 and the count 3, sp is 4: k runs from 2 down to 0, four places are dropped and
      // 9 is pushed.
      for (i32 k = sp - 2; k >= sp - 1 - count; --k)
        if (stack[k] > m)
          m = stack[k];
      sp -= count + 1;
      stack[sp++] = m;
      break;
    }
    case LayoutOp::Min:
      stack[sp - 2] = stack[sp - 2] < stack[sp - 1] ? stack[sp - 2] : stack[sp - 1];
      --sp;
      break;
    case LayoutOp::Clamp: {
      const f64 x = stack[sp - 3];
      const f64 lo = stack[sp - 2];
      const f64 hi = stack[sp - 1];
      const f64 m = lo > x ? lo : x;
      // With x 5, lo 10 and hi 8, the lower bound gives 10 and the upper bound then cuts it to 8.
      stack[sp - 3] = m < hi ? m : hi;
      sp -= 2;
      break;
    }
    case LayoutOp::Sub:
      stack[sp - 2] = stack[sp - 2] - stack[sp - 1];
      --sp;
      break;
    case LayoutOp::Mul:
      stack[sp - 2] = stack[sp - 2] * stack[sp - 1];
      --sp;
      break;
    case LayoutOp::Add:
      stack[sp - 2] = stack[sp - 2] + stack[sp - 1];
      --sp;
      break;
    case LayoutOp::Round:
      stack[sp - 1] = roundAwayFromZero(stack[sp - 1]);
      break;
    }
  }
  // A well-formed formula leaves exactly one value; leftovers or an empty stack give no result.
  if (sp != 1)
    return false;
  result = stack[0];
  return true;
}

void CLayoutSolver::evaluate(i32 index, i32 level) {
  const CLayoutNode& n = *node(index);
  if (n.wordCount == 0)
    return;
  f64 result = 0.0;
  // run() keeps its stack in its own frame, so deep propagation does not carry it.
  if (run(n, result))
    updateValue(index, level + 1, result);
}

// Each dependency step adds one level, so formulas that read each other in a circle end either
// when the change becomes negligible or at kMaxLevel. If C reads A and B, and B reads A, a change
// of A can evaluate C twice, the first time with the old B.
void CLayoutSolver::updateValue(i32 index, i32 level, f64 value) {
  CLayoutNode& n = *node(index);
  if (isNegligible(n.value, value))
    return;
  if (level > kMaxLevel) {
    char line[64];
    std::snprintf(line, sizeof line, "Too many recursions (level %i)", level);
    logMessage(line, true);
    return;
  }
  // Stored before the loop because the dependants read this value while they are evaluated.
  n.value = value;
  for (i32 i = 0; i < n.dependantCount; ++i)
    evaluate(static_cast<i32>(n.dependants[i]), level);
  if (n.owner != nullptr)
    queueUpdate(n.owner);
}

void CLayoutSolver::setFormula(i32 index, const CLayoutCode& code) {
  CLayoutNode& n = *node(index);
  // Identical words need no work, since propagation already keeps the node's value current.
  if (n.wordCount > 0 && n.wordCount == code.count() &&
      std::memcmp(n.words, code.words(), sizeof(u32) * static_cast<u32>(code.count())) == 0)
    return;
  // Nothing has been changed yet, so a refused formula leaves words, registrations and value
  // alone.
  if (!checkFormula(code))
    return;
  if (n.wordCount > 0)
    linkFormula(index, true);
  n.wordCount = 0;
  if (code.count() > n.wordCapacity) {
    i32 c = n.wordCapacity;
    // Starting from 12 the capacity goes 20, 33, 54. The old words are not copied, as they are
    // about to be replaced.
    while (c < code.count())
      c = c + c * 10 / 16 + 1;
    if (n.words != n.inlineWords)
      memPoolFree(n.words);
    n.words = static_cast<u32*>(memPoolAlloc(sizeof(u32) * static_cast<u32>(c)));
    n.wordCapacity = c;
  }
  if (code.count() > 0)
    std::memcpy(n.words, code.words(), sizeof(u32) * static_cast<u32>(code.count()));
  // Linking and evaluating both read wordCount, so it is set first. An empty code leaves a plain
  // node with its last value.
  n.wordCount = code.count();
  linkFormula(index, false);
  evaluate(index, 0);
}

void CLayoutSolver::setValue(i32 index, f64 value) {
  CLayoutNode& n = *node(index);
  // The formula goes even when the value hardly changes, otherwise a later change in one of its
  // inputs would overwrite the value set here.
  if (n.wordCount > 0)
    linkFormula(index, true);
  n.wordCount = 0;
  if (isNegligible(n.value, value))
    return;
  n.value = value;
  for (i32 i = 0; i < n.dependantCount; ++i)
    evaluate(static_cast<i32>(n.dependants[i]), 0);
  if (n.owner != nullptr)
    queueUpdate(n.owner);
}

// Turns the node into a plain value at its present number; its readers stay registered and nothing
// is queued.
void CLayoutSolver::clearFormula(i32 index) {
  CLayoutNode& n = *node(index);
  if (n.wordCount > 0)
    linkFormula(index, true);
  n.wordCount = 0;
}

//==== pending lists

void CLayoutSolver::queue(Queue which, CViewArea* area) {
  const u8 bit = static_cast<u8>(1u << which);
  if ((area->queuedMask_ & bit) != 0)
    return;
  CViewAreaList*& list = queues_[which];
  // Made on first use and again after detach has handed the previous list away.
  if (list == nullptr)
    list = new (memPoolAlloc(sizeof(CViewAreaList))) CViewAreaList();
  const bool first = list->count() == 0;
  list->add(area);
  area->queuedMask_ = static_cast<u8>(area->queuedMask_ | bit);
  // Called last, when the area is listed and marked, and only as the list goes from empty to one
  // entry.
  if (first)
    noteLayoutWork();
}

// The lists hold plain pointers, so an area must leave them before it is destroyed. Lists already
// handed out by detach are not searched.
void CLayoutSolver::unqueue(CViewArea* area) {
  for (i32 which = 0; which < 4; ++which) {
    const u8 bit = static_cast<u8>(1u << which);
    if ((area->queuedMask_ & bit) == 0)
      continue;
    CViewAreaList* list = queues_[which];
    for (i32 i = 0; list != nullptr && i < list->count(); ++i) {
      if ((*list)[i] == area) {
        list->removeAt(i);
        break;
      }
    }
    area->queuedMask_ = static_cast<u8>(area->queuedMask_ & ~bit);
  }
}

CViewAreaList* CLayoutSolver::detach(Queue which) {
  CViewAreaList* list = queues_[which];
  if (list == nullptr || list->count() == 0)
    return nullptr;
  queues_[which] = nullptr;
  // Clearing the bits lets an area be queued again in a new list while the caller still works
  // through this one.
  const u8 bit = static_cast<u8>(1u << which);
  for (CViewArea* area : *list)
    area->queuedMask_ = static_cast<u8>(area->queuedMask_ & ~bit);
  return list;
}

void CLayoutSolver::releaseList(CViewAreaList* list) {
  if (list == nullptr)
    return;
  // The list was built by placement new in pool memory, so destructor and release are separate
  // steps.
  list->~CViewAreaList();
  memPoolFree(list);
}

void setLayoutWorkHook(LayoutWorkHook hook) noexcept {
  layoutWorkHook = hook;
}

void noteLayoutWork() noexcept {
  // Without a hook the call does nothing, so solvers work before one is installed.
  if (layoutWorkHook != nullptr)
    layoutWorkHook();
}

} // namespace kel
