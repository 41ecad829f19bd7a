#pragma once
// CAudioInterfaceDataProvider: what the audio side of the editor link asks of
// the plug-in instance: its channel counts and sample rate, the user's edit
// gestures on parameters (so the host can frame automation), and the import
// of the host's channel names. The plug-in wrapper implements it; the
// audio-side interface base holds a pointer to it.
//
// Threads: the counts and the sample rate may be asked from any thread (the
// implementation reads them under the audio environment's spin lock); edit
// gestures and the label import come from the editor's thread.

#include "Core/KelTypes.h"

namespace kel {

class CAudioParam;

class CAudioInterfaceDataProvider {
public:
  // The answers stay within these: an instance declared beyond them is
  // refused at set-up, and the user-interface side refuses counts beyond them.
  static constexpr i32 kMaxChannelCount = 16;
  static constexpr i32 kMaxGroupCount = 8;

  virtual ~CAudioInterfaceDataProvider() = default;

  //==== counts and rate
  virtual i32 getInternalChannelCount() = 0;
  virtual i32 getGroupCount() = 0;
  virtual i32 getInputChannelCount() = 0;
  virtual i32 getOutputChannelCount() = 0;
  virtual i32 getSidechainChannelCount() = 0;
  virtual f64 getSampleRate() = 0;

  //==== user gestures
  // The user starts and ends dragging or typing on one element of a parameter.
  virtual void beginParamEdit(CAudioParam* param, i32 group, i32 element) = 0;
  virtual void endParamEdit(CAudioParam* param, i32 group, i32 element) = 0;
  // The host's channel names become the input channel names (one undo step).
  virtual void importChannelLabels() = 0;
};

} // namespace kel
