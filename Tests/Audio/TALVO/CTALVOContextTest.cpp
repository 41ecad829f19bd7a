/*
 * Checks a context that hands out buffer pools by slot, invokes kernels, keeps a filter workspace
 * and serves the filter chain runner. A recording kernel copies what it is handed into the shared
 * gSeen, so a test can examine pointers, counts and references once the call has returned; each
 * invocation overwrites the last, so the values must be read before the next one. Buffers start
 * with one reference and the tests give each reference back by hand, which lets the counts read in
 * between show who holds a buffer. The chain test runs one-pole kernels and compares them with the
 * recursion written out.
 */
#include "Audio/TALVO/CTALVOContext.h"

#include "Audio/TALVO/CTALVOFilterWorkspace.h"
#include "Audio/TALVO/TALVOFilterKernels.h"

#include <gtest/gtest.h>

#include <vector>

namespace kel {
namespace {

// A kernel that records what it saw: the argument pointers, count and value.
struct CSeen {
  const CTALVOKernelContext* call = nullptr;
  f64* args[3] = {};
  u32 count = 0;
  f64 value = 0;
  // Counts read while the kernel runs, so a hold taken just for the call is visible; 0 stands for
  // a null argument.
  u32 refs[3] = {};
};
CSeen gSeen;

void recordingKernel(CTALVOKernelContext* call, f64 value) {
  gSeen.call = call;
  gSeen.count = call->count;
  gSeen.value = value;
  // Reads all three slots even for the two-buffer setup call, so the unused slot has to be null
  // and not left over from an earlier call.
  for (int i = 0; i < 3; ++i) {
    gSeen.args[i] = call->args[i];
    gSeen.refs[i] = call->args[i] != nullptr ? CAudioBufferPool::getRefCount(call->args[i]) : 0;
  }
}

const CTALVOKernelDesc kRecordSetup = {&recordingKernel, 2, 1, "record-setup"};
const CTALVOKernelDesc kRecordProcess = {&recordingKernel, 3, 3, "record-process"};

TEST(CTALVOContext, PoolsAreMadeOnFirstRequestAndTheSlotsBetweenStayEmpty) {
  CTALVOContext context;
  CAudioBufferPool* zero = context.getBufferPool(0);
  ASSERT_NE(zero, nullptr);
  CAudioBufferPool* three = context.getBufferPool(3);
  ASSERT_NE(three, nullptr);
  // Slots are counted up to the highest index asked for: 0 and 3 give 4, although two pools exist.
  // Peeking at 1 and 2 must not create them.
  EXPECT_EQ(context.getBufferPoolSlotCount(), 4);
  EXPECT_EQ(context.peekBufferPool(1), nullptr);
  EXPECT_EQ(context.peekBufferPool(2), nullptr);
  EXPECT_EQ(context.getBufferPool(3), three);
  EXPECT_EQ(context.getBufferPool(0), zero);
  EXPECT_NE(zero, three);
  // Buffers left on the lists are freed with the context (the sanitizer build checks).
  CAudioBufferPool::release(three->allocSamples(64));
}

// Each invocation holds its buffers for the call only; a buffer another holder
// shares stays alive, and the call record is recycled.
TEST(CTALVOContext, InvocationsHoldTheirBuffersForTheCallOnly) {
  CTALVOContext context;
  CAudioBufferPool* pool = context.getBufferPool(0);
  f64* state = pool->allocSamples(28);
  f64* coeffs = pool->allocSamples(5);
  f64* input = pool->allocSamples(64);
  f64* output = pool->allocSamples(64);
  CAudioBufferPool::addRef(input); // a second holder

  context.invokeSetupKernel(&kRecordSetup, 5, state, coeffs, 44100.0);
  EXPECT_EQ(gSeen.count, 5u);
  EXPECT_EQ(gSeen.value, 44100.0);
  EXPECT_EQ(gSeen.args[0], state);
  EXPECT_EQ(gSeen.args[1], coeffs);
  EXPECT_EQ(gSeen.args[2], nullptr);
  // One reference is the test's own and one belongs to the running call.
  EXPECT_EQ(gSeen.refs[0], 2u);
  const CTALVOKernelContext* first = gSeen.call;

  context.invokeProcessKernel(&kRecordProcess, 64, output, state, input);
  // The same address as before means the first record was given back and reused. The pointer is
  // only compared here, as the call it described is over.
  EXPECT_EQ(gSeen.call, first);
  EXPECT_EQ(gSeen.count, 64u);
  EXPECT_EQ(gSeen.args[0], output);
  EXPECT_EQ(gSeen.args[1], state);
  EXPECT_EQ(gSeen.args[2], input);
  // The two references the test holds plus the call's own; the count is back to 2 afterwards.
  EXPECT_EQ(gSeen.refs[2], 3u);
  EXPECT_EQ(context.countIdleCallRecords(), 1u);

  for (f64* b : {state, coeffs, output})
    EXPECT_EQ(CAudioBufferPool::getRefCount(b), 1u);
  EXPECT_EQ(CAudioBufferPool::getRefCount(input), 2u);
  for (f64* b : {state, coeffs, input, input, output})
    CAudioBufferPool::release(b);
}

TEST(CTALVOContext, TheFilterWorkspaceIsMadeOnceAndKeepsItsKernelSets) {
  CTALVOContext context;
  EXPECT_EQ(context.findWorkspace(CTALVOFilterWorkspace::kId), nullptr);
  CTALVOFilterWorkspace* workspace = CTALVOFilterWorkspace::get(&context);
  EXPECT_EQ(CTALVOFilterWorkspace::get(&context), workspace);
  EXPECT_EQ(workspace->getContext(), &context);
  CTALVOFilterKernelSet* empty = workspace->getKernelSet(11);
  EXPECT_EQ(empty->setup, nullptr);
  EXPECT_EQ(empty->stateBytes, 0u);
  const CTALVOKernelDesc other = {&recordingKernel, 3, 3, "other"};
  // Filling key 11 writes into the set that the lookup above already created, so pointers handed
  // out earlier see the kernels. The set keeps the descriptors' addresses, so the descriptors must
  // outlive it.
  CTALVOFilterKernelSet* filled =
      CTALVOFilterWorkspace::fillKernelSet(&context, 11, &kRecordSetup, &kRecordSetup, &kRecordProcess, 224);
  EXPECT_EQ(filled, empty);
  // A set that exists is used unchanged.
  EXPECT_EQ(CTALVOFilterWorkspace::fillKernelSet(&context, 11, &other, &other, &other, 8)->process,
            &kRecordProcess);
  EXPECT_EQ(workspace->getKernelSetCount(), 1);
  EXPECT_EQ(CTALVOFilterWorkspace::fillKernelSet(nullptr, 11, &other, &other, &other, 8), nullptr);
}

// Chains: no stage hands on the input; several stages equal the kernels run
// one after the other, with no buffer left held.
TEST(CTALVOContext, AChainRunsItsStagesInOrderThroughPooledBuffers) {
  CTALVOContext context;
  CAudioBufferPool* pool = context.getBufferPool(0);
  f64* input = pool->allocSamples(100);
  for (int i = 0; i < 100; ++i)
    input[i] = (i % 7) - 3.0;

  // With no stages the result is the input buffer with one more reference, so the caller releases
  // the result in the same way whether or not a filter ran.
  f64* same = talvoRunFilterChain(&context, pool, nullptr, 0, 100, input);
  EXPECT_EQ(same, input);
  EXPECT_EQ(CAudioBufferPool::getRefCount(input), 2u);
  CAudioBufferPool::release(same);

  const CTALVOKernelDesc setup = {&TALVO_fltlphp1i, 2, 1, "TALVO_fltlphp1i"};
  const CTALVOKernelDesc process = {&TALVO_fltlp1, 3, 3, "TALVO_fltlp1"};
  const CTALVOFilterKernelSet set = {&setup, &setup, &process, kTALVOOnePoleStateBytes};
  const f64 coeffLists[3][3] = {{0.1, 0.0, -0.9}, {0.5, 0.0, -0.5}, {0.3, 0.0, -0.7}};
  CTALVOFilterStage stages[3];
  for (int s = 0; s < 3; ++s) {
    stages[s].state = pool->alloc(kTALVOOnePoleStateBytes);
    stages[s].set = &set;
    f64* coeffs = pool->allocSamples(3);
    for (int j = 0; j < 3; ++j)
      coeffs[j] = coeffLists[s][j];
    // Setup must run before the chain, because the process kernel is given only output, state and
    // input. The coefficient buffer can go straight afterwards.
    context.invokeSetupKernel(&setup, 3, stages[s].state, coeffs, 48000.0);
    CAudioBufferPool::release(coeffs);
  }
  const u32 buffersBefore = pool->getBufferCount();
  f64* output = talvoRunFilterChain(&context, pool, stages, 3, 100, input);
  // At most two block buffers were alive at once: the pool made no more than two.
  EXPECT_LE(pool->getBufferCount(), buffersBefore + 2);
  EXPECT_EQ(CAudioBufferPool::getRefCount(input), 1u);
  EXPECT_EQ(CAudioBufferPool::getRefCount(output), 1u);
  // The same three low-passes by hand.
  std::vector<f64> expected(input, input + 100);
  for (int s = 0; s < 3; ++s) {
    f64 y = 0.0;
    // The recursion's gain follows from the last coefficient: -0.9 gives 0.1, so the first input
    // of -3 becomes -0.3. Each pass overwrites expected and so feeds the next stage.
    const f64 k = coeffLists[s][2] + 1.0;
    for (f64& v : expected) {
      y += k * (v - y);
      v = y;
    }
  }
  for (int i = 0; i < 100; ++i)
    EXPECT_NEAR(output[i], expected[i], 1e-12) << i;
  CAudioBufferPool::release(output);
  for (CTALVOFilterStage& s : stages)
    CAudioBufferPool::release(s.state);
  CAudioBufferPool::release(input);
}

} // namespace
} // namespace kel
