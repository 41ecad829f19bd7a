// The equaliser's response graph in the product's editor, through the built
// bundle in a host's window: flat while every band is off, and a band that an
// edit switches to a peak rises above the 0 dB line at its place.

#include "CAttachedEditor.h"
#include "CBundleTestSupport.h"
#include "CPrivateSettingsFolder.h"
#include "CHostEditorCheck.h"
#include "CHostEditorWindow.h"
#include "CHostPlugFrame.h"

#include "Audio/VST/IEditorTestAccess.h"

#include "pluginterfaces/gui/iplugview.h"

#include <gtest/gtest.h>

// After GoogleTest: the lock header uses its macros.
#include "Support/CX11ClipboardTestLock.h"
#include "Support/CShotFile.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

namespace kel {
namespace {

using namespace Steinberg;

// Drawing runs on the render jobs' worker threads; the settings (and so the
// colours) are the built-in ones.
class CTrembalornBundleGraphThreads : public CBundleEditorTest {};

constexpr const char* kResponse = "ui.main-window.content.graph-area.filter-response";
constexpr i32 kBandNumberLeft[] = {146, 285, 425, 564, 704};

TEST_F(CTrembalornBundleGraphThreads, ABandSwitchedToAPeakRisesInTheGraph) {
  if (!openEditor(48000.0, kWithoutXdotool))
    return;
  CAttachedEditor& editor = *editor_;
  CHostPlugFrame& frame = editor.frame;
  IEditorTestAccess* access = editor.testAccess();
  ASSERT_NE(access, nullptr);

  i32 width = 0;
  i32 height = 0;
  const auto shot = [&](const char* name) { return editor.shot(name, width, height); };
  const std::vector<u32> flat = shot("bundle-graph-flat");

  // Band 1 (62.5 Hz, two octaves) becomes a peak of the most gain.
  const double peaking[] = {1.0 / 15.0}; // "Off;Peaking;...", plain 0 to 15
  const double most[] = {1.0};
  ASSERT_EQ(access->editUIParam((std::string(kResponse) + ".filter-type-param").c_str(), peaking, 1), kResultOk);
  ASSERT_EQ(access->editUIParam((std::string(kResponse) + ".gain-param").c_str(), most, 1), kResultOk);
  frame.runFor(400);
  f64 mode = -1.0;
  EXPECT_EQ(access->readUIParam((std::string(kResponse) + ".filter-type-param").c_str(), &mode), kResultOk);
  EXPECT_EQ(mode, 1.0);
  const std::vector<u32> peak = shot("bundle-graph-peak");
  ASSERT_EQ(flat.size(), peak.size());

  // In the graph's area (y 37 to 207, 0 dB at 123) the rise lies at the left
  // (low frequencies) and above the 0 dB line; the rest of the curve stays
  // within a few rows of it.
  // The markers of the other bands (20 pixels wide, centred on their
  // points) ride up the peak's flank with the summed curve: they are not
  // the curve's rise.
  const auto isOtherMarker = [](i32 x) {
    return std::any_of(std::begin(kBandNumberLeft) + 1, std::end(kBandNumberLeft),
                       [x](i32 point) { return x >= point - 11 && x < point + 11; });
  };
  i32 left = width, right = -1, top = height;
  for (i32 y = 37; y < 123 - 3; ++y)
    for (i32 x = 8; x < 750 && x < width; ++x)
      if (!isOtherMarker(x) && flat[static_cast<size_t>(y * width + x)] != peak[static_cast<size_t>(y * width + x)]) {
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
      }
  ASSERT_GE(right, 0) << "the peak changed nothing above the 0 dB line";
  EXPECT_LT(right, 758 / 2);
  EXPECT_LT(top, 123 - 30) << "a rise of at least 30 pixels";
  // The bands' numbers (the control surface's labels, top-left corner on
  // each band's point: 62.5, 250, 1000, 4000 and 16000 Hz on the 0 dB line)
  // ride on the summed curve, so those near the peak climb with it.
  const auto isBandNumber = [](i32 x, i32 y) {
    return y < 136 && std::any_of(std::begin(kBandNumberLeft), std::end(kBandNumberLeft),
                                  [x](i32 labelLeft) { return x >= labelLeft - 11 && x < labelLeft + 11; });
  };
  for (i32 y = 123 + 4; y < 207; ++y)
    for (i32 x = 8; x < 750 && x < width; ++x)
      if (!isBandNumber(x, y)) {
        ASSERT_EQ(flat[static_cast<size_t>(y * width + x)], peak[static_cast<size_t>(y * width + x)])
            << x << "," << y << ": nothing changes below the 0 dB line";
      }

}

} // namespace
} // namespace kel
