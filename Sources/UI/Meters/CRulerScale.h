#pragma once
// CRulerScale: the value-to-pixel scale of a ruler and the calculator of its
// tick marks (hairlines, by level) and label texts. The ruler fills the
// settings and calls computeTicks during its layout; level meters and graphs
// map values through valueToCoord.
//
// Coordinates: coordStart shows maxValue, coordEnd minValue (on a waveform
// scale the mirrored maxValue, with the scale using half the length).
// Hairline levels: 0 fine steps and line-count subdivisions, 1 label steps,
// every hairline of a logarithmic scale and the first line-count pass, 2
// coarse steps, 3 range ends and the zero of a linear scale.
//
// Labels come from labelFormat (one floating conversion besides literal text
// and "%%"; any other non-empty format prints as "%0.1f", so a document's
// text never makes the printer read an argument that is not there), from
// scaleParam's plain value, or from the items of valueList. Three modes:
// stepped ticks, lineCount evenly spaced lines, or evenly spaced list labels.
//
// A range or pixel length that is not finite gives no ticks.
// A stepped pass whose step does not lead from maxValue towards minValue
// adds nothing, and no pass walks more than kMaxWalk candidates; line-count
// subdivision stops after kMaxSubdivisions halvings.
//
// Threads: user-interface thread; a plain record without locking.

#include "Core/CString.h"
#include "Core/KelTypes.h"

#include <map>
#include <set>
#include <vector>

namespace kel {

class CUIParam;
class CValueList;

struct CRulerHairline {
  f64 position = 0.0; // view coordinate along the axis
  bool isFine = false;
};

struct CRulerLabel {
  f64 position = 0.0; // view coordinate of the label's anchor
  CString text;
};

// Index 0 fine step (hairlines only), 1 label step, 2 coarse step. A relative
// step is fraction x (maxValue - minValue).
struct CRulerStep {
  bool isRelative[3] = {false, false, false};
  f64 step[3] = {0.0, 0.0, 0.0};
  f64 fraction[3] = {0.0, 0.0, 0.0};
};

class CRulerScale {
public:
  static constexpr i32 kMaxWalk = 100000;
  static constexpr i32 kMaxSubdivisions = 24;

  f64 coordStart = 0.0;
  f64 coordEnd = 0.0;
  std::map<i32, std::vector<CRulerHairline>> hairlines;
  bool isHideOverlappingLabels = false;
  bool isLabelsLinear = false;
  bool isLog = false;
  bool isWaveform = false;
  CString labelFormat;
  f64 labelSize = 0.0;
  std::vector<CRulerLabel> labels;
  i32 lineCount = 0;
  CUIParam* lineCountParam = nullptr; // not owned
  CUIParam* scaleParam = nullptr;     // not owned
  std::vector<CRulerStep> steps;
  f64 labelSpacing = 0.0;
  f64 power = 1.0;
  CValueList* valueList = nullptr; // not owned; set by the ruler when its reference resolves
  f64 minValue = 0.0;
  f64 maxValue = 1.0;
  f64 visibleFrom = 0.0;
  f64 visibleTo = 0.0;
  f64 uiScale = 1.0;
  f64 coordOrigin = 0.0;
  std::vector<f64> labelValues;
  f64 coordSpan = 0.0;

  // The pixel coordinate of value; with isAbsolute false the offset from the
  // scale's origin. isInverted mirrors the normalised position.
  f64 valueToCoord(bool isInverted, bool isAbsolute, f64 value) const;
  // Rebuilds hairlines, labels and labelValues; isVertical for rulers placed
  // left or right of their view.
  void computeTicks(bool isVertical);
  CString formatLabel(f64 value) const;

  // Normalised position of value (0 at minValue, 1 at maxValue), with or
  // without the power curve.
  f64 normalized(f64 value, bool withPower) const;
  // Offset of value from coordOrigin.
  f64 rel(f64 value) const;

private:
  void addHairline(i32 level, f64 position, bool isFine) { hairlines[level].push_back({position, isFine}); }
  void addLabel(f64 position, const CString& text) { labels.push_back({position, text}); }
  void addEndTicks();
  void addStepTicks(const CRulerStep& record, i32 pass, bool isVertical);
  void addLineCountTicks();
  void addLinearLabels();
  bool isCandidateKept(f64 v) const;
};

// Keeps labels [0, firstPassLabel) (the ends) and, of the later ones, one
// label per text in the order the texts first appear: of the labels of a
// text, the one whose value (values[i], where given) lies nearest the number
// the text reads as. Later labels with an end's text or no text go.
void removeDuplicateRulerLabels(std::vector<CRulerLabel>& labels, const std::vector<f64>& values,
                                i32 firstPassLabel);

// The text of v: the list item at its relative position within lo..hi when
// list is given, else v printed with format (thousands as "k" on a
// logarithmic scale, "-0" shown as "0").
CString formatRulerValue(bool isLog, const CString& format, const CValueList* list, f64 v, f64 lo, f64 hi);

} // namespace kel
