#pragma once
// CLayoutSolver: the layout value graph of one window.
//
// Every length of the window's layout is a node: a double that is either a
// plain value or the result of a small reverse-Polish formula over interned
// constants and other nodes. When a node's value changes, every node whose
// formula reads it is evaluated again at once (depth first) and the view area
// owning each changed node is queued for update, so the layout passes only
// rebuild formulas when structure changes and everything else propagates.
//
// Besides the graph the solver keeps four pending lists of view areas that the
// layout driver drains (CViewArea::updateLayout): structure, measure,
// invalidate (drained by the window renderer) and update.
//
// Call sequence: the root view area creates the solver and owns it; every area
// of the tree allocates its nodes here (allocNode) and keeps the node pointers,
// which never move (nodes live in pages of 2048). Values are read straight from
// the node; formulas are built in a CLayoutCode and installed with setFormula.
// Threads: user-interface thread only; no locks.

#include "Core/CSmallArray.h"
#include "Core/KelTypes.h"

namespace kel {

class CViewArea;
class CLayoutSolver;

// Opcodes of a layout formula. Const and Node take the following word as operand.
enum class LayoutOp : u32 {
  Const = 0,   // push constants[k]
  Div = 1,     // a b -> a / b
  DivElse = 2, // a b c -> a / b when abs(b) > 0.0001 * abs(b), else c
  Half = 3,    // x -> x * 0.5
  Floor = 4,   // x -> floor(x)
  Max = 5,     // a b -> larger
  MaxN = 6,    // x1 ... xn n -> max(-1e20, x1 ... xn); n == 0 pushes 0
  Min = 7,     // a b -> smaller
  Clamp = 8,   // x lo hi -> min(max(x, lo), hi), hi winning over lo
  Sub = 9,     // a b -> a - b
  Mul = 10,    // a b -> a * b
  Add = 11,    // a b -> a + b
  Round = 12,  // x -> halves away from zero
  Node = 13,   // push the value of node i
};

// A formula under construction: the words in order, 12 inline.
class CLayoutCode {
public:
  i32 count() const noexcept { return words_.count(); }
  const u32* words() const noexcept { return words_.data(); }
  u32 operator[](i32 i) const noexcept { return words_[i]; }
  void clear() noexcept { words_.clear(); }

  void appendOp(LayoutOp op) { words_.add(static_cast<u32>(op)); }
  void appendNode(i32 index) {
    appendOp(LayoutOp::Node);
    words_.add(static_cast<u32>(index));
  }
  // Interns value in the solver at the moment it is appended.
  void appendConst(CLayoutSolver& solver, f64 value);
  void append(const CLayoutCode& other) {
    for (i32 i = 0; i < other.count(); ++i)
      words_.add(other[i]);
  }
  void assign(const CLayoutCode& other) {
    clear();
    append(other);
  }
  // Const n (interned), MaxN.
  void appendMaxN(CLayoutSolver& solver, i32 n);
  // Raw words, for tests of malformed formulas.
  void appendWord(u32 word) { words_.add(word); }

private:
  CSmallArray<u32, 48> words_;
};

// Collects values for one MaxN. Up to kChunk values give the plain form
// x1 ... xn Const n MaxN; beyond that every full chunk is folded into one value
// first, so a container with many members never needs more than about kChunk
// stack places, far below the evaluator's bound.
class CLayoutMaxChain {
public:
  static constexpr i32 kChunk = 128;
  CLayoutMaxChain(CLayoutCode& code, CLayoutSolver& solver) noexcept : code_(code), solver_(solver) {}
  // Call before appending each value's words.
  void beginValue();
  // Appends the final Const n MaxN.
  void finish();

private:
  CLayoutCode& code_;
  CLayoutSolver& solver_;
  i32 pending_ = 0;
};

// One node of the graph. Pages of nodes never move, so areas keep pointers.
struct CLayoutNode {
  f64 value;
  CViewArea* owner;
  u32* words;
  i32 wordCount; // 0: plain value
  i32 wordCapacity;
  u32 inlineWords[12];
  i32 nextFree;
  u32 linkStamp; // the last linking pass that visited this node, so a formula reading it twice links once
  u32* dependants;
  i32 dependantCount;
  i32 dependantCapacity;
  u32 inlineDependants[3];
};

using CViewAreaList = CPtrArray<CViewArea>;

class CLayoutSolver {
public:
  static constexpr i32 kPageNodes = 2048;
  static constexpr i32 kStackSize = 256;
  static constexpr i32 kMaxLevel = 200;
  enum Queue : i32 { kStructureQueue = 0, kMeasureQueue = 1, kInvalidateQueue = 2, kUpdateQueue = 3 };

  CLayoutSolver() = default;
  ~CLayoutSolver();
  CLayoutSolver(const CLayoutSolver&) = delete;
  CLayoutSolver& operator=(const CLayoutSolver&) = delete;

  //==== nodes
  i32 allocNode(CViewArea* owner, CLayoutNode** node);
  void freeNode(i32 node);
  void reserveNodes(i32 count);
  CLayoutNode* node(i32 index) const noexcept { return &pages_[index >> 11][index & 2047]; }
  i32 capacity() const noexcept { return capacity_; }

  //==== constants and formulas
  i32 internConstant(f64 value);
  f64 constant(i32 index) const noexcept { return constants_[index]; }
  i32 constantCount() const noexcept { return constants_.count(); }
  // Installs and evaluates a formula. A formula that would need more than
  // kStackSize values at once, or that gives MaxN a negative constant count, is
  // refused with a log line and the node stays as it was.
  void setFormula(i32 node, const CLayoutCode& code);
  void setValue(i32 node, f64 value);
  void clearFormula(i32 node);
  void evaluate(i32 node, i32 level);
  void updateValue(i32 node, i32 level, f64 value);
  void linkFormula(i32 node, bool unlink);

  //==== pending lists
  void queueStructure(CViewArea* area) { queue(kStructureQueue, area); }
  void queueMeasure(CViewArea* area) { queue(kMeasureQueue, area); }
  void queueInvalidate(CViewArea* area) { queue(kInvalidateQueue, area); }
  void queueUpdate(CViewArea* area) { queue(kUpdateQueue, area); }
  void unqueue(CViewArea* area);
  // The solver's current list (null until first use).
  const CViewAreaList* pending(Queue which) const noexcept { return queues_[which]; }
  // Hands the current list to the caller, who drains it and gives it back to
  // releaseList; requests made meanwhile start a new list. Null when empty.
  CViewAreaList* detach(Queue which);
  static void releaseList(CViewAreaList* list);

private:
  void queue(Queue which, CViewArea* area);
  // Runs the words; true with the one value left on the stack.
  bool run(const CLayoutNode& n, f64& result) const;
  bool checkFormula(const CLayoutCode& code) const;
  void addDependant(CLayoutNode& n, u32 dependant);
  void removeDependant(CLayoutNode& n, u32 dependant);
  void releaseNodeStorage(CLayoutNode& n);

  CSmallArray<f64, 64> constants_;
  i32 freeHead_ = -1;
  u32 linkStamp_ = 0;
  CViewAreaList* queues_[4] = {};
  i32 capacity_ = 0;
  CPtrArray<CLayoutNode> pages_;
};

} // namespace kel
