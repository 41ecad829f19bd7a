#pragma once
// IEditorTestAccess: what the tests of the built bundle ask the attached
// editor view for (queryInterface with kEditorTestAccessId), so that they can
// act and look on the user-interface side the way a control and a view would,
// with everything else (the link to the audio side, the host's interfaces)
// the product's own. No host knows the identifier, and the view answers only
// in a process whose environment sets kEditorTestAccessVariable to "1" (the
// bundle tests set it themselves): a shipped bundle in a host refuses it.
//
// Paths are object paths from the editor's interface root ("ui.<name>...").
// The access holds no reference to the tree: it is used while the view stays
// attached and released before the view is removed. Threads: the host's main
// thread only.

#include "pluginterfaces/base/funknown.h"

namespace kel {

class IEditorTestAccess : public Steinberg::FUnknown {
public:
  // One edit gesture on element 0 of the ui-param at path, as a control
  // makes it: the change begins, each normalised value is set in turn, the
  // change ends. kInvalidArgument when path names no ui-param.
  virtual Steinberg::tresult PLUGIN_API editUIParam(Steinberg::FIDString path, const double* normalized,
                                                    Steinberg::int32 count) = 0;
  // The plain value of element 0 of the ui-param at path.
  virtual Steinberg::tresult PLUGIN_API readUIParam(Steinberg::FIDString path, double* plain) = 0;
  // The host parameters no control of the editor's windows shows, one line
  // each ("x12 1C1Rto"), and "program" while no instance preset selector is
  // there, written to out as a terminated text of at most size bytes. A
  // control shows a parameter when a ui-param of a view is bridged to the
  // parameter's element in its group, or in every group through a group
  // selector. kResultFalse when the text did not fit.
  virtual Steinberg::tresult PLUGIN_API listUncontrolledParams(char* out, Steinberg::int32 size) = 0;
  // The rates the sample-rate monitor at path last computed (-1: not yet).
  virtual Steinberg::tresult PLUGIN_API readSampleRates(Steinberg::FIDString path, double* sampleRate,
                                                        double* processingRate) = 0;
  // One step back in the undo history, as the history's undo button takes
  // it, through the interface client at path; the last record's title (the
  // one taken back) is written to title as a terminated text of at most size
  // bytes. kResultFalse when nothing is there to take back.
  virtual Steinberg::tresult PLUGIN_API undo(Steinberg::FIDString path, char* title, Steinberg::int32 size) = 0;
  // One step forward, as the history's redo button takes it; title receives
  // the record put back. kResultFalse when nothing is there to put back.
  virtual Steinberg::tresult PLUGIN_API redo(Steinberg::FIDString path, char* title, Steinberg::int32 size) = 0;

  // The frames the window whose renderer is at path has shown in its native
  // window so far, and whether that window can be seen (1) or not (0). The
  // frames counted are on the screen when this returns.
  virtual Steinberg::tresult PLUGIN_API readShownFrames(Steinberg::FIDString path, Steinberg::int64* frames,
                                                        Steinberg::int32* viewable) = 0;

  // Every view under the window at path that shows a parameter through a
  // ui-param bridged to it, one line each, in the tree's order:
  //   "<view path>\t<creator tag>\t<parameter>\t<group>\t<element>\t<host index>\t<x> <y> <width> <height>\n"
  // with the group the ui-param shows now, the element the view addresses
  // (its own element shifted by its ui-param's), the host index -1 where no host
  // parameter is that element, and the view's area in window device pixels.
  // A view bound to a shared setting instead (a ui-param's or the view's own
  // "shared-attribute") has the line's parameter "@<setting's path>", group
  // 0, element 0 and host index -1; a row of buttons that stores a setting
  // lists each of its buttons, with the element its index. The group
  // selector's drop-down shows the group parameter's element 0. Each line
  // ends in "\t<active>": 1 for the button of such a row that is its active
  // one (a click on it chooses what is chosen), else 0.
  // Written to out as a terminated text of at most size bytes; kResultFalse
  // when the text did not fit.
  virtual Steinberg::tresult PLUGIN_API listControls(Steinberg::FIDString path, char* out, Steinberg::int32 size) = 0;

  // Every point a control surface under the window at path shows, one line
  // each, layer by layer in the surface's drawing order:
  //   "<surface path>\t<layer>\t<point>\t<group>\t<x bridge>\t<x host index>\t<y bridge>\t<y host index>\t<x> <y>\n"
  // with the bridges' paths of the layer's x and y ui-params ("-" where the
  // layer has none), the host index of the point's element of each (-1 where
  // no host parameter is that element), and the point's centre in window
  // device pixels. kResultFalse when the text did not fit.
  virtual Steinberg::tresult PLUGIN_API listPoints(Steinberg::FIDString path, char* out, Steinberg::int32 size) = 0;
  // The normalised values (first component) of every element of the
  // parameter the bridge at path is bound to, in group; count holds the room
  // in values and receives the number of elements. kResultFalse when they
  // did not fit.
  virtual Steinberg::tresult PLUGIN_API readBridgeValues(Steinberg::FIDString path, Steinberg::int32 group,
                                                         double* values, Steinberg::int32* count) = 0;

  // Every view under the object at path that a person acts on with the
  // mouse, one line each, in the tree's order:
  //   "<view path>\t<root view path>\t<creator tag>\t<hint>\t<x> <y> <width> <height>\n"
  // A view is acted on when it takes the mouse (it is neither
  // "is-click-through" nor decorative) and a ui-param of its own binds it to
  // a value, or a view command of its own runs on a mouse event. <hint> is
  // what its window's hint line shows while the mouse is over it: the first
  // non-empty "hint" of the view and its parent views, with tabs and line
  // breaks as blanks (empty when none). The area is in its window's device
  // pixels, empty for a view drawn at no opacity. kResultFalse when the text
  // did not fit.
  virtual Steinberg::tresult PLUGIN_API listInputViews(Steinberg::FIDString path, char* out,
                                                       Steinberg::int32 size) = 0;
  // The text of attribute name of the object at path, as a terminated text of
  // at most size bytes; kInvalidArgument when there is no such object,
  // kResultFalse when the text did not fit.
  virtual Steinberg::tresult PLUGIN_API readAttribute(Steinberg::FIDString path, Steinberg::FIDString name,
                                                      char* out, Steinberg::int32 size) = 0;
  // What the view at path shows, for tests that read a text or a position
  // no ui-param carries (a readout bound to an attribute, a ruler's labels):
  //   "view\t<creator tag>\t<x> <y> <width> <height>\t<visible>\t<opacity>\t<title>\n"
  // with its area in window device pixels, whether it and its ancestors are
  // shown (1 or 0), its "opacity" attribute and its "title", for a knob
  // followed by "\thovered" while the pointer is over it; a line of the
  // same form but starting with "child" follows for each of its child views;
  // for a ruler's label area one line follows for each label it draws:
  //   "caption\t<text>\t<x> <y> <width> <height>\n"
  // with the label's box in window device pixels. kInvalidArgument when
  // path names no view; kResultFalse when the text did not fit.
  virtual Steinberg::tresult PLUGIN_API describeView(Steinberg::FIDString path, char* out, Steinberg::int32 size) = 0;
  // Every view under the window at path that opens a window of its own (a
  // command running "popup-toggle" with a template that is no popup list),
  // one line each: "<view path>\t<template tag>\t<x> <y> <width> <height>\n",
  // the area in window device pixels. kResultFalse when the text did not fit.
  virtual Steinberg::tresult PLUGIN_API listOpeners(Steinberg::FIDString path, char* out, Steinberg::int32 size) = 0;
  // Every window the editor opened and still shows, one line each:
  // "<window's root path>\t<template tag>\t<opener's path>\n".
  virtual Steinberg::tresult PLUGIN_API listWindows(char* out, Steinberg::int32 size) = 0;
  // Every shared setting of the editor's tree with its value, one line each:
  // "<path>\t<value>\n". kResultFalse when the text did not fit.
  virtual Steinberg::tresult PLUGIN_API listSettings(char* out, Steinberg::int32 size) = 0;
  // Stores value as the shared setting at path, as a control stores it: every
  // editor of the process follows. kInvalidArgument when path names none.
  virtual Steinberg::tresult PLUGIN_API writeSetting(Steinberg::FIDString path, Steinberg::FIDString value) = 0;
  // Where the view at path is and one of its attributes:
  // "<x> <y> <width> <height>\t<visible>\t<attribute's text>", the area in
  // window device pixels, visible 1 where the view and its owners show.
  // kInvalidArgument when path names no view; kResultFalse when the text did
  // not fit.
  virtual Steinberg::tresult PLUGIN_API readView(Steinberg::FIDString path, Steinberg::FIDString attribute, char* out,
                                                 Steinberg::int32 size) = 0;
  // Every text view under the object at path (readouts and the edit boxes
  // open in it included), one line each, in the tree's order:
  //   "<view path>\t<creator tag>\t<read-only>\t<edit on>\t<takes the mouse>\t<selected>\t<x> <y> <width> <height>\t<visible>\n"
  // with read-only 1 where its text takes no keys and shows no selection,
  // edit on "dblclick", "singleclick", "click" or "-" (what opens an edit box
  // on it), takes the mouse 0 for a click-through or decorative view,
  // selected 1 while a stretch of its text is selected, and its area in
  // window device pixels. kResultFalse when the text did not fit.
  virtual Steinberg::tresult PLUGIN_API listTextViews(Steinberg::FIDString path, char* out,
                                                      Steinberg::int32 size) = 0;
};

inline const Steinberg::TUID kEditorTestAccessId =
    INLINE_UID(0x6B656C54, 0x45535441, 0x43434553, 0x53454449);
inline constexpr const char* kEditorTestAccessVariable = "TREMBALORN_EDITOR_TEST_ACCESS";

} // namespace kel
