/*
 * Exercises the solver that keeps layout values in numbered nodes, some plain and some computed by
 * small postfix formulas over constants and other nodes. A test builds a CLayoutCode, installs it
 * with setFormula and reads the node's value straight away, since installing evaluates and a later
 * change of an input travels on to its readers. The remaining tests cover the limits around that
 * path: cycles, stack depth, bad counts, shared constants and the reuse of freed nodes.
 */
#include "UI/Layout/CLayoutSolver.h"

#include "Support/CLogTestSupport.h"
#include "CViewAreaTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kel {
namespace {

using test::CRecordingConsole;

// One formula over constants, evaluated on a fresh node.
struct FormulaCase {
  const char* name;
  std::vector<f64> pushed; // constants pushed in order
  std::vector<LayoutOp> ops;
  // Compared exactly, without a tolerance.
  f64 expected;
};

// GoogleTest builds a new fixture for each test, so node numbers start afresh; the paging test
// relies on its first node being 0.
class CLayoutSolverTest : public ::testing::Test {
protected:
  i32 newNode() { return solver.allocNode(nullptr, nullptr); }
  f64 valueOf(i32 node) const { return solver.node(node)->value; }

  CLayoutSolver solver;
};

TEST_F(CLayoutSolverTest, OpcodesFollowTheirTable) {
  // Operands are pushed left to right. In the first case 1 / 0 is infinity and min(7, infinity) is
  // 7. A count of 2.6 rounds to 3, so max(4, 1, 2) + 50 is 54. MaxN with values starts from -1e20,
  // which is why -1e30 and -1e25 give -1e20. DivElse falls back only on an exact zero, so 1e-300
  // still divides.
  const FormulaCase cases[] = {
      {"div by zero is IEEE", {7.0, 1.0, 0.0}, {LayoutOp::Div, LayoutOp::Min}, 7.0},
      {"divelse b 0 gives c", {6.0, 0.0, 7.0}, {LayoutOp::DivElse}, 7.0},
      {"divelse tiny b divides", {1e-300, 1e-300, 7.0}, {LayoutOp::DivElse}, 1.0},
      {"half", {5.0}, {LayoutOp::Half}, 2.5},
      {"floor", {-2.5}, {LayoutOp::Floor}, -3.0},
      {"max", {2.0, 3.0}, {LayoutOp::Max}, 3.0},
      {"min", {2.0, 3.0}, {LayoutOp::Min}, 2.0},
      {"maxn count 0 gives 0", {9.0, 0.0}, {LayoutOp::MaxN, LayoutOp::Add}, 9.0},
      {"maxn count 2.6 takes 3", {50.0, 4.0, 1.0, 2.0, 2.6}, {LayoutOp::MaxN, LayoutOp::Add}, 54.0},
      {"maxn below floor", {-1e30, -1e25, 2.0}, {LayoutOp::MaxN}, -1e20},
      {"clamp lo above hi gives hi", {99.0, 10.0, 5.0}, {LayoutOp::Clamp}, 5.0},
      {"clamp inside", {7.0, 5.0, 10.0}, {LayoutOp::Clamp}, 7.0},
      {"sub", {7.0, 2.0}, {LayoutOp::Sub}, 5.0},
      {"mul", {7.0, 2.0}, {LayoutOp::Mul}, 14.0},
      {"add", {7.0, 2.0}, {LayoutOp::Add}, 9.0},
      {"round 2.5", {2.5}, {LayoutOp::Round}, 3.0},
      {"round -2.5", {-2.5}, {LayoutOp::Round}, -3.0},
  };
  for (const FormulaCase& c : cases) {
    SCOPED_TRACE(c.name);
    const i32 node = newNode();
    // No case expects 12345, so a formula that failed to write its result would show up.
    solver.setValue(node, 12345.0);
    CLayoutCode code;
    for (const f64 v : c.pushed)
      code.appendConst(solver, v);
    for (const LayoutOp op : c.ops)
      code.appendOp(op);
    solver.setFormula(node, code);
    EXPECT_EQ(valueOf(node), c.expected);
  }
  // Round of -0.4 is negative zero; an opcode above 13 is skipped.
  const i32 node = newNode();
  CLayoutCode code;
  code.appendConst(solver, -0.4);
  code.appendWord(99);
  code.appendOp(LayoutOp::Round);
  solver.setValue(node, 1.0);
  solver.setFormula(node, code);
  EXPECT_EQ(valueOf(node), 0.0);
  // -0.0 compares equal to 0.0, so only the sign bit tells them apart.
  EXPECT_TRUE(std::signbit(valueOf(node)));
}

TEST_F(CLayoutSolverTest, FormulasFollowTheNodesTheyRead) {
  test::CAreaTree tree;
  CViewArea* owner = tree.add("owner", nullptr);
  // These nodes have an owner and live in the tree's solver, so changes to them can put the owner
  // on the update queue; the fixture's own solver is not used here.
  CLayoutSolver& s = *owner->solver();
  const i32 a = s.allocNode(owner, nullptr);
  const i32 b = s.allocNode(owner, nullptr);
  CLayoutCode twice;
  twice.appendNode(a);
  twice.appendConst(s, 2.0);
  twice.appendOp(LayoutOp::Mul);
  s.setFormula(b, twice);
  // b follows within this call, with no separate evaluation step: 21 * 2 is 42.
  s.setValue(a, 21.0);
  EXPECT_EQ(s.node(b)->value, 42.0);

  // Installing the same formula again neither evaluates nor queues; a plain
  // value within the tolerance drops the formula and queues nothing.
  CLayoutSolver::releaseList(s.detach(CLayoutSolver::kUpdateQueue));
  // Written past the solver, so b disagrees with its formula; a new evaluation would bring back
  // 42.
  s.node(b)->value = 1.0;
  s.setFormula(b, twice);
  EXPECT_EQ(s.node(b)->value, 1.0);
  EXPECT_EQ(s.pending(CLayoutSolver::kUpdateQueue), nullptr);
  s.setValue(b, 1.0 + 1e-17);
  EXPECT_EQ(s.node(b)->wordCount, 0);
  EXPECT_EQ(s.pending(CLayoutSolver::kUpdateQueue), nullptr);
  // With the formula gone b no longer reads a; otherwise it would become 10.
  s.setValue(a, 5.0);
  EXPECT_EQ(s.node(b)->value, 1.0);

  // An empty formula keeps the value; a formula leaving two values changes nothing.
  CLayoutCode empty;
  s.setFormula(b, empty);
  EXPECT_EQ(s.node(b)->value, 1.0);
  CLayoutCode two;
  two.appendConst(s, 3.0);
  two.appendConst(s, 4.0);
  s.setFormula(b, two);
  EXPECT_EQ(s.node(b)->value, 1.0);

  // Freeing a node that others read leaves them their last value and no formula.
  s.setFormula(b, twice);
  EXPECT_EQ(s.node(b)->value, 10.0);
  s.freeNode(a);
  EXPECT_EQ(s.node(b)->value, 10.0);
  EXPECT_EQ(s.node(b)->wordCount, 0);
}

TEST_F(CLayoutSolverTest, ACycleStopsAtTheLevelLimitWithOneLogLine) {
  CRecordingConsole console;
  const i32 a = newNode();
  const i32 b = newNode();
  // a reads b first, which is harmless; the second formula makes b read a and closes the loop.
  for (const auto& [target, source] : {std::pair{a, b}, std::pair{b, a}}) {
    CLayoutCode code;
    code.appendNode(source);
    code.appendConst(solver, 1.0);
    code.appendOp(LayoutOp::Add);
    solver.setFormula(target, code);
  }
  ASSERT_EQ(console.lines.size(), 1u);
  EXPECT_EQ(console.lines[0], "Too many recursions (level 201)");
  // Each trip round the loop adds 1, so stopping at the limit leaves ordinary finite numbers.
  EXPECT_TRUE(std::isfinite(valueOf(a)));
  EXPECT_TRUE(std::isfinite(valueOf(b)));
}

TEST_F(CLayoutSolverTest, ConstantsAreInternedWithinATenThousandth) {
  // At 100 the tolerance is 0.01: 100.005 shares the node, while 100.03 gets one of its own.
  const i32 first = solver.internConstant(100.0);
  EXPECT_EQ(solver.internConstant(100.005), first);
  EXPECT_NE(solver.internConstant(100.03), first);
}

TEST_F(CLayoutSolverTest, NodesComeInPagesAndTheLastFreedIsReusedFirst) {
  for (i32 i = 0; i < CLayoutSolver::kPageNodes; ++i)
    EXPECT_EQ(newNode(), i);
  EXPECT_EQ(solver.capacity(), CLayoutSolver::kPageNodes);
  CLayoutNode* early = solver.node(5);
  EXPECT_EQ(newNode(), CLayoutSolver::kPageNodes);
  EXPECT_EQ(solver.capacity(), 2 * CLayoutSolver::kPageNodes);
  EXPECT_EQ(solver.node(5), early); // pages never move
  // Freed nodes come back in reverse order, so freeing 7 and then 9 hands out 9 first.
  solver.freeNode(7);
  solver.freeNode(9);
  EXPECT_EQ(newNode(), 9);
  EXPECT_EQ(newNode(), 7);
}

TEST_F(CLayoutSolverTest, FormulasBeyondTheStackOrWithNegativeCountsAreRefused) {
  CRecordingConsole console;
  const i32 node = newNode();
  solver.setValue(node, 3.0);
  CLayoutCode deep;
  for (i32 i = 0; i < 257; ++i)
    deep.appendConst(solver, 1.0);
  deep.appendMaxN(solver, 257);
  solver.setFormula(node, deep);
  CLayoutCode negative;
  negative.appendConst(solver, 1.0);
  // The count is a constant, so it can be refused when the formula is installed, before anything
  // is evaluated.
  negative.appendMaxN(solver, -1);
  solver.setFormula(node, negative);
  EXPECT_EQ(valueOf(node), 3.0);
  EXPECT_EQ(solver.node(node)->wordCount, 0);
  ASSERT_EQ(console.lines.size(), 2u);
  EXPECT_EQ(console.lines[0], "Formula refused: more than 256 values on the evaluation stack");
  EXPECT_EQ(console.lines[1], "Formula refused: negative value count -1");

  // A count taken from a node is checked when the formula runs.
  const i32 count = newNode();
  // setFormula accepts this formula because the count is only known on evaluation; the run then
  // fails and the node keeps its 3.
  solver.setValue(count, -2.0);
  CLayoutCode dynamic;
  dynamic.appendConst(solver, 1.0);
  dynamic.appendNode(count);
  dynamic.appendOp(LayoutOp::MaxN);
  solver.setFormula(node, dynamic);
  EXPECT_EQ(valueOf(node), 3.0);
}

TEST_F(CLayoutSolverTest, LongMaximumChainsAreFoldedWithinTheStack) {
  for (const i32 n : {1, 127, 128, 129, 1000}) {
    SCOPED_TRACE(n);
    CLayoutCode code;
    CLayoutMaxChain chain(code, solver);
    f64 expected = -1e20;
    for (i32 i = 0; i < n; ++i) {
      // Gives values from -50 to 50 in mixed order. The single value of n = 1 is -50, which a fold
      // starting at 0 would get wrong; the longer chains first reach their maximum 50 at i = 30.
      const f64 v = static_cast<f64>((i * 37) % 101) - 50.0;
      expected = std::fmax(expected, v);
      // Called before the code of each value, so the chain can fold what is already on the stack;
      // finish() closes the chain once after the last value.
      chain.beginValue();
      code.appendConst(solver, v);
    }
    chain.finish();
    if (n <= CLayoutMaxChain::kChunk) {
      // Each constant takes two words, the count included, and MaxN takes one: n = 1 gives 5
      // words.
      EXPECT_EQ(code.count(), 2 * n + 3); // the plain form x1 ... xn n MaxN
    }
    const i32 node = newNode();
    solver.setFormula(node, code);
    EXPECT_EQ(valueOf(node), expected);
  }
}

} // namespace
} // namespace kel
