// The equaliser plot's scales and readouts and the knobs' value labels as a
// person sees them: the built bundle in a host's window on the test
// command's X server. The rulers' labels stand on the grid lines the plot
// draws for them at every scale, the meters' dB scales keep their labels
// apart, the readout line shows what a dragged band
// is set to, and a hovered knob shows its values around it as the settings
// window's switch says.

#include "CAttachedEditor.h"
#include "CPrivateSettingsFolder.h"
#include "CShownWindows.h"

#include "Core/System/CAppData.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace kel {
namespace {
// Its own names: the bundle tests build in unity chunks.
namespace plotscales {

using namespace Steinberg;

constexpr const char* kPlotArea = "ui.main-window.content.graph-area";
// The crossover strip's band-count knob, the first knob of the window.
constexpr const char* kBandsKnob = "ui.main-window.content.crossover-strip.bands.knob";
// The settings button of the title strip and the knob-label switch of the
// settings window, in layout units at scale 1.
constexpr i32 kSettingsButtonX = 129;
constexpr i32 kSettingsButtonY = 19;
constexpr i32 kKnobLabelSwitchX = 25;
constexpr i32 kKnobLabelSwitchY = 293;

struct SBox {
  i32 x = 0, y = 0, w = 0, h = 0;
  f64 centreX() const { return x + w / 2.0; }
  f64 centreY() const { return y + h / 2.0; }
};

// One line of describeView: its kind ("view", "child", "caption"), the
// text it shows and its box in window pixels.
struct SShownItem {
  std::string kind;
  std::string text;
  SBox box;
  bool visible = true;
  f64 opacity = 1.0;
};

std::vector<std::string> splitAt(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream stream(text);
  for (std::string part; std::getline(stream, part, separator);)
    parts.push_back(part);
  return parts;
}

SBox boxOf(const std::string& text) {
  SBox box;
  std::sscanf(text.c_str(), "%d %d %d %d", &box.x, &box.y, &box.w, &box.h);
  return box;
}

// What the view at path shows; empty when there is no such view.
std::vector<SShownItem> describe(IEditorTestAccess* access, const std::string& path) {
  std::vector<char> text(1 << 16);
  if (access->describeView(path.c_str(), text.data(), static_cast<int32>(text.size())) != kResultOk)
    return {};
  std::vector<SShownItem> items;
  for (const std::string& line : splitAt(text.data(), '\n')) {
    const std::vector<std::string> f = splitAt(line, '\t');
    if (f.size() >= 3 && f[0] == "caption")
      items.push_back({f[0], f[1], boxOf(f[2]), true});
    else if (f.size() >= 5)
      items.push_back({f[0], f.size() > 5 ? f[5] : std::string(), boxOf(f[2]), f[3] == "1", std::atof(f[4].c_str())});
  }
  return items;
}

SBox areaOf(IEditorTestAccess* access, const std::string& path) {
  const std::vector<SShownItem> items = describe(access, path);
  EXPECT_FALSE(items.empty()) << path;
  return items.empty() ? SBox{} : items.front().box;
}

std::string titleOf(IEditorTestAccess* access, const std::string& path) {
  const std::vector<SShownItem> items = describe(access, path);
  return items.empty() ? std::string() : items.front().text;
}

// The labels a ruler draws, by text.
std::map<std::string, SBox> labelsOf(IEditorTestAccess* access, const std::string& ruler) {
  std::map<std::string, SBox> labels;
  for (const SShownItem& item : describe(access, ruler + ".label-area"))
    if (item.kind == "caption" && !item.text.empty())
      labels[item.text] = item.box;
  return labels;
}

i32 luminance(u32 pixel) {
  return static_cast<i32>((((pixel >> 16) & 0xFF) * 299 + ((pixel >> 8) & 0xFF) * 587 + (pixel & 0xFF) * 114) / 1000);
}

// A window's pixels, rows top down.
struct SPixels {
  std::vector<u32> data;
  i32 width = 0;
  i32 height = 0;
  i32 at(i32 x, i32 y) const {
    if (x < 0 || y < 0 || x >= width || y >= height)
      return 0;
    return luminance(data[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)]);
  }
};

// Where a one-pixel grid line runs through the plot: the columns (or rows)
// that stand out from the even ground two pixels either side along most of
// the plot's height (or width).
std::vector<i32> gridLines(const SPixels& shown, const SBox& plot, bool vertical) {
  std::vector<i32> lines;
  const i32 along = vertical ? plot.w : plot.h;
  const i32 across = vertical ? plot.h : plot.w;
  for (i32 i = 2; i < along - 2; ++i) {
    i32 standing = 0;
    for (i32 j = 1; j < across - 1; ++j) {
      const auto p = [&](i32 d) {
        return vertical ? shown.at(plot.x + i + d, plot.y + j) : shown.at(plot.x + j, plot.y + i + d);
      };
      // Three pixels either side too: a line under the wider curve of a
      // larger scale stands out only from there.
      const auto stands = [&](i32 d) {
        return std::abs(p(0) - p(-d)) > 3 && std::abs(p(0) - p(d)) > 3 && std::abs(p(-d) - p(d)) <= 3;
      };
      if (stands(2) || stands(3))
        ++standing;
    }
    if (standing > across / 2)
      lines.push_back((vertical ? plot.x : plot.y) + i);
  }
  return lines;
}

// The distance from c to the nearest of lines.
f64 distanceToNearest(const std::vector<i32>& lines, f64 c) {
  f64 best = 1e9;
  for (i32 line : lines)
    best = std::min(best, std::fabs(line - c));
  return best;
}

// The middle of a label's ink along the axis: the extent of the pixels in
// its box that differ from the box's most common shade.
f64 inkCentre(const SPixels& shown, const SBox& box, bool alongX) {
  std::map<i32, i32> shades;
  for (i32 y = box.y; y < box.y + box.h; ++y)
    for (i32 x = box.x; x < box.x + box.w; ++x)
      ++shades[shown.at(x, y)];
  i32 ground = 0;
  i32 most = -1;
  for (const auto& [shade, count] : shades)
    if (count > most) {
      most = count;
      ground = shade;
    }
  i32 first = 1 << 30;
  i32 last = -1;
  for (i32 y = box.y; y < box.y + box.h; ++y)
    for (i32 x = box.x; x < box.x + box.w; ++x)
      if (std::abs(shown.at(x, y) - ground) > 40) {
        first = std::min(first, alongX ? x : y);
        last = std::max(last, alongX ? x : y);
      }
  return last < 0 ? -1e9 : (first + last) / 2.0;
}

// The number a readout shows: "1.25k" is 1250; the digits after the point
// tell how finely it was written.
bool parseShown(const std::string& text, f64& value, f64& step) {
  const size_t at = text.find_first_of("+-0123456789.");
  if (at == std::string::npos)
    return false;
  char* end = nullptr;
  value = std::strtod(text.c_str() + at, &end);
  if (end == text.c_str() + at)
    return false;
  const std::string number(text, at, static_cast<size_t>(end - (text.c_str() + at)));
  const size_t point = number.find('.');
  step = point == std::string::npos ? 1.0 : std::pow(10.0, -static_cast<f64>(number.size() - point - 1));
  while (*end == ' ')
    ++end;
  if (*end == 'k') {
    value *= 1000.0;
    step *= 1000.0;
  }
  return true;
}

// A point of the plot as listPoints gives it.
struct SPoint {
  std::string layer;
  i32 point = 0;
  i32 xHost = -1;
  i32 yHost = -1;
  i32 x = 0;
  i32 y = 0;
};

std::vector<SPoint> pointsOf(IEditorTestAccess* access) {
  std::vector<char> text(1 << 16);
  EXPECT_EQ(access->listPoints("ui.main-window", text.data(), static_cast<int32>(text.size())), kResultOk);
  std::vector<SPoint> points;
  for (const std::string& line : splitAt(text.data(), '\n')) {
    const std::vector<std::string> f = splitAt(line, '\t');
    if (f.size() < 9)
      continue;
    SPoint p;
    p.layer = f[1];
    p.point = std::atoi(f[2].c_str());
    p.xHost = std::atoi(f[5].c_str());
    p.yHost = std::atoi(f[7].c_str());
    std::sscanf(f[8].c_str(), "%d %d", &p.x, &p.y);
    points.push_back(p);
  }
  return points;
}

//==== the scales at each user-interface scale, without and with sound

class CTrembalornBundlePlotScalesScaleThreads : public CBundleEditorTest,
                                                public ::testing::WithParamInterface<const char*> {
protected:
  void SetUp() override {
    CAppDataLocal store{CString(kAppDataMakerName), CString(kAppDataGroupName), CString(kAppDataProductName)};
    CAppData::writeString(store, CString("ui-scale"), CString(GetParam()), nullptr);
    CBundleEditorTest::SetUp();
  }
};

// Each label of the frequency, gain and power rulers stands on a line of the
// plot's grids (found from the window's pixels) within a pixel, its ink
// centred there too, and the labels of known frequencies and gains stand
// where the plot's scale puts those values. The same holds with a sine
// playing, whose spectrum then shows.
TEST_P(CTrembalornBundlePlotScalesScaleThreads, RulerLabelsStandOnTheGridLines) {
  if (!openEditor(liveSetup(), kWithoutXdotool))
    return;
  CAttachedEditor& editor = *editor_;
  IEditorTestAccess* access = editor.testAccess();
  ASSERT_NE(access, nullptr);
  const std::string area(kPlotArea);
  const std::string scale(GetParam());
  i64 position = 0;

  for (const bool sounding : {false, true}) {
    SCOPED_TRACE(sounding ? "with a sine" : "silent");
    if (sounding)
      ASSERT_NO_FATAL_FAILURE(play(*plugin_, editor, 0.25, 1500, position));
    else
      editor.frame.runFor(300);
    const SBox plot = areaOf(access, area + ".control-surface");
    ASSERT_GT(plot.w, 100);
    ASSERT_GT(plot.h, 50);
    SPixels shown;
    shown.data = editor.shot(("plot-scales-" + scale + (sounding ? "-sine" : "-silent")).c_str(), shown.width,
                             shown.height);
    ASSERT_FALSE(shown.data.empty());
    const std::vector<i32> columns = gridLines(shown, plot, true);
    const std::vector<i32> rows = gridLines(shown, plot, false);
    ASSERT_GE(columns.size(), 3u) << "no vertical grid lines found";
    ASSERT_GE(rows.size(), 3u) << "no horizontal grid lines found";

    // Known values: where the plot's scales put them (20 Hz .. 20 kHz on a
    // log scale across, +24 .. -24 dB down).
    const auto columnOf = [&](f64 hz) { return plot.x + std::log(hz / 20.0) / std::log(1000.0) * (plot.w - 1); };
    const auto rowOf = [&](f64 db) { return plot.y + (24.0 - db) / 48.0 * (plot.h - 1); };
    const std::map<std::string, SBox> freqs = labelsOf(access, area + ".freq-ruler");
    for (const auto& [text, hz] : {std::pair{"100", 100.0}, std::pair{"1k", 1000.0}, std::pair{"10k", 10000.0}}) {
      SCOPED_TRACE(text);
      const auto found = freqs.find(text);
      ASSERT_NE(found, freqs.end()) << "no label " << text;
      EXPECT_LE(std::fabs(found->second.centreX() - columnOf(hz)), 1.0);
    }
    const std::map<std::string, SBox> gains = labelsOf(access, area + ".gain-ruler");
    for (const auto& [text, db] : {std::pair{"12", 12.0}, std::pair{"0", 0.0}, std::pair{"-12", -12.0}}) {
      SCOPED_TRACE(text);
      const auto found = gains.find(text);
      ASSERT_NE(found, gains.end()) << "no label " << text;
      EXPECT_LE(std::fabs(found->second.centreY() - rowOf(db)), 1.0);
    }

    // Every label inside the plot's extent stands on a grid line; the end
    // labels stand on the plot's edges, where no line is drawn.
    const auto check = [&](const std::map<std::string, SBox>& labels, bool alongX, const std::vector<i32>& lines) {
      i32 checked = 0;
      for (const auto& [text, box] : labels) {
        const f64 c = alongX ? box.centreX() : box.centreY();
        const f64 from = alongX ? plot.x : plot.y;
        const f64 to = from + (alongX ? plot.w : plot.h) - 1;
        if (c < from + 2 || c > to - 2)
          continue;
        SCOPED_TRACE("label " + text);
        EXPECT_LE(distanceToNearest(lines, c), 1.0);
        EXPECT_LE(distanceToNearest(lines, inkCentre(shown, box, alongX)), 1.5);
        ++checked;
      }
      return checked;
    };
    EXPECT_GE(check(freqs, true, columns), 3);
    EXPECT_GE(check(gains, false, rows), 3);
    EXPECT_GE(check(labelsOf(access, area + ".power-ruler"), false, rows), 3);
  }
}

// The dB scales beside the main window's meters, side by side in their
// frames: the bands' level and gain-reduction meters and the input and
// output meters. No two of their labels overlap, within a ruler or across
// rulers, and each still names its range's ends and 0 dB.
TEST_P(CTrembalornBundlePlotScalesScaleThreads, MeterRulerLabelsKeepApart) {
  if (!openEditor(liveSetup(), kWithoutXdotool))
    return;
  CAttachedEditor& editor = *editor_;
  IEditorTestAccess* access = editor.testAccess();
  ASSERT_NE(access, nullptr);
  editor.frame.runFor(300);
  editor.shot(("meter-rulers-" + std::string(GetParam())).c_str());
  struct SRuler {
    std::string path;
    std::vector<std::string> names; // texts it must show
  };
  std::vector<SRuler> rulers;
  const std::string sections = "ui.main-window.content.sections.";
  const std::vector<std::string> level = {"+6", "0", "-60"};
  for (const char* band : {"band-1", "band-2", "band-3"}) {
    rulers.push_back({sections + band + ".meter-area.level.scale-meter.scale", level});
    rulers.push_back({sections + band + ".meter-area.reduction.scale-meter.scale", {"0", "-24"}});
  }
  for (const char* meter : {"input", "output"})
    rulers.push_back({sections + "gate-output.io-meter-area." + meter + ".scale-meter.scale", level});
  struct SLabel {
    std::string ruler, text;
    SBox box;
  };
  std::vector<SLabel> labels;
  for (const SRuler& r : rulers) {
    SCOPED_TRACE(r.path);
    const std::map<std::string, SBox> shown = labelsOf(access, r.path);
    for (const std::string& name : r.names)
      EXPECT_NE(shown.find(name), shown.end()) << "no label " << name;
    for (const auto& [text, box] : shown) {
      EXPECT_GT(box.w, 0);
      EXPECT_GT(box.h, 0);
      labels.push_back({r.path, text, box});
    }
  }
  ASSERT_GT(labels.size(), rulers.size() * 3);
  for (size_t i = 0; i < labels.size(); ++i)
    for (size_t k = i + 1; k < labels.size(); ++k) {
      const SBox& a = labels[i].box;
      const SBox& b = labels[k].box;
      const bool overlap = a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
      EXPECT_FALSE(overlap) << "\"" << labels[i].text << "\" of " << labels[i].ruler << " (" << a.x << " " << a.y
                            << " " << a.w << " " << a.h << ") overlaps \"" << labels[k].text << "\" of "
                            << labels[k].ruler << " (" << b.x << " " << b.y << " " << b.w << " " << b.h << ")";
    }
}

INSTANTIATE_TEST_SUITE_P(Scales, CTrembalornBundlePlotScalesScaleThreads, ::testing::Values("1.0", "1.5", "2.0"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                           const std::string s(param.param);
                           return s == "1.0" ? std::string("One") : s == "1.5" ? std::string("OneAndAHalf")
                                                                               : std::string("Two");
                         });

//==== the readout line and the knob labels, on one editor

class CTrembalornBundlePlotScalesThreads : public CBundleEditorTest {};

// While a band is dragged, the readout line shows its frequency and gain as
// the host has them, and its bandwidth.
TEST_F(CTrembalornBundlePlotScalesThreads, TheReadoutShowsADraggedBandAsTheHostHasIt) {
  if (!openSharedEditor(liveSetup(), kWithXdotool))
    return;
  CAttachedEditor& editor = *editor_;
  // Blocks run while the test waits, as a playing host's would: the
  // response curve the band rides on follows the audio side.
  i64 position = 0;
  const auto waitUntil = [&](const std::function<bool()>& done) {
    for (i32 block = 0; block < 2000; ++block) {
      if (done())
        return true;
      playBlock(*plugin_, editor, 0.0, position);
    }
    return done();
  };
  IEditorTestAccess* access = editor.testAccess();
  ASSERT_NE(access, nullptr);
  const std::string panel = std::string(kPlotArea) + ".readouts.panel";
  // Band 1: the surface's layer holds its values as the editor sets them,
  // the response reads them back through the audio side.
  const std::string layer = std::string(kPlotArea) + ".control-surface.group-main";
  const std::string response = std::string(kPlotArea) + ".filter-response";
  const auto readPlain = [&](const std::string& path) {
    f64 value = 0.0;
    EXPECT_EQ(access->readUIParam(path.c_str(), &value), kResultOk) << path;
    return value;
  };
  SPoint band;
  bool found = false;
  for (const SPoint& p : pointsOf(access))
    if (p.layer == "group-main" && p.point == 0) {
      band = p;
      found = true;
    }
  ASSERT_TRUE(found) << "band 1 is not shown";
  const f64 startFreq = readPlain(layer + ".ui-param-x");

  const std::string in = "--window " + editor.parent() + " ";
  ASSERT_EQ(editor.xdotool("mousemove " + in + std::to_string(band.x) + " " + std::to_string(band.y), 200), 0);
  ASSERT_EQ(editor.xdotool("mousedown 1"), 0);
  for (i32 step = 1; step <= 6; ++step)
    ASSERT_EQ(editor.xdotool("mousemove " + in + std::to_string(band.x + 8 * step) + " " +
                             std::to_string(band.y - 4 * step)),
              0);
  // The readout follows the band as it is dragged.
  f64 dragged = 0.0;
  EXPECT_TRUE(waitUntil([&] {
    f64 step = 0.0;
    return parseShown(titleOf(access, panel + ".freq"), dragged, step) && dragged > startFreq * 1.2;
  })) << "the readout shows " << titleOf(access, panel + ".freq") << " for a band dragged up from " << startFreq
      << " Hz";
  const auto agree = [&](const std::string& readout, const std::function<f64()>& actual) {
    f64 shown = 0.0;
    f64 step = 0.0;
    return parseShown(titleOf(access, panel + "." + readout), shown, step) &&
           std::fabs(shown - actual()) <= step / 2.0 + 1e-6 * std::fabs(shown);
  };
  const auto freqOf = [&](const std::string& path) { return [&, path] { return readPlain(path); }; };
  const auto gainOf = [&](const std::string& path) {
    return [&, path] { return 20.0 * std::log10(readPlain(path)); };
  };
  const std::vector<SShownItem> shownPanel = describe(access, panel);
  ASSERT_FALSE(shownPanel.empty());
  EXPECT_TRUE(shownPanel.front().visible) << "the readout line is hidden during the drag";
  EXPECT_FALSE(titleOf(access, panel + ".bw").empty()) << "no bandwidth shown";
  // The gain line follows the band up (about 7 dB for 24 pixels), not the
  // 0 dB of the flat curve under a band that is off.
  f64 raised = 0.0;
  EXPECT_TRUE(waitUntil([&] {
    f64 step = 0.0;
    return parseShown(titleOf(access, panel + ".gain"), raised, step) && raised > 3.0;
  })) << "during the drag the readout shows " << titleOf(access, panel + ".gain") << " dB";
  editor.shot("plot-scales-readout-drag");

  // Let go, the band's values reach the audio side (which the host saves),
  // and the readout, the pointer still on the band, shows them.
  ASSERT_EQ(editor.xdotool("mouseup 1", 300), 0);
  EXPECT_TRUE(waitUntil([&] { return gainOf(response + ".gain-param")() > 3.0; }))
      << "the drag did not raise the band";
  EXPECT_TRUE(waitUntil([&] { return agree("freq", freqOf(response + ".freq-param")); }))
      << "the readout shows " << titleOf(access, panel + ".freq") << ", the audio side has "
      << readPlain(response + ".freq-param") << " Hz";
  // The gain line shows the band's gain as the audio side has it, in dB,
  // not the curve's level under the band (a band's own response there need
  // not reach its gain).
  EXPECT_TRUE(waitUntil([&] { return agree("gain", gainOf(response + ".gain-param")); }))
      << "the readout shows " << titleOf(access, panel + ".gain") << ", the audio side has "
      << gainOf(response + ".gain-param")() << " dB";
  // The band's point is drawn where its frequency and gain put it on the
  // plot's scales (20 Hz .. 20 kHz on a log scale across, +24 .. -24 dB down).
  const SBox plot = areaOf(access, std::string(kPlotArea) + ".control-surface");
  const f64 gainDb = gainOf(response + ".gain-param")();
  const f64 freqHz = readPlain(response + ".freq-param");
  const f64 rowOfGain = plot.y + (24.0 - gainDb) / 48.0 * plot.h;
  const f64 columnOfFreq = plot.x + std::log(freqHz / 20.0) / std::log(1000.0) * (plot.w - 1);
  SPoint drawn;
  EXPECT_TRUE(waitUntil([&] {
    for (const SPoint& p : pointsOf(access))
      if (p.layer == "group-main" && p.point == 0)
        drawn = p;
    return std::fabs(drawn.y - rowOfGain) <= 1.5 && std::fabs(drawn.x - columnOfFreq) <= 1.5;
  })) << "band 1 is drawn at " << drawn.x << ", " << drawn.y << " for " << freqHz << " Hz, " << gainDb
      << " dB (expected " << columnOfFreq << ", " << rowOfGain << ")";
  editor.shot("plot-scales-readout-released");
}

// A hovered knob shows its values on its arc while the settings window's
// switch is on, and none once it is switched off.
TEST_F(CTrembalornBundlePlotScalesThreads, KnobLabelsShowAsTheSettingSays) {
  // The readout test's set-up, so that both take over one editor.
  if (!openSharedEditor(liveSetup(), kWithXdotool))
    return;
  CAttachedEditor& editor = *editor_;
  IEditorTestAccess* access = editor.testAccess();
  ASSERT_NE(access, nullptr);
  auto* display = static_cast<Display*>(editor.window.display());
  const u64 host = editor.window.parentId();
  const SBox knob = areaOf(access, kBandsKnob);
  ASSERT_GT(knob.w, 0);
  const std::string labels = std::string(kBandsKnob) + ".knob-labels";
  const auto shot = [&](const char* name) {
    SPixels shown;
    shown.data = editor.shot(name, shown.width, shown.height);
    return shown;
  };
  const auto away = [&] { editor.xdotool("mousemove 2550 1590", 200); };
  const auto hover = [&] { editor.xdotool(at(host, knob.x + knob.w / 2, knob.y + knob.h / 2), 200); };
  // The switch flipped in the settings window, which then closes again.
  const auto flipSetting = [&] {
    const std::vector<u64> windows = mappedTopLevels(display);
    editor.xdotool(at(host, kSettingsButtonX, kSettingsButtonY) + " click 1", 400);
    u64 settings = 0;
    editor.waitUntil([&] {
      const std::vector<u64> found = newWindows(display, windows);
      settings = found.size() == 1 ? found.front() : 0;
      return settings != 0;
    });
    ASSERT_NE(settings, 0u) << "the settings window did not open";
    editor.xdotool(at(settings, kKnobLabelSwitchX, kKnobLabelSwitchY) + " click 1", 400);
    editor.xdotool(at(host, kSettingsButtonX, kSettingsButtonY) + " click 1", 400);
    ASSERT_TRUE(editor.waitUntil([&] { return newWindows(display, windows).empty(); }))
        << "the settings window did not close";
  };
  const f64 s = static_cast<f64>(knob.w) / 46.0;

  // On (as the product comes): the knob's seven values around it, from the
  // lower left over the top to the lower right, each drawn.
  away();
  const SPixels before = shot("plot-scales-knob-away");
  hover();
  std::vector<SShownItem> shown;
  ASSERT_TRUE(editor.waitUntil([&] {
    shown.clear();
    for (const SShownItem& item : describe(access, labels))
      if (item.kind == "child" && !item.text.empty())
        shown.push_back(item);
    return shown.size() == 7;
  })) << "no labels around the hovered knob";
  // The labels fade in; a thin label ("1") half faded differs too little
  // from the ground to count as drawn.
  EXPECT_TRUE(editor.waitUntil([&] {
    const std::vector<SShownItem> items = describe(access, labels);
    return !items.empty() && items.front().opacity >= 0.999;
  })) << "the labels did not fade in";
  // Pixels that differ from the knob without labels, inside a label's box.
  const auto changedIn = [&](const SPixels& labelled, const SShownItem& item) {
    i32 changed = 0;
    for (i32 y = item.box.y; y < item.box.y + item.box.h; ++y)
      for (i32 x = item.box.x; x < item.box.x + item.box.w; ++x)
        changed += std::abs(labelled.at(x, y) - before.at(x, y)) > 40 ? 1 : 0;
    return changed;
  };
  // The tree holds the labels before a loaded machine has put them on the
  // screen: the picture is taken again until every label shows.
  SPixels labelled;
  editor.waitUntil([&] {
    labelled = shot("plot-scales-knob-labels");
    return std::all_of(shown.begin(), shown.end(), [&](const SShownItem& item) { return changedIn(labelled, item) > 3; });
  });
  const f64 cx = knob.x + knob.w * 0.5;
  const f64 cy = knob.y + knob.h * 0.5;
  for (size_t i = 0; i < shown.size(); ++i) {
    SCOPED_TRACE("label " + std::to_string(i) + " " + shown[i].text);
    const f64 theta = (0.7 * static_cast<f64>(i) / 6.0 + 0.15) * 3.14159265358979 * 2.0 - 3.14159265358979 / 2.0;
    EXPECT_NEAR(shown[i].box.centreX(), cx - 27.0 * s * std::cos(theta), 1.5);
    EXPECT_NEAR(shown[i].box.centreY(), cy - 27.0 * s * std::sin(theta), 1.5);
    EXPECT_GT(changedIn(labelled, shown[i]), 3) << "the label is not drawn";
  }
  const SBox top = shown[3].box;
  away();
  EXPECT_TRUE(editor.waitUntil([&] { return describe(access, labels).empty(); })) << "the labels stayed";

  // Off: hovered, the knob lights up but shows no labels.
  ASSERT_NO_FATAL_FAILURE(flipSetting());
  away();
  const SPixels offAway = shot("plot-scales-knob-off-away");
  // Once the knob has taken the pointer in, labels would be there.
  hover();
  EXPECT_TRUE(editor.waitUntil([&] {
    std::vector<char> text(1 << 12);
    return access->describeView(kBandsKnob, text.data(), static_cast<int32>(text.size())) == kResultOk &&
           std::string(text.data()).find("\thovered\n") != std::string::npos;
  })) << "the knob did not take the pointer in";
  editor.frame.runFor(200);
  EXPECT_TRUE(describe(access, labels).empty()) << "labels although the setting is off";
  const SPixels unlabelled = shot("plot-scales-knob-off");
  i32 changed = 0;
  for (i32 y = top.y; y < top.y + top.h; ++y)
    for (i32 x = top.x; x < top.x + top.w; ++x)
      changed += std::abs(unlabelled.at(x, y) - offAway.at(x, y)) > 40 ? 1 : 0;
  EXPECT_EQ(changed, 0) << "something is drawn where the top label was";

  // On again: the labels come back.
  away();
  ASSERT_NO_FATAL_FAILURE(flipSetting());
  hover();
  EXPECT_TRUE(editor.waitUntil([&] { return !describe(access, labels).empty(); }))
      << "the labels did not come back with the setting";
  away();
}

} // namespace plotscales
} // namespace
} // namespace kel
