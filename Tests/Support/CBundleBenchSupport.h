#pragma once
// What the bundle benchmarks share: the bundle loaded once, a failure that
// ends the run, a host parameter set from its text, and the three-band
// compressor job they time.

#include "CVST3HostModule.h"
#include "CVST3HostPlugin.h"

#include "Core/CError.h"

#include "pluginterfaces/vst/ivsteditcontroller.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace kel::benchsupport {

inline void failOn(CError* error, const char* what) {
  if (error == nullptr)
    return;
  CString text;
  takeErrorText(error, text, true);
  std::fprintf(stderr, "%s: %s\n", what, text.toStdString().c_str());
  std::abort();
}

inline CVST3HostModule& bundle() {
  static CVST3HostModule* module = [] {
    auto* made = new CVST3HostModule;
    failOn(made->load(KEL_PLUGIN_BUNDLE), "loading the bundle");
    return made;
  }();
  return *module;
}

// A host parameter set from its text, as a host's generic editor does, and
// checked by the text it shows back.
inline void setByText(CVST3HostPlugin& plugin, Steinberg::Vst::ParamID id, const char16_t* text,
                      const char* expected) {
  using namespace Steinberg;
  using namespace Steinberg::Vst;
  ParamValue value = 0.0;
  if (plugin.controller()->getParamValueByString(id, reinterpret_cast<TChar*>(const_cast<char16_t*>(text)), value) !=
      kResultOk) {
    std::fprintf(stderr, "parameter %u refused its text\n", id);
    std::abort();
  }
  plugin.setParameter(id, value);
  String128 shown = {};
  plugin.controller()->getParamStringByValue(id, value, shown);
  std::string ascii;
  for (const TChar* c = shown; *c != 0; ++c)
    ascii.push_back(static_cast<char>(*c));
  if (ascii != expected) {
    std::fprintf(stderr, "parameter %u shows \"%s\", not \"%s\"\n", id, ascii.c_str(), expected);
    std::abort();
  }
}

// Group 1's compressors on at 4:1 in all three bands, live at rate with
// blocks of up to block samples; with threshold set (its text and the text
// it shows back), at that threshold too, else at the default one.
inline void makeCompressorJob(CVST3HostPlugin& plugin, f64 rate, i32 block,
                              const char16_t* threshold = nullptr, const char* thresholdShown = nullptr) {
  failOn(plugin.create(bundle()), "creating the instance");
  CVST3HostPlugin::SSetup setup;
  setup.sampleRate = rate;
  setup.maxBlockSize = block;
  setup.is64 = true;
  setup.offline = false;
  failOn(plugin.setup(setup), "setting up the instance");
  constexpr Steinberg::Vst::ParamID kFirstOfGroup1 = 8;
  for (const Steinberg::Vst::ParamID band : {0u, 9u, 18u}) {
    plugin.setParameter(kFirstOfGroup1 + 3 + band, 1.0); // C<n>Enab
    if (threshold != nullptr)
      setByText(plugin, kFirstOfGroup1 + 4 + band, threshold, thresholdShown); // C<n>Thrs
    setByText(plugin, kFirstOfGroup1 + 5 + band, u"4", "4.00:1"); // C<n>Rto
  }
}

} // namespace kel::benchsupport
