// The per-band controls of the product's editor, through the built bundle in
// a host's window: each band's knob edits its own band's element, and the
// readout under the knob shows what the knob did.

#include "CAttachedEditor.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace kel {
namespace {

using namespace Steinberg;
using bundletest::CRecordingComponentHandler;
using EKind = CRecordingComponentHandler::EKind;

// Drawing runs on the render jobs' worker threads.
class CTrembalornBundleEditorBandsThreads : public CBundleEditorTest {};

// A knob of the main window: the view that holds it and its readout, where
// it sits (layout units at scale 1.0) and the host parameter it shows.
struct SKnobCase {
  std::string view;
  i32 x, y;
  u32 hostId;
};

// The band panels are 202 units apart; in each, the compressor's knobs lie
// on one row and the saturation's mode, drive and the band's gain on the
// next (a gap where a fourth knob would be). The host's parameters of a
// band follow those of the band before at a distance of nine.
std::vector<SKnobCase> bandKnobs() {
  const struct {
    const char* view;
    i32 column, row;
    u32 band1Id;
  } kKnobs[] = {{"comp-knobs.comp-threshold", 0, 0, 12}, {"comp-knobs.comp-ratio", 1, 0, 13},
                {"comp-knobs.comp-attack", 2, 0, 14},    {"comp-knobs.comp-release", 3, 0, 15},
                {"sat-knobs.sat-mode", 0, 1, 17},        {"sat-knobs.sat-drive", 1, 1, 18},
                {"sat-knobs.bandgain", 3, 1, 19}};
  std::vector<SKnobCase> out;
  for (i32 band = 0; band < 3; ++band)
    for (const auto& k : kKnobs)
      out.push_back({"ui.main-window.content.sections.band-" + std::to_string(band + 1) + "." + k.view,
                     35 + 202 * band + 46 * k.column, 360 + 90 * k.row, k.band1Id + 9 * static_cast<u32>(band)});
  return out;
}

// The pixels of the readout under the knob centred at (x, y): the knob is
// 40 units high, the label under it 14, the readout 12, all 46 wide.
std::vector<u32> readoutPixels(const std::vector<u32>& shown, i32 x, i32 y) {
  std::vector<u32> out;
  for (i32 row = y + 34; row < y + 46; ++row)
    for (i32 column = x - 23; column < x + 23; ++column)
      out.push_back(shown[static_cast<size_t>(row * 758 + column)]);
  return out;
}

// A wheel step over each band's knobs reaches the host as one edit gesture of
// that band's parameter, and of no other; the readout under the knob shows
// the change, and the readouts of the same control in the other bands stay.
TEST_F(CTrembalornBundleEditorBandsThreads, AWheelStepOnABandsKnobEditsThatBand) {
  if (!openEditor(48000.0, kWithXdotool))
    return;
  CVST3HostPlugin& plugin = *plugin_;
  CAttachedEditor& editor = *editor_;
  const std::string window = "--window " + editor.parent() + " ";
  for (const SKnobCase& k : bandKnobs()) {
    SCOPED_TRACE(k.view);
    ASSERT_EQ(editor.xdotool("mousemove " + window + std::to_string(k.x) + " " + std::to_string(k.y), 200), 0);
    const std::vector<u32> before = editor.shot("editor-band-knob-before");
    ASSERT_EQ(before.size(), 758u * 663u);
    const f64 value = plugin.getParameter(k.hostId);
    editor.handler.clear();
    // Down from the top of the range, up from anywhere else.
    ASSERT_EQ(editor.xdotool(value > 0.99 ? "click 5" : "click 4"), 0);
    // A loaded machine shows the step on a later turn: up to twenty seconds.
    std::vector<u32> after;
    for (int step = 0; step < 200; ++step) {
      editor.frame.runFor(100);
      after = editor.shot("editor-band-knob-after");
      if (editor.handler.count(EKind::kEndEdit) > 0 && after.size() == before.size() &&
          readoutPixels(after, k.x, k.y) != readoutPixels(before, k.x, k.y))
        break;
    }
    const auto calls = editor.handler.calls();
    EXPECT_GE(calls.size(), 3u) << "the host heard no edit";
    if (calls.size() < 3u)
      continue;
    EXPECT_EQ(calls.front().kind, EKind::kBeginEdit);
    EXPECT_EQ(calls.back().kind, EKind::kEndEdit);
    EXPECT_EQ(editor.handler.count(EKind::kBeginEdit), 1);
    EXPECT_EQ(editor.handler.count(EKind::kEndEdit), 1);
    for (const auto& call : calls)
      EXPECT_EQ(call.id, k.hostId) << "an edit of host parameter " << call.id;
    EXPECT_EQ(editor.handler.countOffThread(std::this_thread::get_id()), 0);
    EXPECT_NE(plugin.getParameter(k.hostId), value);
    EXPECT_DOUBLE_EQ(calls[calls.size() - 2].value, plugin.getParameter(k.hostId));

    ASSERT_EQ(after.size(), before.size());
    EXPECT_TRUE(readoutPixels(after, k.x, k.y) != readoutPixels(before, k.x, k.y)) << "the readout did not follow";
    for (i32 band = 0; band < 3; ++band) {
      const i32 x = 35 + 202 * band + (k.x - 35) % 202;
      if (x != k.x) {
        EXPECT_TRUE(readoutPixels(after, x, k.y) == readoutPixels(before, x, k.y)) << "band " << band + 1 << "'s readout";
      }
    }
  }
  editor.shot("editor-band-knobs");
}

} // namespace
} // namespace kel
