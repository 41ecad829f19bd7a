#pragma once
// CProgressBar: the draggable popup that shows the progress of a long
// operation running on the user-interface thread. The operation drives it:
// create (a child "progress-bar" of the opener from the run-time template
// "ui:progress-bar"), setProgress after each piece of work, which also
// handles up to ten pending events of the plug-in's own windows so the popup
// repaints and its buttons work, a stop as soon as isCancelled(), and close.
//
// The bars are the views named by "path-current-bar-fill" and
// "path-overall-bar-fill"; a fraction f sets the fill's "width" to f x 100
// with four decimals and "%" (0.123456 -> "12.3456%"). While paused,
// setProgress waits for events until togglePause runs again or no window of
// the tree is open any more, which cancels. The template wires its Cancel and
// Pause buttons to cancel and togglePause.
//
// It is the progress sink of a whole-file spectrum analysis as it stands.
//
// Ownership: the popup belongs to the opener's tree. Threads: user-interface
// thread only.

#include "Core/Tree/CTarget.h"
#include "UI/Controls/CWinDrag.h"
#include "UI/Meters/CSpectrumAnalysis.h"

namespace kel {

class CProgressBar : public CWinDrag, public CSpectrumAnalysisProgress {
public:
  CProgressBar() = default;
  ~CProgressBar() override;

  [[nodiscard]] static CError* create(CView* opener, CProgressBar*& out, const CString& title,
                                      bool showPauseButton, bool showOverallProgress);

  [[nodiscard]] CError* init() override;
  [[nodiscard]] CError* initChilds() override;

  [[nodiscard]] virtual CError* cancel();
  [[nodiscard]] virtual CError* togglePause();

  [[nodiscard]] CError* setProgress(f64 fraction) override;
  [[nodiscard]] CError* setOverallProgress(f64 fraction);
  [[nodiscard]] CError* setCurrentCaption(const CString& text);
  [[nodiscard]] CError* close();

  bool isCancelled() const noexcept override { return isCancelled_; }
  bool isPaused() const noexcept { return isPaused_; }

  // "12.3456%" for 0.123456: the fraction in percent, rounded to 1/10000.
  static CString percentText(f64 fraction);

private:
  [[nodiscard]] CError* setFill(CTarget<CView*>& fill, f64 fraction);

  CTarget<CView*> currentBarFill_;
  bool isCancelled_ = false;
  bool isPaused_ = false;
  CTarget<CView*> overallBarFill_;
};

} // namespace kel
