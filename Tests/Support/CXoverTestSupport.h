#pragma once
// Test support of the IIR filter, the process switch and the multiband
// process: the declarations of "xover-shared.xml" as the shared tree, an
// instance with a kernel engine context, processes made from declarations
// by path and fed a signal, and the parameters set as the collector sets them.

#include "Support/CAudioGraphTestSupport.h"
#include "Support/CAudioParamDeclTestSupport.h"
#include "Audio/Graph/CAudioGraphCreatorTable.h"
#include "Audio/Params/CAudioParam.h"
#include "Audio/Params/CAudioParamCollector.h"
#include "Audio/Graph/CAudioProcessDefBase.h"
#include "Audio/Filters/CAudioFilterCreatorTable.h"
#include "Audio/TALVO/CTALVOContext.h"
#include "Core/System/CApplication.h"
#include "Core/IO/CResourceMap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace kel::xovertest {

using graphtest::CGraphTestInstance;
using graphtest::CSignal;
using graphtest::CTestCapture;

class CXoverDocumentTest : public testing::Test {
protected:
  void SetUp() override {
    static const bool registered = [] {
      decltest::registerDeclCreators();
      destroyError(CApplication::registerCreatorTable(kAudioGraphCreatorTable));
      destroyError(CApplication::registerCreatorTable(kAudioFilterCreatorTable));
      return true;
    }();
    (void)registered;
    CResourceMap::registerResources(gTestAudioDeclDocuments);
    saved_ = CObject::getSharedTreeRoot();
    shared_ = CObject::create();
    shared_->makeTreeRoot(nullptr);
    CObject::setSharedTreeRoot(shared_);
    CError* error = shared_->loadXMLData(CString("xover-shared.xml"), true);
    ASSERT_EQ(error, nullptr) << decltest::takeLines(error);
    t_.driver.context().kernelContext = &kernel_;
  }
  void TearDown() override {
    CObject::setSharedTreeRoot(saved_);
    shared_->releaseObject();
  }

  template <class T = CAudioProcessDefBase> T* find(const char* path) {
    T* object = dynamic_cast<T*>(shared_->findObject(CString(path)));
    EXPECT_NE(object, nullptr) << path;
    return object;
  }
  // The process of the declaration at path under name, owned by the driver;
  // the declared parameters reach it as at the start of an audio sub-block.
  template <class T = CAudioProcessBase> T* make(const char* path, const char* name, i32 stackIndex = 0) {
    CAudioProcessBase* p = nullptr;
    CError* error = find(path)->createProcess(&p, CString(name), &t_.driver.context(), 0, stackIndex,
                                              &t_.driver.pool(), false, false);
    EXPECT_EQ(error, nullptr) << decltest::takeLines(error);
    t_.driver.adopt(p);
    t_.instance.collector().processQueue();
    return dynamic_cast<T*>(p);
  }
  // Feeds p channels of signal at rate and captures its output.
  CTestCapture* capture(CAudioProcessBase* p, u32 channels, f64 rate, CSignal signal) {
    t_.driver.feed(p, channels, rate, std::move(signal));
    auto* out = t_.driver.add(new CTestCapture, "capture");
    p->addOutputLink(out, 0, 0);
    return out;
  }
  // Element values of a global parameter (group 0), delivered to the processes.
  void set(const char* name, const std::vector<f64>& values) {
    CAudioParam* param = t_.instance.collector().findParam(CString(name));
    ASSERT_NE(param, nullptr) << name;
    collectortest::applyFloat(param, 0, 0, values, true);
    t_.instance.collector().processQueue();
  }

  CObject* saved_ = nullptr;
  CObject* shared_ = nullptr;
  CTALVOContext kernel_;
  CGraphTestInstance t_;
};

// A sine of frequency hz at rate, amplitude 1.
inline CSignal sine(f64 hz, f64 rate) {
  return [=](u32, u64 t) { return std::sin(2.0 * std::numbers::pi * hz * static_cast<f64>(t) / rate); };
}

// Level in dB of the part of out at hz (least squares over the samples from
// start on, against sine and cosine).
inline f64 levelAt(const std::vector<f64>& out, std::size_t start, f64 hz, f64 rate) {
  f64 ss = 0.0, sc = 0.0, cc = 0.0, ys = 0.0, yc = 0.0;
  for (std::size_t t = start; t < out.size(); ++t) {
    const f64 w = 2.0 * std::numbers::pi * hz * static_cast<f64>(t) / rate;
    const f64 s = std::sin(w);
    const f64 c = std::cos(w);
    ss += s * s;
    sc += s * c;
    cc += c * c;
    ys += out[t] * s;
    yc += out[t] * c;
  }
  const f64 det = ss * cc - sc * sc;
  const f64 a = (ys * cc - yc * sc) / det;
  const f64 b = (yc * ss - ys * sc) / det;
  return 20.0 * std::log10(std::hypot(a, b));
}

} // namespace kel::xovertest
