// The product's declared graph in the library's own shared document: every
// user parameter with its range, defaults, converter, visual name, flags and
// state names; the filter generators and arrays; the factory bank and the
// built-in preset lists it is shipped with.

#include "Audio/Graph/CAudioGraphCreatorTable.h"
#include "Audio/Params/CAudioParamDef.h"
#include "Audio/Params/CAudioParamFilterCreatorTable.h"
#include "Audio/Params/CAudioPreset.h"
#include "Audio/Converters/CAudioParamConverter.h"
#include "Audio/Filters/CAudioFilterCreatorTable.h"
#include "Audio/Filters/CAudioFilterGen.h"
#include "Audio/Filters/CAudioFilterGenArray.h"
#include "Audio/Params/KelPresetResources.h"
#include "Support/CAudioParamDeclTestSupport.h"
#include "Support/CAudioGraphTestProcesses.h"
#include "Support/CAudioParamRegistryTestSupport.h"
#include "Audio/Graph/CAudioProcess.h"
#include "Audio/Graph/CAudioProcessDefBase.h"
#include "Audio/Params/CAudioParamAllocDef.h"
#include "Audio/Params/CAudioParamRemapDef.h"
#include "Audio/Graph/CAudioProcessBypassStateDef.h"
#include "Audio/Graph/CAudioProcessMB.h"
#include "Audio/Graph/CAudioProcessStack.h"
#include "Audio/TALVO/CTALVOContext.h"
#include "Audio/Processes/CModProcessSwitch.h"
#include "Core/System/CAppData.h"
#include "Core/IO/CMemoryReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <functional>
#include <map>
#include <set>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace kel {

// The extern is needed because a const array at namespace scope would otherwise have internal
// linkage. The declaration stands in kel, outside the unnamed namespace below, so that it names
// the program's table and not a new one private to this file.
extern const CEmbeddedResource gKelEmbeddedResources[];

namespace {

using decltest::str;
using decltest::takeLines;

// The five flag values are separate bits, so a row can join them with | and the test can pick each
// one out with &.
constexpr int kS = 1;  // is-storable
constexpr int kP = 2;  // is-persistent
constexpr int kG = 4;  // is-global
constexpr int kOG = 8; // is-single-group
constexpr int kOE = 16; // is-single-element
// Marks a row without a numeric range. NaN cannot clash with a real limit, but it must be found
// with std::isnan, since it compares unequal even to itself.
constexpr f64 kNoRange = std::numeric_limits<f64>::quiet_NaN();

// Stored values: gains as factors, times in seconds, percentages as
// fractions, ratios a:b as b/a (1:1 is kept just off 1, at 0.999).
struct ParamRow {
  // Dotted path from the shared root. build() cuts the prefix "audio.modMain." off by its length,
  // without looking at it, so each row has to begin with exactly that text.
  const char* path;
  // The declared lower end, which need not be the smaller number: a ratio runs from 0.999 down to
  // 0.01, so min and max are compared as ends and not as an ordered pair.
  f64 min;
  f64 max;
  // Left empty for text and raw data, whose rows are checked by defaultCount alone. For float data
  // its size has to equal defaultCount.
  std::vector<f64> defaults; // group 0's defaults (float data only)
  int defaultCount;          // default elements
  // The name is completed before the lookup: "freq" stands for the object "audio.paramcvt.freq".
  const char* converter;     // name under "audio.paramcvt"
  const char* visualName;
  // A union of the k... bits above. kS and kP may stand together, as for "groupsel"; the test then
  // expects a persistent parameter that does not report itself storable.
  int flags;
  i32 dataType;
  // The state names joined by ';' in the form joinStates() produces, so "Lo-pass 6|LP6" is one
  // state with its own short name and "Peaking" is one whose short name is just the cut long name.
  const char* stateNames; // long names, '|' before a short name that is not a cut of the long one
};

// The table serves twice: the declaration test checks the document against it, and build() asks
// the collector for the parameter of each row. A new row therefore also adds a parameter to each
// instance the later tests run. Gains are factors, so 0.251188643151 to 3.981071705535 is -12 to
// +12 dB, and a ratio default of 0.5 is 2:1.
const std::vector<ParamRow> kParams = {
    {"audio.modMain.io-params.in-channel-names", kNoRange, kNoRange, {}, 16, "text", "In channel names", kS|kOG, kAudioParamString, ""},
    {"audio.modMain.io-params.group-names", kNoRange, kNoRange, {}, 8, "text", "Group names", kS|kOG, kAudioParamString, ""},
    {"audio.modMain.io-params.show-all-channels", 0, 1, {0}, 1, "enum-enable", "Show all channel meters", kS|kOG|kOE, kAudioParamFloat, ""},
    {"audio.modMain.io-params.in-routing", 0, 16, {1, 2, 0, 0, 0, 0, 0, 0}, 8, "enum", "In routing", kS|kOG, kAudioParamFloat, ""},
    {"audio.modMain.io-params.grouping", 0, 7, {0, 0, 1, 1, 2, 2, 3, 3}, 8, "enum", "Group assign", kS|kOG, kAudioParamFloat, ""},
    {"audio.modMain.io-params.channel-group-solo", 0, 1, {0}, 1, "enum-enable", "Channel group solo", kS, kAudioParamFloat, ""},
    {"audio.modMain.io-params.sidechain", 0, 15, {0, 1, 2, 3, 4, 5, 6, 7}, 8, "enum-enable", "Side-chain source", kS|kOG, kAudioParamFloat, ""},
    {"audio.modMain.io-params.sidechain-mute", 0, 1, {0, 0, 0, 0, 0, 0, 0, 0}, 8, "enum-enable", "Channel mute", kS|kOG, kAudioParamFloat, ""},
    {"audio.modMain.io-params.out-routing", 0, 16, {1, 2, 0, 0, 0, 0, 0, 0}, 8, "enum", "Out routing", kS|kOG, kAudioParamFloat, ""},
    {"audio.modMain.io-params.ms-pairs", 0, 4, {0, 0, 0, 0, 0, 0, 0, 0}, 8, "enum", "M/S pairs", kS|kOG, kAudioParamFloat, "---;MS1;MS2;MS3;MS4"},
    {"audio.modMain.mid-side-bypass", 0, 1, {0}, 1, "enum-enable", "", kG|kOG|kOE, kAudioParamFloat, ""},
    {"audio.modMain.oversampling", 0, 4, {1}, 1, "enum", "Oversampling", kS|kOG|kOE, kAudioParamFloat, "Auto;1X;2X;4X;8X"},
    {"audio.modMain.oversampling-bypass", 0, 1, {0}, 1, "enum-enable", "", kG|kOG|kOE, kAudioParamFloat, ""},
    {"audio.modMain.group-solo-bypass", 0, 1, {0}, 1, "enum-enable", "", kG|kOG|kOE, kAudioParamFloat, ""},
    {"audio.modMain.bypass-enable", 0, 1, {0}, 1, "enum-enable", "Bypass", kP|kOG|kOE, kAudioParamFloat, ""},
    {"audio.modMain.channel-counts", 0, 256, {2}, 1, "enum", "", kG|kOE, kAudioParamFloat, ""},
    {"audio.modMain.instance-name", kNoRange, kNoRange, {}, 1, "text", "Instance name", kP|kOG, kAudioParamString, ""},
    {"audio.modMain.ab-state", 0, 1, {0}, 1, "enum", "", kG|kOG|kOE, kAudioParamFloat, ""},
    {"audio.modMain.preset-name", kNoRange, kNoRange, {}, 1, "text", "Preset name", kS|kG|kOG|kOE, kAudioParamString, ""},
    {"audio.modMain.host-track-name", kNoRange, kNoRange, {}, 1, "text", "", kG|kOG|kOE, kAudioParamString, ""},
    {"audio.modMain.host-oversampling-mode", -3, 3, {0}, 1, "enum", "", kG|kOG|kOE, kAudioParamFloat, ""},
    {"audio.modMain.host-offline", 0, 1, {0}, 1, "enum-enable", "", kG|kOG|kOE, kAudioParamFloat, ""},
    {"audio.modMain.host-latency-change", 0, 1, {0}, 1, "enum-enable", "", kG|kOG|kOE, kAudioParamFloat, ""},
    {"audio.modMain.meter-rmstime", 0.001, 1, {0.002}, 1, "time", "Meter integration time", kG|kOG|kOE, kAudioParamFloat, ""},
    {"audio.modMain.meter-releasetime", 0, 5, {0.75}, 1, "time", "Meter release time", kG|kOG|kOE, kAudioParamFloat, ""},
    {"audio.modMain.meter-peaktime", 0.1, 10, {1}, 1, "time", "Meter peak time", kG|kOG|kOE, kAudioParamFloat, ""},
    {"audio.modMain.groupsel", 0, 7, {0}, 1, "enum", "", kS|kP|kOG|kOE, kAudioParamFloat, ""},
    {"audio.modMain.main-window-size", 10, 8192, {758, 663}, 2, "real", "", kG|kOG, kAudioParamFloat, ""},
    {"audio.modMain.lp-oversampling-enable", 0, 1, {1}, 1, "enum", "Linear-phase oversampling enable", kG|kOG|kOE, kAudioParamFloat, ""},
    {"audio.modMain.uicolor-params.mode-name", kNoRange, kNoRange, {}, 1, "text", "", kG|kOG|kOE, kAudioParamString, ""},
    {"audio.modMain.uicolor-params.palette", kNoRange, kNoRange, {}, 1, "real", "Palette", kG|kOG|kOE, kAudioParamRaw, ""},
    {"audio.modMain.modTrembalorn.eq-position", 0, 2, {1}, 1, "enum", "EQ position", kS, kAudioParamFloat, "Off;Pre;Post"},
    {"audio.modMain.modTrembalorn.spec-import-color", 0, 16, {0}, 1, "enum", "Spectrum color", kS, kAudioParamFloat, ""},
    {"audio.modMain.modTrembalorn.drymix", 0, 1, {0}, 1, "percent", "Dry mix", kS|kOE, kAudioParamFloat, ""},
    {"audio.modMain.modTrembalorn.outgain", 0.251188643151, 3.981071705535, {1}, 1, "gain", "Output gain", kS, kAudioParamFloat, ""},
    {"audio.modMain.modTrembalorn.clip-enable", 0, 1, {0}, 1, "enum-enable", "Output clipper enable", kS|kOG, kAudioParamFloat, ""},
    {"audio.modMain.modTrembalorn.xo-sel", 0, 3, {0}, 1, "enum", "", kG|kOG, kAudioParamFloat, ""},
    {"audio.modMain.modTrembalorn.xo-freq", 20, 21000, {400, 4000}, 2, "freq", "Crossover frequency", kS|kOG, kAudioParamFloat, ""},
    {"audio.modMain.modTrembalorn.xo-count", 0, 2, {2}, 1, "enum", "Band count", kS|kOG|kOE, kAudioParamFloat, "1;2;3"},
    {"audio.modMain.modTrembalorn.xo-type", 0, 5, {1}, 1, "enum", "Crossover steepness", kS|kOG|kOE, kAudioParamFloat, "-6;-12;-24"},
    {"audio.modMain.modTrembalorn.xo-freq-sorted", 20, 21000, {400, 4000}, 2, "freq", "", kG|kOG, kAudioParamFloat, ""},
    {"audio.modMain.modTrembalorn.xo-band-count", 1, 3, {3}, 1, "enum", "", kG|kOG|kOE, kAudioParamFloat, ""},
    {"audio.modMain.modTrembalorn.gate-threshold", -60, 0, {-24}, 1, "real1", "Gate threshold", kS, kAudioParamFloat, ""},
    {"audio.modMain.modTrembalorn.gate-ratio", 0.999, 0.01, {0.5}, 1, "ratio", "Gate ratio", kS, kAudioParamFloat, ""},
    {"audio.modMain.modTrembalorn.gate-enable", 0, 1, {0}, 1, "enum-enable", "Gate enable", kS, kAudioParamFloat, ""},
    {"audio.modMain.modTrembalorn.gate-keysrc", 0, 1, {1}, 1, "enum", "Gate key signal source", kS, kAudioParamFloat, "Int;Ext"},
    {"audio.modMain.modTrembalorn.comp-threshold", -72, 0, {-18}, 1, "real1", "Compressor threshold", kS, kAudioParamFloat, ""},
    {"audio.modMain.modTrembalorn.comp-ratio", 5, 0.05, {0.5}, 1, "ratio", "Compressor ratio", kS, kAudioParamFloat, ""},
    {"audio.modMain.modTrembalorn.comp-attack", 1e-05, 0.25, {0.02}, 1, "time", "Compressor attack", kS, kAudioParamFloat, ""},
    {"audio.modMain.modTrembalorn.comp-release", 0.001, 1.5, {0.15}, 1, "time", "Compressor release", kS, kAudioParamFloat, ""},
    {"audio.modMain.modTrembalorn.comp-keysrc", 0, 4, {1}, 1, "enum", "Compressor key signal source", kS, kAudioParamFloat, "Main In;Extern;Band In|BandIn"},
    {"audio.modMain.modTrembalorn.comp-keysrc-mon", 0, 1, {0}, 1, "enum-enable", "Key signal monitor", kS|kG|kOG, kAudioParamFloat, ""},
    {"audio.modMain.modTrembalorn.comp-enable", 0, 1, {0}, 1, "enum-enable", "Compressor enable", kS, kAudioParamFloat, ""},
    {"audio.modMain.modTrembalorn.comp-mode", 0, 4, {0}, 1, "enum", "Compressor mode", kS, kAudioParamFloat, "Original"},
    {"audio.modMain.modTrembalorn.comp-ratio0", 0.999, 0.05, {0.5}, 1, "ratio", "", kG, kAudioParamFloat, ""},
    {"audio.modMain.modTrembalorn.comp-inverse0", 0, 1, {0}, 1, "enum-enable", "", kG, kAudioParamFloat, ""},
    {"audio.modMain.modTrembalorn.comp-inverse1", 0, 1, {1}, 1, "enum-enable", "", kG, kAudioParamFloat, ""},
    {"audio.modMain.modTrembalorn.sat-mode", 0, 11, {0}, 1, "enum", "Saturator mode", kS, kAudioParamFloat, "@sarpex-presets"},
    {"audio.modMain.modTrembalorn.sat-drive", 0.251188643151, 501.187233627272, {1}, 1, "gain", "Saturator drive", kS, kAudioParamFloat, ""},
    {"audio.modMain.modTrembalorn.sat-enable", 0, 1, {0}, 1, "enum-enable", "Saturator enable", kS, kAudioParamFloat, ""},
    {"audio.modMain.modTrembalorn.bandsolo", 0, 1, {0}, 1, "enum-enable", "Band solo", kS|kOG, kAudioParamFloat, ""},
    {"audio.modMain.modTrembalorn.bandgain", 0.125892541179, 7.943282347243, {1}, 1, "gain", "Band output gain", kS, kAudioParamFloat, ""},
    {"audio.modMain.modTrembalorn.compgain", 3.1622777e-05, 31622.776601683792, {1}, 1, "gain", "", kG, kAudioParamFloat, ""},
    {"audio.modMain.modTrembalorn.eq-params.mode", 0, 15, {0}, 1, "enum", "Filter type", kS|kG, kAudioParamFloat, "Off;Peaking;Lo-shelf|Lo-shlf;Hi-shelf|Hi-shlf;Lo-pass 6|LP6;Hi-pass 6|HP6;Lo-pass 12|LP12;Hi-pass 12|HP12;Lo-pass 24|LP24;Hi-pass 24|HP24;Bandpass|BPass"},
    {"audio.modMain.modTrembalorn.eq-params.prevmode", 0, 15, {0}, 1, "enum", "", kS|kG, kAudioParamFloat, ""},
    {"audio.modMain.modTrembalorn.eq-params.freq", 20, 20000, {62.5, 250, 1000, 4000, 16000}, 5, "freq", "Filter frequency", kS|kG, kAudioParamFloat, ""},
    {"audio.modMain.modTrembalorn.eq-params.bw", 0.01, 7, {2}, 1, "bw", "Filter bandwidth", kS|kG, kAudioParamFloat, ""},
    {"audio.modMain.modTrembalorn.eq-params.gain", 0.251188643151, 3.981071705535, {1}, 1, "gain", "Filter gain", kS|kG, kAudioParamFloat, ""},
    {"audio.modMain.modTrembalorn.eq-params.band-count", 0, 32, {5}, 1, "enum", "", kG, kAudioParamFloat, ""},
    {"audio.modMain.modTrembalorn.eq-params.band-sel", 0, 32, {0}, 1, "enum", "", kG, kAudioParamFloat, ""},
    {"audio.modMain.modTrembalorn.eq-params.band-hover", 0, 32, {0}, 1, "enum", "", kG, kAudioParamFloat, ""},
    {"audio.modMain.modTrembalorn.spectrum-params.mode-name", kNoRange, kNoRange, {}, 1, "text", "", kS, kAudioParamString, ""},
    {"audio.modMain.modTrembalorn.spectrum-params.slope", -9, 9, {4.5}, 1, "real", "Spectrum slope", kS, kAudioParamFloat, ""},
    {"audio.modMain.modTrembalorn.spectrum-params.smoothing", 0, 15, {0}, 1, "enum", "Spectrum smoothing", kS, kAudioParamFloat, "Off;1/6 oct;1/5 oct;1/4 oct;1/3 oct;1/2 oct;2/3 oct;3/4 oct;1 oct;1.5 oct;2 oct;2.5 oct;1/9 oct;1/12 oct;1/24 oct;1/48 oct"},
    {"audio.modMain.modTrembalorn.spectrum-params.offset", 0, 4, {0}, 1, "enum", "Spectrum offset", kS, kAudioParamFloat, "Off;Normalize|Norm;Center"},
    {"audio.modMain.modTrembalorn.spectrum-params.align0db", 0, 1, {0}, 1, "enum-enable", "Align 0 dB enable", kS, kAudioParamFloat, ""},
    {"audio.modMain.modTrembalorn.spectrum-params.block-size", 0, 10, {5}, 1, "enum", "Spectrum block size", kS, kAudioParamFloat, "64;128;256;512;1024;2048;4096;8192;16384;32768;65536"},
    {"audio.modMain.modTrembalorn.spectrum-params.window", 0, 3, {0}, 1, "enum", "Spectrum window", kS, kAudioParamFloat, "Hann;Blackman;Hi-Res;Dome"},
    {"audio.modMain.modTrembalorn.spectrum-params.overlap", 0.5, 0.95, {0.5}, 1, "percent", "Spectrum overlap", kS, kAudioParamFloat, ""},
    {"audio.modMain.modTrembalorn.spectrum-params.avgtime", 0.005, 10, {0.5}, 1, "time", "Spectrum avg time", kS, kAudioParamFloat, ""},
    {"audio.modMain.modTrembalorn.spectrum-params.type", 0, 4, {0}, 1, "enum", "Spectrum type", kS, kAudioParamFloat, "RT Avg;Max;Avg;RT Max;RT Sigma"},
    {"audio.modMain.modTrembalorn.spectrum-params.sectype", 0, 4, {3}, 1, "enum", "Secondary spectrum type", kS, kAudioParamFloat, "RT Avg;Max;Avg;RT Max;RT Sigma"},
    {"audio.modMain.modTrembalorn.spectrum-params.secenable", 0, 1, {0}, 1, "enum-enable", "Secondary spectrum enable", kS, kAudioParamFloat, ""},
    {"audio.modMain.modTrembalorn.spectrum-params.fill", 0, 1, {0}, 1, "enum-enable", "Spectrum fill enable", kS, kAudioParamFloat, ""},
    {"audio.modMain.modTrembalorn.spectrum-params.antialias", 0, 1, {0}, 1, "enum-enable", "Antialiasing enable", kS, kAudioParamFloat, ""},
    {"audio.modMain.modTrembalorn.spectrum-params.disable", 0, 1, {0}, 1, "enum-enable", "Spectrum analyzer bypass", kS|kOG, kAudioParamFloat, ""},
    {"audio.modMain.modTrembalorn.spectrum-params.freq-low", 1, 500, {20}, 1, "freq", "Spectrum freq low", kS, kAudioParamFloat, ""},
    {"audio.modMain.modTrembalorn.spectrum-params.freq-high", 600, 96000, {20000}, 1, "freq", "Spectrum freq high", kS, kAudioParamFloat, ""},
    {"audio.modMain.modTrembalorn.spectrum-params.range-low", 1e-09, 0.01, {0.000251188643}, 1, "gain", "Spectrum range low", kS, kAudioParamFloat, ""},
    {"audio.modMain.modTrembalorn.spectrum-params.range-high", 0.0177827941, 10, {0.125892541179}, 1, "gain", "Spectrum range high", kS, kAudioParamFloat, ""},
    {"audio.modMain.modTrembalorn.spectrum-params.reset", 0, 1, {0}, 1, "real", "", kS|kG|kOG, kAudioParamFloat, ""},
    {"audio.modMain.modTrembalorn.gate-params.mode-name", kNoRange, kNoRange, {}, 1, "text", "", kS, kAudioParamString, ""},
    {"audio.modMain.modTrembalorn.gate-params.knee", 0, 40, {12}, 1, "real1", "Gate knee", kS, kAudioParamFloat, ""},
    {"audio.modMain.modTrembalorn.gate-params.threshold-shift", 0, 30, {6}, 1, "real1", "Gate opening threshold", kS, kAudioParamFloat, ""},
    {"audio.modMain.modTrembalorn.gate-params.smoothtime", 0.001, 0.2, {0.06}, 1, "time", "Gate smooth time", kS, kAudioParamFloat, ""},
    {"audio.modMain.modTrembalorn.gate-params.attack", 0.001, 0.5, {0.1}, 1, "time", "Gate attack time", kS, kAudioParamFloat, ""},
    {"audio.modMain.modTrembalorn.gate-params.release", 0.0001, 0.01, {0.001}, 1, "time", "Gate release time", kS, kAudioParamFloat, ""},
    {"audio.modMain.modTrembalorn.gate-params.lookahead", 0, 0.005, {0.0015}, 1, "time", "Gate look-ahead time", kS, kAudioParamFloat, ""},
    {"audio.modMain.modTrembalorn.comp-params.mode-name", kNoRange, kNoRange, {}, 1, "text", "", kS, kAudioParamString, ""},
    {"audio.modMain.modTrembalorn.comp-params.knee", 0, 40, {3}, 1, "real1", "Compressor knee", kG, kAudioParamFloat, ""},
    {"audio.modMain.modTrembalorn.comp-params.punch", 0, 1, {0.5}, 1, "percent", "Compressor punch", kG, kAudioParamFloat, ""},
    {"audio.modMain.modTrembalorn.comp-params.attack-mode", 0, 2, {2}, 1, "enum", "Compressor attack mode", kG, kAudioParamFloat, "Fast;Normal;Slow"},
    {"audio.modMain.modTrembalorn.comp-params.release-mode", 0, 2, {2}, 1, "enum", "Compressor release mode", kG, kAudioParamFloat, "Fast;Normal;Slow"},
    {"audio.modMain.modTrembalorn.comp-params.feedback", 0, 1, {0}, 1, "enum-enable", "Compressor feedback", kG, kAudioParamFloat, ""},
    {"audio.modMain.modTrembalorn.sarpex-params.mode-name", kNoRange, kNoRange, {}, 1, "text", "", kS, kAudioParamString, ""},
    {"audio.modMain.modTrembalorn.sarpex-params.limit1", 0.1, 10, {1}, 1, "gain", "Loadline 1 limit", kS, kAudioParamFloat, ""},
    {"audio.modMain.modTrembalorn.sarpex-params.bias1", -2, 2, {0}, 1, "percent", "Loadline 1 bias", kS, kAudioParamFloat, ""},
    {"audio.modMain.modTrembalorn.sarpex-params.knee1", 1, 1000, {3.981071705535}, 1, "gain", "Loadline 1 sat knee", kS, kAudioParamFloat, ""},
    {"audio.modMain.modTrembalorn.sarpex-params.limit2", 0.1, 10, {1}, 1, "gain", "Loadline 2 limit", kS, kAudioParamFloat, ""},
    {"audio.modMain.modTrembalorn.sarpex-params.bias2", -2, 2, {0}, 1, "percent", "Loadline 2 bias", kS, kAudioParamFloat, ""},
    {"audio.modMain.modTrembalorn.sarpex-params.knee2", 1, 1000, {1.412537544623}, 1, "gain", "Loadline 2 sat knee", kS, kAudioParamFloat, ""},
    {"audio.modMain.modTrembalorn.sarpex-params.gain2", 0.001, 1000, {1}, 1, "gain", "Loadline 2 gain", kS, kAudioParamFloat, ""},
    {"audio.modMain.modTrembalorn.sarpex-params.hpfreq", 1, 22000, {5}, 1, "freq", "High-pass filter freq", kS, kAudioParamFloat, ""},
    {"audio.modMain.modTrembalorn.sarpex-params.hpfeedback", 0, 1, {0}, 1, "enum-enable", "High-pass filter feedback enable", kS, kAudioParamFloat, ""},
    {"audio.modMain.modTrembalorn.sarpex-params.lpenable", 0, 1, {0}, 1, "enum-enable", "Low-pass filter enable", kS, kAudioParamFloat, ""},
    {"audio.modMain.modTrembalorn.sarpex-params.lpfreq", 1, 22000, {21000}, 1, "freq", "Low-pass filter freq", kS, kAudioParamFloat, ""},
    {"audio.modMain.modTrembalorn.sarpex-params.xovergain", 0.001, 1000, {3.162277660168}, 1, "gain", "Loadline xover gain", kS, kAudioParamFloat, ""},
    {"audio.modMain.modTrembalorn.sarpex-params.xoverbias", -1, 1, {0}, 1, "percent", "Loadline xover bias", kS, kAudioParamFloat, ""},
    {"audio.modMain.modTrembalorn.sarpex-params.xoverfltfreq", 20, 21000, {3000}, 1, "freq", "Loadline xover flt freq", kS, kAudioParamFloat, ""},
    {"audio.modMain.modTrembalorn.sarpex-params.xoverfltbw", 0.01, 7, {2}, 1, "bw", "Loadline xover flt bandwidth", kS, kAudioParamFloat, ""},
    {"audio.modMain.modTrembalorn.sarpex-params.ingain", 0.001, 1000, {1}, 1, "gain", "Sarpex In gain", kS, kAudioParamFloat, ""},
    {"audio.modMain.modTrembalorn.sarpex-params.inbias", -1, 1, {0}, 1, "percent", "Sarpex In bias", kS, kAudioParamFloat, ""},
    {"audio.modMain.modTrembalorn.sarpex-params.xovermon", 0, 1, {0}, 1, "enum-enable", "XOver signal monitoring enable", kG, kAudioParamFloat, ""},
    {"audio.modMain.modTrembalorn.sarpex-params.outgain1", 0.001, 1000, {1}, 1, "gain", "Loadline 1 out gain", kS, kAudioParamFloat, ""},
    {"audio.modMain.modTrembalorn.sarpex-params.ogenable", 0, 1, {0}, 1, "enum-enable", "Loadline 1 out gain enable", kS, kAudioParamFloat, ""},
    {"audio.modMain.modTrembalorn.sarpex-params.outgaincorr1", -0.75, 0.75, {0}, 1, "real", "Output gain correction 1", kS, kAudioParamFloat, ""},
    {"audio.modMain.modTrembalorn.sarpex-params.outgaincorr2", -0.75, 0.75, {0}, 1, "real", "Output gain correction 2", kS, kAudioParamFloat, ""},
    {"audio.modMain.modTrembalorn.sarpex-params.outgaincorr3", -0.75, 0.75, {0}, 1, "real", "Output gain correction 3", kS, kAudioParamFloat, ""},
    {"audio.modMain.modTrembalorn.sarpex-params.outgain", 0.001, 1000, {1}, 1, "gain", "Overall output gain", kS, kAudioParamFloat, ""},
};

// The saturation modes' names, the state names of "sat-mode".
const char* const kSaturationModes = "Plain;Soft;Medium;Hard;Popping;Crisp;Warm;Tape;Tube;Asymmetric;Fuzz;Edge";

// In bank order, since the bank test compares by index. The bank's own names carry the prefix
// "TRMB:", which is added at the comparison and not written here.
const char* const kFactoryNames[] = {"Default",
                                     "Bright Master",
                                     "Lows & Highs Expander",
                                     "Lo-Fi Drums",
                                     "Gate Only",
                                     "1-band Drum Compressor",
                                     "Clipper Maximizer +6dB",
                                     "Puncher-Clipper",
                                     "Puncher-Clipper Snappy",
                                     "Modern Rock Mastering",
                                     "Vintage Compressor",
                                     "Mix Glue",
                                     "Boom Tsa",
                                     "Clicky Drums",
                                     "Nice Vocals",
                                     "News Caster",
                                     "Soft Saturation",
                                     "Roomy Drums"};

// Turns a parameter's state names back into the notation of ParamRow::stateNames, so that one
// string comparison covers count, order, long names and short names. No states give an empty
// string.
std::string joinStates(const CAudioParamInfo& info) {
  std::string out;
  for (i32 i = 0; i < info.stateNames().count(); ++i) {
    // The separator goes before each state but the first, so there is no trailing ';' to allow for
    // in the table.
    if (i > 0)
      out += ';';
    // Long and short names are parallel lists and share the index; the loop is bounded by the
    // count of the long ones.
    const CString& longName = info.stateNames()[i];
    const CString& shortName = info.stateShortNames()[i];
    out += longName.toStdString();
    // A short name is written out when it differs from the first kShortNameLength characters of
    // the long one. That keeps derived short names out of the table and leaves the chosen ones,
    // such as "Normalize|Norm".
    if (shortName.toStdString() != longName.mid(0, CAudioParamDef::kShortNameLength).toStdString())
      out += "|" + shortName.toStdString();
  }
  return out;
}

// Compares with a tolerance that is absolute up to magnitude 1 and relative to b above it: for b =
// 21000 it is 2.1e-5, for b = 0.5 it is 1e-9. This lets the table give rounded decimals such as
// 0.125892541179. A NaN on either side makes the result false.
bool near(f64 a, f64 b) {
  return std::fabs(a - b) <= 1e-9 * std::fmax(1.0, std::fabs(b));
}

// Gives a test an object tree of its own as the process-wide shared root, with the creators and
// embedded resources registered. The tree starts empty: a test that needs the declarations calls
// loadDocument() first, while the preset tests that read resources or stores directly do without
// it.
class CDeclaredGraphTest : public testing::Test {
protected:
  // Runs before every test, so the registrations below are repeated within one process.
  void SetUp() override {
    decltest::registerDeclCreators();
    // The error these registrations may return is destroyed and not reported, so a table that is
    // refused on a later run does not fail the test here. A type that is truly missing shows up
    // later, when the document is loaded or an object is looked up.
    destroyError(CApplication::registerCreatorTable(kAudioFilterCreatorTable));
    destroyError(CApplication::registerCreatorTable(kAudioParamFilterCreatorTable));
    destroyError(CApplication::registerCreatorTable(kAudioGraphCreatorTable));
    // Both resource tables are registered before a test body runs, because the bodies ask for
    // "SharedData.xml" and "FactoryROM.cbf" by bare name.
    CResourceMap::registerResources(gKelEmbeddedResources);
    CResourceMap::registerResources(gKelPresetResources);
    // The previous root has to be read before setSharedTreeRoot() replaces it, or TearDown() would
    // have nothing to put back.
    savedShared_ = CObject::getSharedTreeRoot();
    shared_ = CObject::create();
    shared_->makeTreeRoot(nullptr);
    CObject::setSharedTreeRoot(shared_);
  }

  // The former root goes back first, so that the global pointer does not refer to this test's tree
  // while that tree is being released.
  void TearDown() override {
    CObject::setSharedTreeRoot(savedShared_);
    shared_->releaseObject();
  }

  // Loads the library's shared document into the test's shared tree.
  bool loadDocument() {
    // The streamed takeLines(error) is evaluated only when the expectation fails, so it is not
    // called with a null error. The bool result lets callers stop, which an EXPECT alone does not
    // do.
    CError* error = shared_->loadXMLData(CString("SharedData.xml"), true);
    EXPECT_EQ(error, nullptr) << takeLines(error);
    return error == nullptr;
  }

  // The first bank of a built-in preset list of a store.
  static void readList(CAppData& store, const char* item, CAudioPresetBank& bank) {
    // The stored item is a 32-bit little-endian bank count followed by the bank data. The reader
    // works on the bytes of this buffer, so the buffer has to stay alive until bank.read() is
    // done.
    CByteBuffer data;
    store.getData(CString(item), data, kAppDataTagPresetList, false);
    // An ASSERT leaves this helper and not the calling test. The failure is recorded all the same,
    // and the caller goes on to its own check of the preset count.
    ASSERT_FALSE(data.isEmpty()) << item;
    CMemoryReader in(data.data(), static_cast<i32>(data.size()));
    u32 banks = 0;
    ASSERT_EQ(in.readLE(banks), nullptr);
    // One bank is expected per list, so reading the first one reads the whole item.
    ASSERT_EQ(banks, 1u);
    CError* error = bank.read(in);
    ASSERT_EQ(error, nullptr) << takeLines(error);
  }

  // As a member it exists before SetUp() runs and is destroyed after the last TearDown(), so it
  // spans everything a test does with the application's stores.
  decltest::CPrivateAppData appData_;
  // Released by TearDown(); objects found through it are borrowed and must not be used after that.
  CObject* shared_ = nullptr;
  // The shared root that was in place before the test; the fixture does not release it.
  CObject* savedShared_ = nullptr;
};

// Walks the table and looks each path up in the loaded document. Attributes are checked with
// EXPECT so that one run lists every difference of a row, while a missing declaration or a list
// that is too short uses ASSERT and ends the test, since the following lines would dereference or
// index it.
TEST_F(CDeclaredGraphTest, EveryUserParameterIsDeclaredAsThePlugInShowsIt) {
  ASSERT_TRUE(loadDocument());
  for (const ParamRow& row : kParams) {
    SCOPED_TRACE(row.path);
    // The cast yields null both for an unknown path and for an object of another class, so the
    // assertion below covers the two cases.
    auto* def = dynamic_cast<CAudioParamDef*>(shared_->findObject(CString(row.path)));
    ASSERT_NE(def, nullptr);
    const CAudioParamInfo& info = def->getInfo();
    EXPECT_EQ(info.getDataType(), row.dataType);
    EXPECT_EQ(info.getElementSize(), 1);
    // A persistent parameter is not also storable; either makes it global.
    EXPECT_EQ(info.isStorable(), (row.flags & kS) != 0 && (row.flags & kP) == 0);
    // Persistence wins over storability: a row with kS|kP expects true here and false from
    // isStorable() above.
    EXPECT_EQ(info.isPersistent(), (row.flags & kP) != 0);
    // Any of the three bits implies global, so a plain kS row expects isGlobal() to be true
    // although kG is not written.
    EXPECT_EQ(info.isGlobal(), (row.flags & (kS | kP | kG)) != 0);
    EXPECT_EQ(info.isSingleGroup(), (row.flags & kOG) != 0);
    EXPECT_EQ(info.isSingleElement(), (row.flags & kOE) != 0);
    EXPECT_EQ(info.getVisualName().toStdString(), row.visualName);
    // Converters are compared by identity: the parameter has to hold the very object of the shared
    // tree, not an equal one. The cast brings both sides to the same pointer type.
    EXPECT_EQ(static_cast<CObject*>(info.getConverter(0)),
              shared_->findObject(CString((std::string("audio.paramcvt.") + row.converter).c_str())));
    const std::string states = joinStates(info);
    // The saturation selector takes its names from the list of saturation presets, so its row is
    // compared with kSaturationModes and the text in its stateNames column is not used.
    EXPECT_EQ(states, std::string(row.path).ends_with(".sat-mode") ? kSaturationModes : row.stateNames);
    const CAudioParamStorage& defaults = info.defaultValues();
    // Checked before the jump below, because text and raw parameters have a number of default
    // elements too.
    EXPECT_EQ(defaults.getDefaultCount(), row.defaultCount);
    // The numeric checks need float data and a range. Text and raw rows end here with their
    // default count already verified.
    if (row.dataType != kAudioParamFloat || std::isnan(row.min))
      continue;
    // The limits are lists; the assertion makes sure that the first entry, the one compared below,
    // exists.
    ASSERT_GE(info.minValues().count(), 1);
    ASSERT_GE(info.maxValues().count(), 1);
    EXPECT_TRUE(near(info.minValues()[0], row.min)) << info.minValues()[0];
    EXPECT_TRUE(near(info.maxValues()[0], row.max)) << info.maxValues()[0];
    // Has to be an ASSERT: the loop below indexes row.defaults up to the declared count, and a
    // longer declaration would read past the table's vector.
    ASSERT_EQ(defaults.getDefaultCount(), static_cast<i32>(row.defaults.size()));
    for (i32 i = 0; i < defaults.getDefaultCount(); ++i)
      EXPECT_TRUE(near(defaults.getDefaults()[i], row.defaults[static_cast<std::size_t>(i)]))
          << i << ": " << defaults.getDefaults()[i];
  }
}

// The equaliser's filter types are a generator array whose index is the
// band's mode; "Off" is the bypass generator.
TEST_F(CDeclaredGraphTest, TheEqualiserModesIndexTheirGenerators) {
  // Reads the array object from the document and compares it slot by slot with the expected
  // generators, because a band's mode number is used directly as the index.
  ASSERT_TRUE(loadDocument());
  auto* array = dynamic_cast<CAudioFilterGenArray*>(shared_->findObject(CString("audio.drumfilters")));
  ASSERT_NE(array, nullptr);
  // The order follows the state names of "eq-params.mode": index 0 is "Off", 1 "Peaking", 4
  // "Lo-pass 6", 10 "Bandpass". Moving an entry would give a stored mode a different filter.
  const char* const generators[] = {"bypass",  "peak_magnusB_fixed", "ls_rbj2",    "hs_rbj2",
                                    "lp1",     "hp1g",               "lp2_rbj2",   "hp2_rbj2",
                                    "lp4_lr_bw2", "hp4_lr_bw2",      "bp2_magnusA"};
  for (i32 i = 0; i < 11; ++i) {
    SCOPED_TRACE(generators[i]);
    // Identity again: the slot must refer to the generator object under "audio.flt", so index 4
    // has to be the object "audio.flt.lp1".
    EXPECT_EQ(static_cast<CObject*>(array->getGen(i)), shared_->findObject(CString((std::string("audio.flt.") + generators[i]).c_str())));
  }
  // The eleven generators fill slots 0 to 10, so 11 is the first index without one and gives null.
  // The mode parameter's range goes on to 15, which makes this boundary reachable by value.
  EXPECT_EQ(array->getGen(11), nullptr);
}

// Reads the compressed bank straight from the embedded resource. It needs the registrations of
// SetUp() but not the shared document.
TEST_F(CDeclaredGraphTest, TheFactoryBankHoldsTheEighteenNamedPresets) {
  CAudioPresetBank bank;
  CError* error = bank.readCompressed(CString("FactoryROM.cbf"));
  ASSERT_EQ(error, nullptr) << takeLines(error);
  EXPECT_EQ(bank.getName().toStdString(), "Factory ROM");
  // An ASSERT, because the loop below dereferences getPreset(i) for 18 presets.
  ASSERT_EQ(bank.getPresetCount(), 18);
  for (i32 i = 0; i < 18; ++i) {
    SCOPED_TRACE(kFactoryNames[i]);
    // The part before the colon is the id that build() gives the master registry, so preset 0 is
    // "TRMB:Default" in the bank.
    EXPECT_EQ(bank.getPreset(i)->getName().toStdString(), std::string("TRMB:") + kFactoryNames[i]);
  }
}

// Reads four lists from the two application stores and checks the count and the name prefix of
// their presets. The prefix ties a list to a registry id.
TEST_F(CDeclaredGraphTest, TheBuiltInListsNameTheirPresetsForTheirRegistries) {
  struct Case {
    // The local or the global store; a list is looked up in the one named here and not searched
    // for in both.
    CAppData* store;
    const char* item;
    // Includes the colon, so that an id that merely begins the same way does not match: "TRMB:"
    // would not accept "TRMBb:".
    const char* id;
    i32 count;
  };
  // The 12 sarpex presets are one per saturation mode, in line with the "sat-mode" range of 0 to
  // 11 and the names in kSaturationModes. A preset added to that list needs the range and the
  // names changed with it.
  const Case cases[] = {{&CAppData::getLocal(), "gate-presets", "TRMBb:", 5},
                        {&CAppData::getLocal(), "sarpex-presets", "KLXT:", 12},
                        {&CAppData::getGlobal(), "routing-presets-sys", "KLIO:", 5},
                        {&CAppData::getGlobal(), "spectrum-presets", "KLSP:", 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    CAudioPresetBank bank;
    // A failure inside readList() does not stop this test, so the count is asserted next, before
    // any preset is touched.
    readList(*c.store, c.item, bank);
    ASSERT_EQ(bank.getPresetCount(), c.count);
    for (i32 i = 0; i < bank.getPresetCount(); ++i)
      EXPECT_TRUE(bank.getPreset(i)->getName().toStdString().starts_with(c.id));
  }
}

// Where a module parameter named by a remap of the document lives: the
// declarations that a name's steps can reach, as declaration paths or as the
// run-time names of processes. A multiband process makes its bands ("mod") of
// its own declaration and its splits ("lp", "hp", "pre") of its prototypes; a
// process switch makes its child, named after the entry or after the switch
// itself, of each listed declaration.
class CDeclarationWalk {
public:
  // Keeps a borrowed pointer; the tree has to outlive the walk.
  explicit CDeclarationWalk(CObject* root) : root_(root) {}

  // Follows the steps with a set of current objects, because one name can lead to several
  // declarations: a switch may offer the same child name in several entries. A step that matches
  // nothing leaves the set empty, and it stays empty to the end. With no steps the result is the
  // root itself. An object reached by two ways appears twice.
  std::vector<CObject*> reach(const std::vector<std::string>& steps) const {
    std::vector<CObject*> at = {root_};
    for (const std::string& step : steps) {
      // Collected apart from the current set, so that objects found for this step are not searched
      // again for the same step.
      std::vector<CObject*> next;
      for (CObject* o : at)
        into(o, step, next);
      at = std::move(next);
    }
    return at;
  }

  // The steps of a dotted name, the last one (the parameter) apart.
  static std::vector<std::string> split(const std::string& name, std::string& last) {
    // For "audio.modMain.groupsel" the steps are "audio" and "modMain" and last becomes
    // "groupsel". A name without a dot gives no steps and is itself the last part.
    std::vector<std::string> steps;
    std::size_t from = 0;
    // After the loop, from stands one past the final dot, or at 0 when there was none, so the
    // remainder taken below is the parameter's name.
    for (std::size_t dot; (dot = name.find('.', from)) != std::string::npos; from = dot + 1)
      steps.push_back(name.substr(from, dot - from));
    last = name.substr(from);
    return steps;
  }

private:
  // Appends to out whatever the step can mean below o. The order of the cases matters: a switch
  // looks through its entries and then goes on to the other cases, while the reserved names of a
  // multiband process are settled before plain children and end the search.
  static void into(CObject* o, const std::string& step, std::vector<CObject*>& out) {
    if (auto* sw = dynamic_cast<CModProcessSwitchDef*>(o)) {
      // An entry with a child name is itself the target when that name equals the step. An entry
      // without one adds no level to the name, since its child takes the switch's own name, so the
      // same step is looked up inside its declaration by recursion.
      for (const auto& [index, entry] : sw->getEntries()) {
        // The entry holds a const pointer while the walk's lists hold plain ones; the walk only
        // reads, so dropping const changes nothing in the declaration.
        auto* child = const_cast<CAudioProcessDefBase*>(entry.declaration);
        if (entry.childName.isEmpty())
          into(child, step, out);
        else if (entry.childName.toStdString() == step)
          out.push_back(child);
      }
    }
    // Applies to declarations marked as multiband. Other steps than the four reserved names fall
    // through to the ordinary children below.
    if (auto* def = dynamic_cast<CAudioProcessDefBase*>(o); def != nullptr && def->isMultiband()) {
      // The splits are not children with these names: the attribute of the declaration says where
      // the prototype is, and the step only selects the attribute.
      const char* attr = step == "lp" ? "multiband-lp" : step == "hp" ? "multiband-hp" : step == "pre" ? "multiband-pre" : nullptr;
      if (step == "mod") {
        // The bands are made of the same declaration, so "mod" stays on the same object and the
        // next step is looked up in it again.
        out.push_back(o);
        return;
      }
      if (attr != nullptr) {
        // An attribute whose object is not found adds nothing. The search ends all the same, so
        // the name is not taken for a child that happens to be called "lp".
        if (CObject* split = o->findObject(def->getAttrString(attr)))
          out.push_back(split);
        return;
      }
    }
    // The plain case: direct children by exact name, with every match kept.
    for (CObject* child : o->getChildren())
      if (child->getName().toStdString() == step)
        out.push_back(child);
  }

  CObject* root_;
};

// True when o offers the name, either as a child parameter definition or through a child bypass
// state, which brings in the parameter it is named with and the one it is combined with.
// Grandchildren are not looked at.
bool declaresParam(const CObject* o, const std::string& name) {
  for (const CObject* child : o->getChildren()) {
    if (child->getName().toStdString() == name && dynamic_cast<const CAudioParamDef*>(child) != nullptr)
      return true;
    // Both names of a bypass state count: the process reads either of them to decide its state,
    // even with no definition child of that name.
    if (const auto* state = dynamic_cast<const CAudioProcessBypassStateDef*>(child))
      if (state->getParamName().toStdString() == name || state->getAndParamName().toStdString() == name)
        return true;
  }
  return false;
}

// A module parameter is fed when its module allocates it to a slot or it
// decides a bypass state; a parameter of no module at all reaches nothing.
bool feedsModule(const CObject* o, const std::string& name) {
  // Allocations are kept per process declaration, so an object of another class goes straight to
  // the check of its children.
  if (const auto* def = dynamic_cast<const CAudioProcessDefBase*>(o))
    for (const auto& [index, allocation] : def->getAllocations())
      if (allocation->getParamName().toStdString() == name)
        return true;
  return declaresParam(o, name);
}

// Every remap and script of the document binds a parameter that a module
// reads (or to a name other remaps read through) to a parameter that is
// declared, through other remaps if need be:
// one that names a parameter no module allocates would silently leave the
// module on its value without a parameter.
TEST_F(CDeclaredGraphTest, EveryRemapBindsAModuleParameterToADeclaredOne) {
  // Works in two passes: first the document is walked and each remap entry is noted as a pair of
  // full names, then each pair is checked at both ends. Two passes are needed because an entry may
  // point to a name that a remap elsewhere in the tree defines.
  ASSERT_TRUE(loadDocument());
  // Old name first, new name second, both complete and beginning with "audio." where they were
  // written with "plugin.".
  std::vector<std::pair<std::string, std::string>> pairs;
  // A std::function because the lambda calls itself. The path is carried along as an argument, so
  // that the place of a remap is known without asking the object.
  std::function<void(CObject*, const std::string&)> visit = [&](CObject* o, const std::string& path) {
    if (const auto* remap = dynamic_cast<const CAudioParamRemapDef*>(o)) {
      // Entry names are relative to the remap's parent, so the last component is cut off: a remap
      // at "audio.modMain.x" resolves its names against "audio.modMain".
      const CString base(path.substr(0, path.rfind('.')).c_str());
      for (i32 i = 0; i < remap->getEntryCount(); ++i) {
        auto full = [&](const CString& name) {
          std::string r = CAudioProcessDefBase::resolveName(name, base).toStdString();
          // Remaps may use the instance's names, while the walk runs on the declarations:
          // "plugin.modMain.groupsel" becomes "audio.modMain.groupsel". Without this the two
          // spellings would not match in the map and the set below.
          return r.starts_with("plugin.") ? "audio." + r.substr(std::strlen("plugin.")) : r;
        };
        pairs.emplace_back(full(remap->getEntry(i).oldName), full(remap->getEntry(i).newName));
      }
    }
    // Also descends into remaps themselves, so the search does not depend on what class an object
    // has.
    for (CObject* child : o->getChildren())
      visit(child, path + "." + child->getName().toStdString());
  };
  visit(shared_->findObject(CString("audio")), "audio");
  // Guards against passing for nothing: were the walk to find no remaps, the loop below would have
  // nothing to check.
  ASSERT_GT(pairs.size(), 100u);
  // Holds one target per old name, for following chains. Entries that repeat an old name are still
  // checked one by one, because the loop below runs over the pairs.
  std::map<std::string, std::string> next(pairs.begin(), pairs.end());
  // A name in this set may be a mere link between two remaps, so it is not required to be a
  // parameter of a module.
  std::set<std::string> aliases; // names that other remaps read through
  for (const auto& pair : pairs)
    aliases.insert(pair.second);
  const CDeclarationWalk walk(shared_);
  for (const auto& [orig, target] : pairs) {
    SCOPED_TRACE(orig + " = " + target);
    std::string param;
    // split() fills param before reach() starts, so after this line param is the last part of
    // orig.
    const std::vector<CObject*> modules = walk.reach(CDeclarationWalk::split(orig, param));
    EXPECT_FALSE(modules.empty());
    for (const CObject* module : modules) {
      // A name that other remaps read through is excused from the feeding test, but the check
      // above that its path leads somewhere still applies to it. For other names every module
      // reached has to take the parameter.
      if (!aliases.contains(orig)) {
        EXPECT_TRUE(feedsModule(module, param)) << module->getFullName().toStdString();
      }
    }
    std::string end = target;
    // Follows the target from remap to remap until a name has no further entry. The limit of 8
    // steps ends the loop even if entries form a circle; the name reached then has to stand the
    // check below like any other.
    for (i32 steps = 0; next.contains(end) && steps < 8; ++steps)
      end = next[end];
    // param is overwritten here and from now on holds the last part of the final name, which is
    // what the lambda below looks for.
    const std::vector<CObject*> holders = walk.reach(CDeclarationWalk::split(end, param));
    // One holder that declares the parameter is enough. An empty list makes any_of false, so a
    // target whose path leads nowhere fails as well.
    EXPECT_TRUE(std::any_of(holders.begin(), holders.end(), [&](const CObject* o) { return declaresParam(o, param); }))
        << end;
  }
}

// An instance's parameters on the product's declarations, with the master
// registry on the embedded factory bank and the saturation registry on the
// built-in saturation modes, as the instance template declares them.
class CDeclaredPresetTest : public CDeclaredGraphTest {
protected:
  // The instance tree goes before the shared one, because its parameters are built on declarations
  // that live in the shared tree. root_ may be null here, when build() was not called or a derived
  // fixture has released the tree already.
  void TearDown() override {
    if (root_ != nullptr)
      root_->releaseObject();
    CDeclaredGraphTest::TearDown();
  }

  // False (with a failure) when a stage fails.
  bool build() {
    // The creators come first, since the objects below are made by type names such as
    // "audio:param-registry".
    registrytest::registerRegistryCreators();
    if (!loadDocument())
      return false;
    root_ = CObject::create();
    root_->makeTreeRoot(nullptr);
    // The instance's objects live under "plugin", as the wrapper makes them:
    // the selector names its registry "plugin.param-registry-sarpex".
    CObject* plugin = collectortest::addChild<CObject>(root_, "core:object", "plugin");
    // The three objects are made and initialised in the order in which they refer to one another:
    // the collector names the environment, and the undo interface and the registries name the
    // collector.
    collectortest::addChild<CAudioEnv>(plugin, "audio:audio-env", "audio-env");
    collector_ = collectortest::addChild<CAudioParamCollector>(plugin, "audio:param-collector", "param-collector");
    // initWith() returns the error text, so an empty string is success. The names with ^ refer to
    // siblings under "plugin".
    EXPECT_EQ(collectortest::initWith(collector_, {{"env", "^audio-env"}}), "");
    auto* undo = collectortest::addChild<registrytest::CTestInterfaceBase>(plugin, "test-registry:interface-base",
                                                                           "interface-base");
    // The undo interface gets the same collector as the registries, which in turn are given this
    // object as "param-undo".
    EXPECT_EQ(collectortest::initWith(undo, {{"undo-count-max", "32"}, {"param-collector", "^param-collector"}}), "");
    using ModuleAttrs = std::vector<std::pair<const char*, const char*>>;
    // Shared by both registries. "plugin=audio" connects the two name spaces: an instance's
    // parameter is called "plugin.modMain..." and its declaration "audio.modMain...".
    const ModuleAttrs common = {{"param-collector", "^param-collector"},
                                {"param-undo", "^interface-base"},
                                {"group-names-param", "plugin.modMain.io-params.group-names"},
                                {"def-name-remap", "plugin=audio"}};
    // Takes the attributes by value, because the common ones are appended to the copy; the
    // specific ones come first.
    auto make = [&](const char* name, ModuleAttrs attrs) {
      auto* registry = collectortest::addChild<CAudioParamRegistry>(plugin, "audio:param-registry", name);
      attrs.insert(attrs.end(), common.begin(), common.end());
      EXPECT_EQ(collectortest::initWith(registry, attrs), "") << name;
      return registry;
    };
    // Covers the whole of "plugin.modMain", which is why keys in its presets are names such as
    // "modTrembalorn.drymix", and takes its presets from the embedded factory file.
    master_ = make("param-registry", {{"id", "TRMB"},
                                      {"hierarchy", "plugin.modMain"},
                                      {"preset-naming", "Master preset"},
                                      {"preset-name-param", "plugin.modMain.preset-name"},
                                      {"is-master", "true"},
                                      {"file", "FactoryROM.cbf"}});
    // Covers only the sarpex parameters and takes its presets from the store list the built-in
    // list test reads. Its object name must stay "param-registry-sarpex", the name by which the
    // selector refers to it.
    sarpex_ = make("param-registry-sarpex", {{"id", "KLXT"},
                                             {"hierarchy", "plugin.modMain.modTrembalorn.sarpex-params"},
                                             {"preset-naming", "Sarpex mode preset"},
                                             {"preset-name-param", "plugin.modMain.modTrembalorn.sarpex-params.mode-name"},
                                             {"is-enumerated", "true"},
                                             {"is-element-enum", "true"},
                                             {"store-name", "sarpex-presets"}});
    // The returned pointers are dropped: the call is made so that the collector has the parameters
    // before the registries are bound. "audio.modMain.groupsel" is cut to "groupsel", and param()
    // puts "plugin.modMain." in front again.
    for (const ParamRow& row : kParams)
      param(std::string(row.path).substr(std::strlen("audio.modMain.")));
    // Binding comes after the parameters exist, and the queue is run once so that whatever binding
    // posted is done before a test looks at a value.
    collector_->bindRegistries();
    collector_->processQueue();
    // Turns the EXPECT failures above, including those inside the lambda, into the return value.
    // HasFailure() speaks for the whole running test, so a failure recorded earlier in the same
    // test makes this false too.
    return !testing::Test::HasFailure();
  }

  // Takes names relative to "plugin.modMain.", so "modTrembalorn.sat-mode" is enough; the result
  // belongs to the collector.
  CAudioParam* param(const std::string& shortName) {
    return collector_->getParam(CString(("plugin.modMain." + shortName).c_str()));
  }

  // Every entry of a preset is what the parameter under prefix + key holds:
  // float values group by group, texts element by element.
  void expectHolds(const CAudioPreset& preset, const std::string& prefix) {
    // Goes over what the preset stores, not over the parameters, so parameters that the preset
    // leaves out are not compared.
    for (auto* node = preset.getData().first(); node != nullptr; node = CAudioPreset::DataMap::next(node)) {
      // Keys are relative to the hierarchy of the registry that owns the preset. The master's
      // presets need an empty prefix, the sarpex ones "modTrembalorn.sarpex-params.".
      const std::string key = str(node->key);
      SCOPED_TRACE(key);
      CAudioParam* p = param(prefix + key);
      ASSERT_NE(p, nullptr);
      const CAudioParamStorage& held = p->getValues();
      if (held.getDataType() == kAudioParamString) {
        // A text entry begins with a declaration string, and the values follow it. The string has
        // to be read to bring the reader to the values, though its content is not used.
        CMemoryReader reader(node->value.data(), static_cast<i32>(node->value.size()));
        CString declaration;
        ASSERT_EQ(reader.readString(declaration), nullptr);
        CAudioParamStorage stored;
        // The layout has to be set before load(); it is taken from the live parameter, so that the
        // stored values are laid out as that parameter holds them.
        stored.setLayout(held.getLayout());
        CError* error = stored.load(reader);
        ASSERT_EQ(error, nullptr) << takeLines(error);
        // For texts the element values are indices into the storage's string items, so the stored
        // text is fetched through the index and compared as a string. Only group 0 is compared.
        for (i32 e = 0; e < stored.getElementCount(0); ++e)
          EXPECT_EQ(str(p->getString(0, e)),
                    str(stored.getDataItems().getString(static_cast<i32>(stored.getGroupValues(0)[e]))));
        continue;
      }
      // The outer list is indexed by group and the inner one by element.
      const registrytest::Groups expected = registrytest::decodeFloatBlock(node->value);
      // An entry that decodes to nothing would pass the loops below without a single comparison,
      // so it is a failure.
      ASSERT_FALSE(expected.empty());
      for (std::size_t g = 0; g < expected.size(); ++g) {
        // The parameter may hold more elements than the preset stores; having fewer would make the
        // index below run past its values.
        ASSERT_GE(held.getElementCount(static_cast<i32>(g)), static_cast<i32>(expected[g].size())) << g;
        for (std::size_t e = 0; e < expected[g].size(); ++e)
          EXPECT_TRUE(near(held.getGroupValues(static_cast<i32>(g))[e], expected[g][e]))
              << g << "," << e << ": " << held.getGroupValues(static_cast<i32>(g))[e] << " vs " << expected[g][e];
      }
    }
  }

  // The one object of the instance tree that the fixture releases. The pointers below refer to
  // objects inside that tree and are not released on their own.
  CObject* root_ = nullptr;
  CAudioParamCollector* collector_ = nullptr;
  CAudioParamRegistry* master_ = nullptr;
  CAudioParamRegistry* sarpex_ = nullptr;
};

// Applies the presets one after another to the same instance, so each one is laid over what the
// previous one left. Values a preset fails to set would show up as leftovers.
TEST_F(CDeclaredPresetTest, EachFactoryPresetAppliesAndReadsBack) {
  ASSERT_TRUE(build());
  const CAudioPresetBank* bank = master_->getFactoryBank();
  ASSERT_NE(bank, nullptr);
  ASSERT_EQ(bank->getPresetCount(), 18);
  // The session bank has to offer the same number of presets as the factory bank it is filled
  // beside.
  ASSERT_EQ(master_->getSessionBank()->getPresetCount(), 18);
  for (i32 i = 0; i < bank->getPresetCount(); ++i) {
    const CAudioPreset& preset = *bank->getPreset(i);
    SCOPED_TRACE(str(preset.getName()));
    // The values are compared right after this call, with no run of the collector's queue in
    // between, so activation itself has to set them.
    master_->activateFactoryPreset(i);
    expectHolds(preset, "");
    // The parameter shows the name without the registry id: for the bank's "TRMB:Default" it holds
    // "Default".
    EXPECT_EQ("TRMB:" + str(param("preset-name")->getString(0, 0)), str(preset.getName()));
    // What the registry captures of the live parameters holds the same values.
    CAudioPreset captured;
    master_->captureState(captured, -1);
    // Compares keys: every key of the preset has to be in the captured state, which may hold more.
    // The values themselves were compared on the live parameters by expectHolds() above.
    for (auto* node = preset.getData().first(); node != nullptr; node = CAudioPreset::DataMap::next(node))
      EXPECT_NE(captured.getData().find(node->key), nullptr) << str(node->key);
  }
}

// Sets the selector as a user would and expects the sarpex registry to put the preset of that
// index into the sarpex parameters. The test does not activate a preset itself.
TEST_F(CDeclaredPresetTest, EachSaturationModeAppliesThroughTheSelector) {
  ASSERT_TRUE(build());
  const CAudioPresetBank* modes = sarpex_->getStoreBank();
  ASSERT_NE(modes, nullptr);
  // Twelve presets for the selector values 0 to 11; with another count some modes would have no
  // preset or some presets no mode.
  ASSERT_EQ(modes->getPresetCount(), 12);
  CAudioParam* selector = param("modTrembalorn.sat-mode");
  for (i32 m = 0; m < modes->getPresetCount(); ++m) {
    const CAudioPreset& preset = *modes->getPreset(m);
    SCOPED_TRACE(str(preset.getName()));
    // The preset's position in the bank is the mode's value, so the order of the stored list
    // matters as much as its length.
    selector->setValue(0, nullptr, nullptr, static_cast<f64>(m));
    // The link from selector to registry runs through the collector's queue; before this call the
    // sarpex parameters need not have changed.
    collector_->processQueue();
    expectHolds(preset, "modTrembalorn.sarpex-params.");
  }
}

// The whole declared graph as an instance runs it: the root process of
// "audio.modMain" on the instance's parameters, fed two channels, its output
// captured where the output process would take it.
class CDeclaredRunTest : public CDeclaredPresetTest {
protected:
  // The processes go before the instance tree, since they were created with pointers to its
  // environment and collector.
  void TearDown() override {
    driver_.reset();
    CDeclaredPresetTest::TearDown();
  }

  // Builds the instance and the root process at sampleRate; false on failure.
  bool start(f64 sampleRate, graphtest::CSignal signal) {
    // build() makes the parameters the processes are bound to, so it has to come before
    // createProcess().
    if (!build())
      return false;
    driver_ = std::make_unique<graphtest::CGraphBlockDriver>();
    // The context borrows all three objects; they have to live until the driver is reset.
    driver_->context().env = dynamic_cast<CAudioEnv*>(root_->findObject(CString("plugin.audio-env")));
    driver_->context().paramCollector = collector_;
    driver_->context().kernelContext = &kernel_;
    // The declaration comes from the shared document under "audio", while the process gets the
    // instance name "plugin.modMain" below. With that name its parameters are those the collector
    // made in build().
    auto* decl = dynamic_cast<CAudioProcessDefBase*>(shared_->findObject(CString("audio.modMain")));
    EXPECT_NE(decl, nullptr);
    if (decl == nullptr)
      return false;
    name_ = CString("plugin.modMain");
    CAudioProcessBase* process = nullptr;
    CError* error =
        decl->createProcess(&process, name_, &driver_->context(), 0, 0, &driver_->pool(), false, false);
    EXPECT_EQ(error, nullptr) << takeLines(error);
    // Checked apart from the error, because the EXPECT above does not leave the function and the
    // lines below use the process.
    if (process == nullptr)
      return false;
    driver_->adopt(process);
    process_ = process;
    // channels_ is read here, so a test that wants another channel count has to set it before
    // calling start().
    driver_->feed(process, channels_, sampleRate, std::move(signal));
    capture_ = driver_->add(new graphtest::CTestCapture, "capture");
    // Links output 0 of the root process to input 0 of the capture.
    process->addOutputLink(capture_, 0, 0);
    return true;
  }

  // Takes the latency from the latest preparation of the capture, so it follows changes of the
  // graph. Before the first block has prepared the capture the answer is 0.
  u32 latency() const { return capture_->prepared.empty() ? 0 : capture_->prepared.back().inputLatency; }

  // Element values of a parameter of group 0 (plain stored values), delivered
  // to the processes at their next block.
  void set(const std::string& shortName, const std::vector<f64>& values) {
    // An ASSERT here leaves set() and not the test; an unknown name is recorded as a failure and
    // the test goes on with the parameter unset.
    CAudioParam* p = param(shortName);
    ASSERT_NE(p, nullptr) << shortName;
    collectortest::applyFloat(p, 0, 0, values, true);
    // Without this the change would wait in the collector's queue and the next block would still
    // run on the old value.
    collector_->processQueue();
  }
  // A visualisation's enable parameter, switched as the collector switches it.
  void setVizEnable(const char* module, bool on) {
    // The enable parameters have no declaration under their own names. They share the one called
    // "audio.param-enable-viz", whose info is handed to the parameter by hand below.
    auto* def = dynamic_cast<CAudioParamDef*>(shared_->findObject(CString("audio.param-enable-viz")));
    ASSERT_NE(def, nullptr);
    CAudioParam* p = collector_->getParam(CString((std::string("plugin.modMain.") + module + "-enable").c_str()));
    // One lock spans both changes, so that the info and the value are updated together. The info
    // goes first, because the value is set on a parameter that already has its declaration.
    CAudioParamUpdateLock lock;
    CAudioParam::lockUpdate(&lock, p, nullptr);
    p->setInfo(&def->getInfo(), &lock, CAudioParamChangeContext{});
    p->setValue(0, nullptr, &lock, on ? 1.0 : 0.0);
    CAudioParam::unlockUpdate(&lock);
    collector_->processQueue();
  }

  // The process of a child of the root process, null while it is out of the graph.
  CAudioProcessBase* child(const char* name) const {
    // The cast to a reference throws std::bad_cast if the root process is not a CAudioProcess. An
    // unknown name gives no record, and a known child that is switched off gives a record whose
    // process is null.
    const CAudioProcess::CRecord* record = dynamic_cast<CAudioProcess&>(*process_).findRecord(name);
    return record != nullptr ? record->process : nullptr;
  }
  // The process of channel group 0 and the multiband process inside it.
  CAudioProcess* group() const {
    // The groups' processes are the entries of the stack's run list, and group 0 is the first.
    // Null is returned when the stack is not in the graph or its list is still empty, as before
    // the first block.
    auto* stack = dynamic_cast<CAudioProcessStack*>(child("modTrembalorn"));
    return stack != nullptr && stack->getRunList().count() > 0 ? dynamic_cast<CAudioProcess*>(stack->getRunList()[0])
                                                               : nullptr;
  }
  // Passes a missing group on as null, so a test that wants to tell a missing group from a missing
  // child has to check group() first.
  CAudioProcessBase* groupChild(const char* name) const {
    const CAudioProcess::CRecord* record = group() != nullptr ? group()->findRecord(name) : nullptr;
    return record != nullptr ? record->process : nullptr;
  }
  // Captures each band process's output from the next block on.
  std::vector<graphtest::CTestCapture*> captureBands() {
    // To be called once blocks have run, because the band processes have to exist to be linked.
    // The result has one capture per band, lowest band first.
    std::vector<graphtest::CTestCapture*> bands;
    auto* multiband = dynamic_cast<CAudioProcessMB*>(groupChild("modBand"));
    EXPECT_NE(multiband, nullptr);
    // The null test sits in the loop condition because the EXPECT above does not leave the
    // function; without a multiband process the list comes back empty.
    for (i32 b = 0; multiband != nullptr && b < multiband->getBandCount(); ++b) {
      bands.push_back(driver_->add(new graphtest::CTestCapture, "band"));
      multiband->getBandProcess(b)->addOutputLink(bands.back(), 0, 0);
    }
    return bands;
  }
  // The latency that reaches the latency uniformer.
  u32 latencyBeforeUniformer() const {
    // Gives 0 when the uniformer is not in the graph.
    const CAudioProcessBase* uniformer = child("modLatencyUniformer");
    return uniformer != nullptr ? uniformer->getInputLatency() : 0;
  }
  // Lets one test start several instances. The order is that of TearDown(), and setting root_ to
  // null keeps TearDown() from releasing the tree a second time. The shared tree stays; the next
  // start() loads the document into it again.
  void stop() {
    driver_.reset();
    root_->releaseObject();
    root_ = nullptr;
  }

  // The driver's context holds its address. It is declared before driver_ and so destroyed after
  // it.
  CTALVOContext kernel_;
  // The number of channels fed by start(); changes made after start() have no effect on the
  // running graph.
  u32 channels_ = 2;
  std::unique_ptr<graphtest::CGraphBlockDriver> driver_;
  // Borrowed from the driver, like process_, and no longer valid after stop(); start() sets both
  // anew.
  graphtest::CTestCapture* capture_ = nullptr;
  CAudioProcessBase* process_ = nullptr;
  CString name_;
};

// Impulse and white noise of a fixed seed, per channel.
f64 channelImpulse(u32 code, u64 t) { return t == 0 ? (code == 0 ? 1.0 : -0.5) : 0.0; }
// A pure function of channel and time, with no generator state. The tests can therefore work out
// the input for any earlier sample, as in seededNoise(ch, t - delay), instead of recording it.
// Unsigned overflow wraps by definition, so the values are the same on every platform.
f64 seededNoise(u32 code, u64 t) {
  // The + 1 keeps both products from being zero at t = 0 and channel 0. Channel and time enter
  // through different factors, so the channels do not simply repeat one another.
  u64 x = (t + 1) * 0x9E3779B97F4A7C15ull ^ (static_cast<u64>(code) + 1) * 0xD1B54A32D192ED03ull;
  x ^= x >> 31;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 29;
  // The shift leaves 53 bits, and the divisor is 2 to the power of 53, so the quotient lies in [0,
  // 1) and the result in [-0.5, 0.5). The mean square of such noise is about 1/12, a level near
  // -10.8 dB.
  return static_cast<f64>(x >> 11) / 9007199254740992.0 - 0.5;
}

// The latency uniformer pads the graph's latency to the product's value for
// the sample rate whenever the oversampling filters leave room for it, and
// reports the real latency when they do not (linear-phase filters at high
// factors, with the gate's look-ahead on top). Every setting gives a 1 kHz
// sine back at its level.
TEST_F(CDeclaredRunTest, TheReportedLatencyIsTheProductsValueWhereverTheFiltersFit) {
  // Runs 2 rates x 4 factors x 2 filter kinds x 2 gate states, 32 instances in all, each built
  // from nothing.
  struct Case {
    f64 rate;
    // The padded latency in samples that is expected at this rate.
    u32 latency;
  };
  // The factors are state indices of "oversampling", not multipliers: 1 is 1X, 2 is 2X, 3 is 4X
  // and 4 is 8X. Index 0, "Auto", is not run.
  for (const Case c : {Case{44100.0, 723}, Case{48000.0, 742}})
    for (const f64 factor : {1.0, 2.0, 3.0, 4.0})
      for (const f64 linearPhase : {0.0, 1.0})
        for (const f64 gate : {0.0, 1.0}) {
          SCOPED_TRACE(testing::Message() << c.rate << " Hz, oversampling " << factor << ", linear phase "
                                          << linearPhase << ", gate " << gate);
          // A copy for the lambda, which outlives this statement because the driver keeps it as
          // its signal.
          const f64 rate = c.rate;
          ASSERT_TRUE(start(rate, [rate](u32, u64 t) {
            return std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<f64>(t) / rate);
          }));
          set("oversampling", {factor});
          set("lp-oversampling-enable", {linearPhase});
          set("modTrembalorn.gate-enable", {gate});
          // 64 blocks of 64 samples are 4096 samples, well beyond the latencies concerned.
          driver_->runBlocks(64, 64);
          const std::vector<f64>& out = capture_->samples(0);
          f64 power = 0.0;
          // Only the second half is measured, from sample 2048 on, so that the silence of the
          // latency and the settling of the filters stay out of the level.
          for (std::size_t t = out.size() / 2; t < out.size(); ++t)
            power += out[t] * out[t];
          // A full-scale sine has a mean square of 0.5, so the factor 2 makes it 1 and the level 0
          // dB. The tolerance of 0.05 dB is about 0.6 % in amplitude.
          EXPECT_NEAR(10.0 * std::log10(2.0 * power / static_cast<f64>(out.size() - out.size() / 2)), 0.0, 0.05);
          const u32 inner = latencyBeforeUniformer();
          // With an inner latency of 500 samples the uniformer would add 223 and 723 is reported
          // at 44.1 kHz; with 900 there is nothing to add and 900 is reported.
          EXPECT_EQ(latency(), std::max(inner, c.latency)) << inner;
          // Without oversampling, or with filters that are not linear-phase, the inner latency has
          // to fit below the target whatever the gate does.
          if (factor == 1.0 || linearPhase == 0.0) {
            EXPECT_LE(inner, c.latency);
          }
          // The opposite case keeps the comparison with std::max above from being met by padding
          // alone: here the inner latency has to exceed the target already at 2X.
          if (factor > 1.0 && linearPhase == 1.0 && gate == 1.0) {
            EXPECT_GT(latency(), c.latency);
          }
          stop();
        }
}

// Every factory preset runs on the whole graph, with finite output, and the
// graph it leaves behind tears down cleanly.
TEST_F(CDeclaredRunTest, EveryFactoryPresetRunsAndTearsDown) {
  // Each preset gets two fresh instances: in one it is there before the first block, in the other
  // it changes a graph that is already running. The two ways use different registry calls,
  // setCurrentProgram() and activateFactoryPreset().
  for (i32 i = 0; i < 18; ++i) {
    SCOPED_TRACE(i);
    for (const bool fromStart : {true, false}) {
      // Has to be set before start(), which reads it. Eight channels fill all the entries of the
      // routing and grouping parameters.
      channels_ = 8;
      ASSERT_TRUE(start(44100.0, seededNoise));
      if (!fromStart)
        driver_->runBlocks(64, 2);
      if (fromStart)
        master_->setCurrentProgram(i, nullptr);
      else
        master_->activateFactoryPreset(i);
      // Brings the preset's values to the processes before the blocks below run on them.
      collector_->processQueue();
      driver_->runBlocks(64, 32);
      // Ends the test at the first NaN or infinity of channel 0, so that one bad sample does not
      // produce thousands of messages.
      for (const f64 x : capture_->samples(0))
        ASSERT_TRUE(std::isfinite(x));
      // The teardown is part of what is tested, so it runs on the graph exactly as the preset left
      // it.
      stop();
    }
  }
}

// The equaliser sits before or after the bands or nowhere; in each position
// the group's chain is built and carries the signal.
TEST_F(CDeclaredRunTest, TheGroupBuildsItsChainInEveryEqualiserPosition) {
  // The values are the states of "eq-position": 0 is "Off", 1 "Pre" and 2 "Post".
  for (const f64 position : {0.0, 1.0, 2.0}) {
    SCOPED_TRACE(position);
    ASSERT_TRUE(start(44100.0, seededNoise));
    set("modTrembalorn.eq-position", {position});
    driver_->runBlocks(64, 16);
    // Asserted first, because groupChild() gives null for a missing group as well, and the checks
    // for absent children below would then pass for nothing.
    ASSERT_NE(group(), nullptr);
    EXPECT_NE(groupChild("modBand"), nullptr);
    EXPECT_NE(groupChild("modOutGain"), nullptr);
    // The filter is taken out of the graph when the position is "Off" and not merely passed
    // through; "Pre" and "Post" both need it there.
    EXPECT_EQ(groupChild("modFilter") != nullptr, position != 0.0);
    // Gate and clipper are off by default, so they must be absent and not just idle.
    EXPECT_EQ(groupChild("modGate"), nullptr);
    EXPECT_EQ(groupChild("modClipper"), nullptr);
    f64 energy = 0.0;
    for (const f64 x : capture_->samples(0))
      energy += x * x;
    // 16 blocks give 1024 samples. After a latency of 723 about 301 carry noise with a mean square
    // of 1/12, which makes an energy near 25; the bound of 1 only tells a signal from silence.
    EXPECT_GT(energy, 1.0);
    stop();
  }
}

// Meters and the spectrum run only while a view listens to them: their
// links hang on the visualisation's enable parameter (and the spectrum's on
// the analyser not being switched off).
TEST_F(CDeclaredRunTest, MetersAndSpectrumRunOnlyWhileShown) {
  // The same instance runs through three states: nothing shown, output meter and spectrum shown,
  // and both gone again for different reasons.
  ASSERT_TRUE(start(44100.0, seededNoise));
  // The graph takes up changes while blocks run, so each look at its children follows a short run.
  driver_->runBlocks(64, 2);
  EXPECT_EQ(child("modMeterOut"), nullptr);
  EXPECT_EQ(child("modMeterIODiff"), nullptr);
  EXPECT_EQ(child("modSpectrum"), nullptr);
  setVizEnable("modMeterOut", true);
  setVizEnable("modSpectrum", true);
  driver_->runBlocks(64, 2);
  EXPECT_NE(child("modMeterOut"), nullptr);
  // The second meter was not enabled, so it must stay out: one view's parameter must not start
  // another's process.
  EXPECT_EQ(child("modMeterIODiff"), nullptr);
  EXPECT_NE(child("modSpectrum"), nullptr);
  set("modTrembalorn.spectrum-params.disable", {1.0});
  // The spectrum's own enable parameter stays on here, so its disappearance is due to the
  // analyser's "disable" alone, while the meter goes because of its enable parameter.
  setVizEnable("modMeterOut", false);
  driver_->runBlocks(64, 2);
  EXPECT_EQ(child("modSpectrum"), nullptr);
  EXPECT_EQ(child("modMeterOut"), nullptr);
}

// One band, everything off, no oversampling: the graph is a pure delay of
// the reported latency.
TEST_F(CDeclaredRunTest, AnImpulseComesOutUnchangedAfterTheLatency) {
  // The channels get different impulses, 1.0 and -0.5, so swapped or mixed channels would be
  // noticed.
  ASSERT_TRUE(start(44100.0, channelImpulse));
  set("modTrembalorn.xo-count", {0.0});
  // 1024 samples, enough for the impulse to appear at sample 723.
  driver_->runBlocks(64, 16);
  // An ASSERT, since the loop below expects the impulse at this very sample.
  ASSERT_EQ(latency(), 723u);
  for (u32 ch = 0; ch < 2; ++ch) {
    const std::vector<f64>& out = capture_->samples(static_cast<i32>(ch));
    ASSERT_GT(out.size(), 723u);
    // Every sample is checked, so an echo, a ripple or an offset beyond 1e-12 anywhere in the
    // output fails, not just a wrong peak.
    for (std::size_t t = 0; t < out.size(); ++t)
      ASSERT_NEAR(out[t], t == 723 ? channelImpulse(ch, 0) : 0.0, 1e-12) << ch << " at " << t;
  }
}

// Three bands at 400 and 4000 Hz with all processing off: the first-order
// split adds up to the input itself, the second-order one to an all-pass.
TEST_F(CDeclaredRunTest, ThreeBandsWithProcessingOffAddUpToTheInput) {
  // Type 0 is the first-order split. Its bands add up to the input sample for sample, so the
  // delayed output is compared directly with the noise worked out again for t - delay.
  ASSERT_TRUE(start(44100.0, seededNoise));
  set("modTrembalorn.xo-type", {0.0});
  driver_->runBlocks(64, 64);
  // Read after the run, because the latency is known once the capture has been prepared.
  const u32 delay = latency();
  EXPECT_EQ(delay, 723u);
  for (u32 ch = 0; ch < 2; ++ch) {
    const std::vector<f64>& out = capture_->samples(static_cast<i32>(ch));
    // Just the largest deviation of a channel is kept, so a failure gives one message and its
    // size. The loop starts at the delay, where the first input sample arrives.
    f64 worst = 0.0;
    for (std::size_t t = delay; t < out.size(); ++t)
      worst = std::max(worst, std::fabs(out[t] - seededNoise(ch, t - delay)));
    EXPECT_LT(worst, 1e-6) << ch;
  }
  // The second half of the test needs a new instance with another signal, and start() must not be
  // called while the old one stands.
  stop();

  // The second-order split changes phases, so samples cannot be compared. An impulse is used
  // instead, and the output is then the response of the whole graph.
  ASSERT_TRUE(start(44100.0, channelImpulse));
  set("modTrembalorn.xo-type", {1.0});
  // 16384 samples, so that the response has died away before the sum below is taken.
  driver_->runBlocks(64, 256);
  const std::vector<f64>& out = capture_->samples(0);
  // A geometric scale of 56 frequencies from 50 Hz up, which passes both crossover points at 400
  // and 4000 Hz.
  for (f64 hz = 50.0; hz <= 10000.0; hz *= 1.1) {
    std::complex<f64> sum = 0.0;
    // The Fourier sum of the response at one frequency. The impulse of channel 0 is 1.0, so an
    // all-pass has magnitude 1, or 0 dB; the latency turns the phase and leaves the magnitude
    // alone.
    for (std::size_t t = 0; t < out.size(); ++t)
      sum += out[t] * std::polar(1.0, -2.0 * std::numbers::pi * hz * static_cast<f64>(t) / 44100.0);
    EXPECT_NEAR(20.0 * std::log10(std::abs(sum)), 0.0, 0.01) << hz << " Hz";
  }
}

// The multiband process splits the main signal, the key and the dry signal.
// With the key on its default source (the input) and the gate off, all three
// are the input, and the key's and the dry signal's splits take over the
// main splits' blocks (band 0's low-pass, all-pass bank and high-pass, band
// 1's low-pass and high-pass: five per port); with the gate on, the main
// signal differs and only the dry splits take over the key's.
TEST_F(CDeclaredRunTest, TheKeyAndDrySplitsTakeOverTheBlocksOfTheSameSignal) {
  // One instance serves both slopes and both gate states; the parameters are changed while it
  // runs.
  ASSERT_TRUE(start(44100.0, seededNoise));
  // Crossover types 1 and 2, the -12 and -24 states.
  for (const f64 slope : {1.0, 2.0}) {
    SCOPED_TRACE(slope);
    set("modTrembalorn.xo-type", {slope});
    set("modTrembalorn.gate-enable", {0.0});
    // A settling run after the change: the splits can take over blocks only when their signals and
    // states agree, so counting begins after 64 blocks.
    driver_->runBlocks(64, 64);
    auto* multiband = dynamic_cast<CAudioProcessMB*>(groupChild("modBand"));
    ASSERT_NE(multiband, nullptr);
    // The counter runs on from the start of the process, so the difference over the 16 blocks
    // below is what counts.
    u64 before = multiband->getTwinBlockCount();
    driver_->runBlocks(64, 16);
    // Five blocks on each of two ports make 10 per signal block, and with key and dry splits both
    // sharing that gives 16 x 10 = 160.
    EXPECT_EQ(multiband->getTwinBlockCount() - before, 16u * 10u);

    set("modTrembalorn.gate-enable", {1.0});
    // Settles once more, since switching the gate on makes the main signal differ from the key.
    driver_->runBlocks(64, 64);
    before = multiband->getTwinBlockCount();
    driver_->runBlocks(64, 16);
    // One of the two sets of splits can still share, which leaves 5 per block and 16 x 5 = 80.
    EXPECT_EQ(multiband->getTwinBlockCount() - before, 16u * 5u);
  }
}

// Each processing stage reaches its modules through the user parameters:
// switched on alone it does what it is for to a steady noise, and its gain
// chain stays on the side: the gate's and the compressor's level signals
// reach the audio only as gains.
TEST_F(CDeclaredRunTest, EachStageSwitchedOnActsOnTheSignal) {
  struct Case {
    const char* name;
    // Short parameter names with the element values of group 0, as set() takes them; per-band
    // parameters get one value per band.
    std::vector<std::pair<const char*, std::vector<f64>>> params;
    f64 gain;           // input scale
    f64 minChangeDb;    // output level against input level, dB: below a negative, above a positive bound
    f64 maxPeak;        // ceiling of the output after the first half second (0: none)
  };
  // The scales are chosen for the stage. Noise at scale 1 lies near -10.8 dB, above the
  // compressor's default threshold of -18. At 0.01 it lies near -51 dB, far below the gate's -24.
  // At 4 its peaks reach 2, well over the clipper's ceiling. An output gain of 0.5 is -6.02 dB,
  // which just passes the bound of -6, and an equaliser gain of 3.98 is about +12 dB per filter.
  const Case cases[] = {
      {"compressor", {{"modTrembalorn.comp-enable", {1, 1, 1}}, {"modTrembalorn.comp-ratio", {0.25, 0.25, 0.25}}}, 1.0, -1.0, 0.0},
      {"gate", {{"modTrembalorn.gate-enable", {1}}, {"modTrembalorn.gate-keysrc", {1}}}, 0.01, -6.0, 0.0},
      {"clipper", {{"modTrembalorn.clip-enable", {1}}}, 4.0, -0.5, 0.98 + 1e-9},
      {"equaliser", {{"modTrembalorn.eq-params.mode", {1, 1, 1, 1, 1}}, {"modTrembalorn.eq-params.gain", {3.98, 3.98, 3.98, 3.98, 3.98}}}, 0.1, 6.0, 0.0},
      {"output gain", {{"modTrembalorn.outgain", {0.5}}}, 1.0, -6.0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Copied by value into the signal, which the driver goes on using after this statement.
    const f64 scale = c.gain;
    ASSERT_TRUE(start(44100.0, [scale](u32 code, u64 t) { return scale * seededNoise(code, t); }));
    for (const auto& [name, values] : c.params)
      set(name, values);
    // 65536 samples, about 1.5 seconds, so that attack and release times have run their course.
    driver_->runBlocks(64, 1024);
    const std::vector<f64>& out = capture_->samples(0);
    // Measuring begins at sample 32768, about 0.74 seconds in, when the stage has settled.
    const std::size_t from = out.size() / 2;
    f64 in = 0.0, level = 0.0, peak = 0.0;
    // Input and output are taken over the same span although the output is delayed. For a steady
    // noise the level does not depend on the shift.
    for (std::size_t t = from; t < out.size(); ++t) {
      in += std::pow(scale * seededNoise(0, t), 2.0);
      level += out[t] * out[t];
      peak = std::max(peak, std::fabs(out[t]));
    }
    // A ratio of powers, hence the factor 10; the number of samples is the same on both sides and
    // cancels out.
    const f64 changeDb = 10.0 * std::log10(level / in);
    // The sign of the bound also gives its direction: -1 asks for a level more than 1 dB lower, 6
    // for one more than 6 dB higher.
    if (c.minChangeDb < 0.0) {
      EXPECT_LT(changeDb, c.minChangeDb);
    } else {
      EXPECT_GT(changeDb, c.minChangeDb);
    }
    // Applies to the clipper case alone; the others leave the ceiling at 0, which means that there
    // is none.
    if (c.maxPeak > 0.0) {
      EXPECT_LE(peak, c.maxPeak);
    }
    stop();
  }
}

// Soloing the lowest band leaves the other two bands silent but for the
// denormal noise that keeps their filters out of denormal numbers.
TEST_F(CDeclaredRunTest, SoloingTheFirstBandSilencesTheOthers) {
  ASSERT_TRUE(start(44100.0, seededNoise));
  set("modTrembalorn.bandsolo", {1.0, 0.0, 0.0});
  // Two blocks build the group and its bands, which captureBands() needs for its links.
  driver_->runBlocks(64, 2);
  const std::vector<graphtest::CTestCapture*> bands = captureBands();
  // Asserted because three bands are the default, and the loop takes index 0 as the soloed one.
  ASSERT_EQ(bands.size(), 3u);
  driver_->runBlocks(64, 32);
  for (std::size_t b = 0; b < bands.size(); ++b) {
    f64 peak = 0.0;
    for (const f64 x : bands[b]->samples(0))
      peak = std::max(peak, std::fabs(x));
    // The soloed band has to carry a signal, so that a graph that is silent altogether does not
    // pass.
    if (b == 0) {
      EXPECT_GT(peak, 0.01);
    } else {
      // The bound is not zero, because a tiny noise is added on purpose; 1e-9 is -180 dB.
      EXPECT_LT(peak, 1e-9) << b;
    }
  }
}

// Host channels swapped by the input router, coded to mid and side, decoded
// and swapped back by the output router: the input comes back, delayed.
TEST_F(CDeclaredRunTest, RoutingAndMidSideCodingGiveTheInputBack) {
  // Four steps have to cancel in pairs: the swap at the input with the one at the output, and the
  // coding with the decoding. Input 2 goes to channel 1 and back out to output 2, so each channel
  // is compared with its own noise. The first-order crossover is chosen because its bands add up
  // to the input itself and samples can be compared.
  ASSERT_TRUE(start(44100.0, seededNoise));
  set("io-params.in-routing", {2, 1, 0, 0, 0, 0, 0, 0});
  set("io-params.out-routing", {2, 1, 0, 0, 0, 0, 0, 0});
  set("io-params.ms-pairs", {1, 1, 0, 0, 0, 0, 0, 0});
  set("modTrembalorn.xo-type", {0.0});
  driver_->runBlocks(64, 32);
  // Without these two checks a graph that ignored the pair setting would also give the input back
  // and pass.
  EXPECT_NE(child("modMSEncoder"), nullptr);
  EXPECT_NE(child("modMSDecoder"), nullptr);
  const u32 delay = latency();
  // Routing and coding add no latency of their own to the reported value.
  EXPECT_EQ(delay, 723u);
  for (u32 ch = 0; ch < 2; ++ch) {
    const std::vector<f64>& out = capture_->samples(static_cast<i32>(ch));
    // Guards the loop below: with no samples past the delay, worst would stay 0 and the test would
    // pass without a comparison.
    ASSERT_GT(out.size(), delay);
    f64 worst = 0.0;
    for (std::size_t t = delay; t < out.size(); ++t)
      worst = std::max(worst, std::fabs(out[t] - seededNoise(ch, t - delay)));
    // The bound is looser than in the impulse test, because the signal has gone through the
    // crossover filters and is added up from three bands.
    EXPECT_LT(worst, 1e-6) << ch;
  }
}

} // namespace
} // namespace kel
