/*
 * Connects a text view's attributes, text sources and tab group to a CTextWrapper, which holds the
 * paragraphs and lays them out. init creates the wrapper and replays the stored attributes that
 * configure it; initChilds then fills it from a dynamic list, a value list or declared paragraphs,
 * unless a title already did. New content goes through updateLayout, which publishes the text's
 * size, fits the scroll ratios and places the caret again. Attribute handlers that need the
 * wrapper do nothing until it exists.
 */
#include "UI/Text/CTextView.h"

#include "Core/Tree/CMemberHandlers.h"
#include "Core/Tree/CObjectClassInfo.h"
#include "Core/Tree/CObjectLookup.h"
#include "Other/Graphics/CImageSet.h"
#include "UI/Layout/CViewArea.h"
#include "UI/Resources/CFontObject.h"
#include "UI/Resources/CImageSetObject.h"
#include "UI/Support/HalfAwayRounding.h"
#include "UI/Text/CDynList.h"
#include "UI/Text/CTextWrapper.h"
#include "UI/Text/CValueList.h"
#include "UI/Views/CViewColorTable.h"
#include "UI/Windows/CGlobalSettings.h"

#include <algorithm>
#include <cmath>

namespace kel {

namespace {

// text before the last separator (whole when there is none).
CString cutAtSeparator(const CString& text, const CString& separator) {
  if (separator.isEmpty())
    return text;
  // The last separator counts: "a|b|c" cut at "|" gives "a|b".
  const i32 at = findLast(text, separator);
  return at >= 0 ? text.mid(0, at) : text;
}

// name with every '.' and '#' written as "--".
CString tabGroupListName(const CString& group) {
  // Group "main.a" gives ".tab-group-value-list-main--a". Group "main#a" gives the same name, so
  // the two would share one list.
  CString name(".tab-group-value-list-");
  for (i32 i = 0; i < group.length(); ++i) {
    const u32 c = group.charAt(i);
    if (c == '.' || c == '#')
      name.append("--");
    else
      name.appendCode(c);
  }
  return name;
}

// The attributes whose handlers set up the text wrapper.
constexpr const char* kWrapperAttrs[] = {"font-name",       "is-paragraph-hoverable", "is-paragraph-selectable",
                                         "line-height-modifier", "paragraph-spacing", "text-alignment",
                                         "text-alignment-v", "title"};

} // namespace

const CCreatorEntry kTextViewCreatorTable[] = {
    {"ui:textview", &createObjectOf<CTextView>, &CTextView::registerClassInfo},
    {"", nullptr, nullptr},
};

CTextView::CTextView() = default;
// Defined where CTextWrapper is a complete type, which the unique_ptr holding it needs in order to
// delete it.
CTextView::~CTextView() = default;

void CTextView::registerClassInfo(CObjectClassInfo* info) {
  CView::registerClassInfo(info);
  using V = CTextView;
  info->addAttrHandler(CString("font-name"), &callMemberAttr<&V::attrFontName>);
  info->addAttrHandler(CString("is-paragraph-hoverable"), &callMemberAttr<&V::attrIsParagraphHoverable>);
  info->addAttrHandler(CString("is-paragraph-selectable"), &callMemberAttr<&V::attrIsParagraphSelectable>);
  info->addAttrHandler(CString("is-text-wrapped"), &callMemberAttr<&V::attrIsTextWrapped>);
  info->addAttrHandler(CString("line-height-modifier"), &callMemberAttr<&V::attrLineHeightModifier>);
  info->addAttrHandler(CString("max-text-height"), &callMemberAttr<&V::attrMaxTextHeight>);
  info->addAttrHandler(CString("paragraph-hover-color"), &callMemberAttr<&V::attrParagraphHoverColor>);
  info->addAttrHandler(CString("paragraph-select-color"), &callMemberAttr<&V::attrParagraphSelectColor>);
  info->addAttrHandler(CString("paragraph-select-text-color"),
                       &callMemberAttr<&V::attrParagraphSelectTextColor>);
  info->addAttrHandler(CString("paragraph-spacing"), &callMemberAttr<&V::attrParagraphSpacing>);
  info->addAttrHandler(CString("text-alignment"), &callMemberAttr<&V::attrTextAlignment>);
  info->addAttrHandler(CString("text-alignment-v"), &callMemberAttr<&V::attrTextAlignmentV>);
  info->addAttrHandler(CString("text-color"), &callMemberAttr<&V::attrTextColor>);
  info->addAttrHandler(CString("text-color1"), &callMemberAttr<&V::attrTextColor1>);
  info->addAttrHandler(CString("text-color2"), &callMemberAttr<&V::attrTextColor2>);
  info->addAttrHandler(CString("title"), &callMemberAttr<&V::attrTitle>);
  addMemberEvent<&V::onAutoClick>(info, "auto-click");
  addMemberEvent<&V::onCopy>(info, "copy");
  addMemberEvent<&V::onCursorTimer>(info, "cursor-timer");
  addMemberEvent<&V::onEditboxTextChanged>(info, "editbox-text-changed");
  addMemberEvent<&V::onEditboxTimer>(info, "editbox-timer");
  addMemberEvent<&V::onPaste>(info, "paste");
  // initChilds passes this event name to listen for both kinds of source, so a change in either
  // one runs updateFromTextSource.
  addMemberEvent<&V::onTextSourceUpdate>(info, "text-source-update");
  addMemberEvent<&V::onVirtualKeyboardPress>(info, "virtual-keyboard-press");
}

//==== initialisation

CError* CTextView::init() {
  KEL_TRY(CView::init());
  disabledParagraphOpacity_ = getAttrDouble("disabled-paragraph-opacity");
  separatorChar_ = getAttrString("separator-char");
  textSlot_ = 1;
  acceptEnter_ = getAttrBool("is-accept-enter");
  editBoxOnDoubleClick_ = getAttrBool("is-editbox-on-dblclick");
  // A double click to edit rules out the single-click ways.
  editBoxOnSingleClick_ = !editBoxOnDoubleClick_ && getAttrBool("is-editbox-on-singleclick");
  editBoxOnClick_ = !editBoxOnDoubleClick_ && getAttrBool("is-editbox-on-click");
  selectAllOnFocus_ = getAttrBool("is-select-all-on-focus");
  virtualKeyboardAllowed_ = getAttrBool("is-virtual-keyboard-allowed");
  doSendSameResult_ = getAttrBool("do-send-same-result");
  doUpdateWhenFocused_ = getAttrBool("do-update-when-focused");
  maxParagraphLength_ = getAttrInt("max-paragraph-length");
  tabGroup_ = getAttrString("tab-group");
  if (!tabGroup_.isEmpty())
    KEL_TRY(joinTabGroup());

  caretSlot_ = addSlot();
  hoverSlot_ = addSlot();
  selectedSlot_ = addSlot();
  for (i32& slot : selectionSlots_)
    slot = addSlot();

  // On a re-initialisation this drops the earlier wrapper with its paragraphs, so everything below
  // has to be set on the new one again.
  textWrapper_ = std::make_unique<CTextWrapper>(this);
  CTextWrapper& w = *textWrapper_;
  w.isPassword = getAttrBool("is-password");
  w.readOnly = getAttrBool("is-read-only");
  w.setAcceptChars(getAttrString("accept-chars"));
  w.activeParagraphPrefix = getAttrString("active-paragraph-prefix");
  w.allowNoParagraphs = getAttrBool("allow-no-paragraphs");
  textWrapped_ = getAttrBool("is-text-wrapped");
  w.setWrapped(textWrapped_);
  w.maxParagraphLength = maxParagraphLength_;
  // Settings applied before this init (a re-initialisation) reach the new
  // wrapper again, and so do those stored before the first one, which found
  // no wrapper: their handlers run among the queued ones.
  fontName_.clear();
  // fontName_ was emptied first because attrFontName returns early on an unchanged name and would
  // leave the new wrapper without its font. The table starts with the font and ends with the
  // title, so the title is laid out with the other settings in place.
  for (const char* name : kWrapperAttrs) {
    const CString attrName(name);
    if (CAttrValue* value = findAttr(attrName))
      KEL_TRY(applyAttrHandler(attrName, *value, false));
  }

  globalSettings_.bind(this, CString("ui.global-settings"), CString(), nullptr, CString());
  globalSettings_.setRequired(true);

  if (getAttrBool("is-paragraph-removable"))
    KEL_TRY(findRemoveGlyph());
  return nullptr;
}

// Adds this view's full name to the value list that the views of one tab group share under the
// root view, creating the list for the first member. Names are appended, so they stand in the
// order the views joined. detachFromOwner takes the name out again.
CError* CTextView::joinTabGroup() {
  CObject* root = getRootView() != nullptr ? static_cast<CObject*>(getRootView()) : this;
  const CString name = tabGroupListName(tabGroup_);
  auto* list = dynamic_cast<CValueList*>(root->findObject(name));
  if (list == nullptr) {
    const CString tag = getAttrString("value-list-manual-tag");
    CObject* made = nullptr;
    // The child's own name is the lookup name without its leading '.', so the next view of the
    // group finds this list through the same findObject call instead of making a second one.
    KEL_TRY(root->createChild(made, tag, name.mid(1), root->hasRuntimeTemplate(tag), nullptr, nullptr));
    list = dynamic_cast<CValueList*>(made);
    if (list == nullptr)
      return KEL_ERROR("@kelstr_CTextView_init_FailTabGroupValueList Unable to create tab group value list");
  }
  CStringList members(list->getValues());
  members.add(getFullName());
  KEL_TRY(list->setValues(members));
  return nullptr;
}

// Looks up the glyph for removable paragraphs. A missing image set or glyph is an error that init
// passes on, so a view declared removable does not finish its initialisation without a glyph to
// show.
CError* CTextView::findRemoveGlyph() {
  CImageSetObject* set = nullptr;
  KEL_TRY(findObjectByAttr<CImageSetObject>(set, CString("remove-paragraph-image-set"), true));
  if (set == nullptr || set->imageSet() == nullptr)
    return KEL_ERROR("@kelstr_CTextView_init_BadRemoveParagraphImageSet Image set not found");
  const i32 index = set->imageSet()->findRange(getAttrString("remove-paragraph-glyph"));
  removeGlyph_ = set->imageSet()->image(index);
  if (removeGlyph_ == nullptr)
    return KEL_ERROR("@kelstr_CTextView_init_BadRemoveGlyph Glyph not found");
  return nullptr;
}

CError* CTextView::initChilds() {
  KEL_TRY(CView::initChilds());
  // setColorEntry ignores a name while the view has no colour table, so the text colours are
  // written again here; an unchanged name changes nothing.
  setColorEntry(3, getAttrString("text-color"));
  setColorEntry(4, getAttrString("text-color1"));
  setColorEntry(5, getAttrString("text-color2"));

  // A title that is not empty was laid out when init replayed the attributes, so a text source is
  // looked for only without one.
  if (getAttrString("title").isEmpty()) {
    textWrapper_->clear();
    textSourceList_.bind(this, CString(), CString(), nullptr, CString("text-source"));
    if (textSourceList_.resolve() != nullptr) {
      // The document's template declares -1, the root list's parent.
      dynListParentId_ = findAttr(CString("dynamic-list-parent-id")) != nullptr
                             ? getAttrInt("dynamic-list-parent-id")
                             : -1;
      dynListParentItem_ = getAttrInt("dynamic-list-parent-item");
      textSourceList_.listen(CString("dynamic-list-updated"), CString("text-source-update"));
      dynListArrowImage_ = CImageSetObject::findImage(CString("is.button"), CString("DynListArrow"), true);
      KEL_TRY(updateFromTextSource());
    } else {
      // The same "text-source" attribute is now tried as a value list. The dynamic list reference
      // is released first because updateFromTextSource asks it before the value list.
      textSourceList_.unbind();
      textSourceValues_.bind(this, CString(), CString(), nullptr, CString("text-source"));
      textSourceValues_.setRequired(getAttrBool("is-text-source-forced"));
      textSourceValues_.listen(CString("values-changed"), CString("text-source-update"));
      // With no source of either kind, the paragraphs declared on the view itself are the text.
      if (textSourceValues_.resolve() == nullptr) {
        addDeclaredParagraphs();
        KEL_TRY(updateLayout());
      } else {
        KEL_TRY(updateFromTextSource());
      }
    }
  }

  const i32 maxItems = getAttrInt("max-item-count");
  if (maxItems > 0) {
    // Leaves room for one line more than the item count, converted from pixels by the UI scale.
    // With 4 items, a line height of 20, a spacing of 5 and a scale of 2, the result is (5 x 20 +
    // 4 x 5) / 2 = 60.
    const f64 lineHeight = textWrapper_->ascent() + textWrapper_->descent();
    const f64 spacing = getAttrDouble("paragraph-spacing");
    KEL_TRY(setAttrDouble(CString("max-text-height"),
                          ((maxItems + 1) * lineHeight + maxItems * spacing) / getUIScale()));
  }
  (void)textWrapper_->setSelectedParagraph(getAttrInt("selected-paragraph"));
  // Read back from the wrapper, not taken from the attribute, so it holds the selection that
  // really resulted.
  lastSelectedParagraph_ = textWrapper_->selectedParagraph();
  // For the next 1.0 of frame time, each updateLayout also scrolls the selected paragraph into
  // view, so it stays in sight while the first layouts change the sizes.
  scrollIntoViewUntil_ = getFrameTime() + 1.0;
  if (CViewArea* area = getArea())
    area->solver()->queueMeasure(area);
  return nullptr;
}

// Undoes joinTabGroup. The base class detaches last, because the root view and this view's full
// name are still needed to find the list and the entry.
void CTextView::detachFromOwner() {
  if (!tabGroup_.isEmpty()) {
    CObject* root = getRootView() != nullptr ? static_cast<CObject*>(getRootView()) : nullptr;
    if (auto* list = root != nullptr ? dynamic_cast<CValueList*>(root->findObject(tabGroupListName(tabGroup_)))
                                     : nullptr) {
      // The list is rebuilt without any entry equal to this name, so duplicates go as well.
      CStringList members;
      for (const CString* member : list->getValues())
        if (!(*member == getFullName()))
          members.add(*member);
      // This method returns nothing, so an error is logged and destroyed here instead of being
      // passed on.
      if (CError* error = list->setValues(members))
        logAndDestroyError(KEL_TRACE(error));
    }
  }
  CView::detachFromOwner();
}

// Adds the wrapper's layout lines, followed by the caller's extra lines, when the dump is of this
// view or object is null. Any other object goes straight to the base class. The wrapper is tested
// because a dump may come before init.
CError* CTextView::dumpXml(CObject* object, i32 level, const CStringList* extraLines) {
  if (object != nullptr && object != this) {
    KEL_TRY(CView::dumpXml(object, level, extraLines));
    return nullptr;
  }
  CStringList lines;
  if (textWrapper_)
    textWrapper_->dumpLayout(lines);
  if (extraLines != nullptr)
    for (const CString* line : *extraLines)
      lines.add(*line);
  KEL_TRY(CView::dumpXml(object, level, &lines));
  return nullptr;
}

void CTextView::addDeclaredParagraphs() {
  CStringList paragraphs;
  CValueList::addManualItems(this, paragraphs);
  for (const CString* text : paragraphs)
    textWrapper_->addParagraph(*text);
}

// Stores a colour name at a fixed place in the view's colour table. The table is filled up with
// empty names first, so entries may be set in any order: index 5 on an empty table makes six
// entries. An equal name returns early and causes no redraw.
void CTextView::setColorEntry(i32 index, const CString& name) {
  CViewColorTable* table = getColorTable();
  if (table == nullptr)
    return;
  while (table->colorNames.count() < index + 1)
    table->colorNames.add("");
  if (table->colorNames[index] == name)
    return;
  table->colorNames[index] = name;
  table->dirty = true;
  invalidate();
}

//==== sources

CError* CTextView::updateFromTextSource() {
  // Collects the paragraph texts from whichever source is bound, brings the wrapper's paragraphs
  // into line with them, then lays out and tells the listeners.
  noItems_ = false;
  CStringList items;
  i32 active = -1;
  if (CDynList* list = textSourceList_.resolve()) {
    dynListLevel_ = list->getSubListId(dynListParentId_, dynListParentItem_);
    // The cached items of this level are dropped first, so that getItems reads the list as it is
    // now.
    list->clearCachedItems(dynListLevel_);
    sourceTexts_.clear();
    list->getItems(dynListLevel_, sourceTexts_);
    for (i32 i = 0; i < sourceTexts_.count(); ++i) {
      // sourceTexts_ keeps the full strings; only the shown text is cut. With "|" as separator,
      // "Warm Pad|12" is shown as "Warm Pad".
      CString text = cutAtSeparator(sourceTexts_[i], separatorChar_);
      if (list->getItemFlag(dynListLevel_, i))
        setNotAvailableMark(text, false);
      items.add(text);
    }
    active = list->getSelectedItem(dynListLevel_);
  } else if (CValueList* values = textSourceValues_.resolve()) {
    sourceTexts_ = values->getValues();
    const i32 single = findAttr(CString("text-source-single-value")) != nullptr
                           ? getAttrInt("text-source-single-value")
                           : -1;
    // An index of 0 or more shows that one value, and one past the end gives a single empty
    // paragraph. That still counts as an item, so the view is not disabled. A negative index shows
    // all values.
    if (single >= 0) {
      items.add(single < sourceTexts_.count() ? cutAtSeparator(sourceTexts_[single], separatorChar_) : CString());
    } else {
      for (const CString* text : sourceTexts_)
        items.add(cutAtSeparator(*text, separatorChar_));
    }
  }

  CTextWrapper& w = *textWrapper_;
  // An empty source disables the view. noItems_ puts off the placeholder title until after the
  // loops below, which would otherwise remove it as a surplus paragraph.
  if (items.count() == 0) {
    KEL_TRY(setAttrInt(CString("is-disabled"), 1));
    w.clear();
    noItems_ = true;
  } else {
    KEL_TRY(setAttrInt(CString("is-disabled"), 0));
  }
  // Removing from the end keeps the indices of the remaining paragraphs. With A, B, C in the
  // wrapper and A, X as items, C is removed, A is left alone and B gets the text X.
  while (w.paragraphCount() > items.count())
    w.removeParagraph(w.paragraphCount() - 1);
  // The comparison uses sourceText, the string as it was set, because text may have lost its mark
  // or been cut to the maximum length.
  for (i32 i = 0; i < items.count(); ++i) {
    if (i >= w.paragraphCount())
      w.addParagraph(items[i]);
    else if (!(w.paragraph(i)->sourceText == items[i]))
      (void)w.updateParagraphText(i, items[i]);
  }
  if (noItems_)
    w.addParagraph(getAttrString("no-items-title"));
  // active stays -1 for a value list, and the wrapper's active paragraph is then left as it is.
  if (active >= 0)
    w.setActiveParagraph(active);
  // The layout comes before the notification, so a listener that reads the sizes gets those of the
  // new text.
  KEL_TRY(updateLayout());
  invalidate();
  KEL_TRY(notifyListeners(CString("text-source-updated"), kNotifyDirect));
  return nullptr;
}

CError* CTextView::onTextSourceUpdate() {
  KEL_TRY(updateFromTextSource());
  return nullptr;
}

CError* CTextView::postSelectedParagraphChanged(bool notify) {
  CTextWrapper& w = *textWrapper_;
  const i32 count = w.paragraphCount();
  const i32 selected = w.selectedParagraph();
  // Brings the selection back into range after the paragraphs changed: none gives -1, a negative
  // index gives 0, and index 5 among 3 paragraphs gives 2.
  const i32 wanted = count == 0 ? -1 : selected < 0 ? 0 : std::min(selected, count - 1);
  if (wanted == selected && w.paragraph(wanted)->isDisabled == 0)
    return nullptr;
  if (notify)
    KEL_TRY(notifyListeners(CString("selected-paragraph-changed"), kNotifyDirect));
  (void)w.setSelectedParagraph(wanted);
  lastSelectedParagraph_ = w.selectedParagraph();
  return nullptr;
}

//==== layout

CError* CTextView::updateLayout() {
  // Publishes the wrapper's measured size, which is in pixels, as attributes in unscaled units,
  // then updates what depends on it: scroll ratios, caret and, shortly after start, the scroll
  // offset.
  f64 width = 0.0;
  f64 height = 0.0;
  textWrapper_->getTextSize(width, height);
  // A scale not above 0 counts as 1, so the divisions below stay defined.
  const f64 scale = getUIScale() > 0.0 ? getUIScale() : 1.0;
  if (!textWrapped_) {
    // Room for the caret after the last character.
    if (!textWrapper_->readOnly)
      width += 2.0;
    KEL_TRY(setAttrDouble(CString("compact-width"), width / scale));
  }
  // Rounded up in pixels before the division, so the last row is not cut off: 40.2 at scale 2
  // gives 41 / 2 = 20.5.
  KEL_TRY(setAttrDouble(CString("compact-height"), std::ceil(height) / scale));
  KEL_TRY(updateScrollRatios(width, height));
  // The lines may have moved, and the caret knows its line only by the line's top, so it is placed
  // anew.
  textWrapper_->refreshCaret();
  if (getFrameTime() < scrollIntoViewUntil_)
    KEL_TRY(scrollParagraphIntoView(1.0));
  return nullptr;
}

CError* CTextView::updateScrollRatios(f64 textWidth, f64 textHeight) {
  CViewArea* area = getArea();
  // A clip height below 1 means there is nothing to measure against yet; clip[3] is also a divisor
  // further down.
  if (!getAttrBool("is-scrollable") || area == nullptr || area->clipArea()[3] < 1.0)
    return nullptr;
  const f64* clip = area->clipArea();
  const f64 totalWidth = roundHalfAway(textWidth + area->value(CViewArea::kInnerBorderLeft) +
                                       area->value(CViewArea::kInnerBorderRight));
  const f64 totalHeight = roundHalfAway(textHeight + area->value(CViewArea::kInnerBorderTop) +
                                        area->value(CViewArea::kInnerBorderBottom));
  // The share of the content that is visible, from 0 to 1. Above 0.99 it counts as the whole, so a
  // rounding remainder does not make the view scroll: 199 of 200 gives 1.
  auto ratioOf = [](f64 shown, f64 total) {
    f64 ratio = total > 1.0 ? std::clamp(shown / total, 0.0, 1.0) : 1.0;
    return ratio > 0.99 ? 1.0 : ratio;
  };
  const f64 ratioX = ratioOf(clip[2], totalWidth);
  // The offset is lowered before the new ratio is published, so the two together do not point past
  // the end. With 200 of 500 pixels visible the ratio is 0.4 and the largest offset 0.6.
  if (getAttrDouble("offset-x") > 1.0 - ratioX)
    KEL_TRY(setAttrDouble(CString("offset-x"), 1.0 - ratioX));
  KEL_TRY(setAttrDouble(CString("ratio-x"), ratioX));
  const f64 ratioY = ratioOf(clip[3], totalHeight);
  if (getAttrDouble("offset-y") > 1.0 - ratioY)
    KEL_TRY(setAttrDouble(CString("offset-y"), 1.0 - ratioY));
  KEL_TRY(setAttrDouble(CString("ratio-y"), ratioY));
  if (CObject* bar = findObject(CString(".scroller-v.bar"))) {
    const f64 k = getUIScale() > 0.0 ? getUIScale() : 1.0;
    // One scroll step is one line with half the line height modifier above and below, as a share
    // of the visible height. With a modifier of 4, a scale of 2, a font height of 20 and a clip
    // height of 280, r is 4 and the step is 28 / 280 = 0.1.
    const f64 r = roundHalfAway(textWrapper_->lineHeightModifier() * 0.5 * k);
    const f64 c = std::ceil(textWrapper_->ascent() + textWrapper_->descent());
    KEL_TRY(bar->setAttrDouble(CString("scroll-step-size"), (2.0 * r + c) / clip[3]));
  }
  KEL_TRY(notifyListeners(CString("update-scroller"), kNotifyDirect));
  return nullptr;
}

// Sets offset-y so that the last selected paragraph lies in the middle of the visible height, as
// far as the ends of the text allow. It needs a current ratio-y, which is why updateLayout calls
// updateScrollRatios first.
CError* CTextView::scrollParagraphIntoView(f64 mode) {
  CViewArea* area = getArea();
  const i32 index = lastSelectedParagraph_;
  if (index < 0 || area == nullptr || area->clipArea()[3] < 1.0)
    return nullptr;
  CTextWrapper& w = *textWrapper_;
  // A view that cannot scroll counts as fully visible, which limits the offset below to 0.
  const f64 visible = getAttrBool("is-scrollable") && getAttrDouble("ratio-y") > 0.0 ? getAttrDouble("ratio-y")
                                                                                       : 1.0;
  f64 width = 0.0;
  f64 height = 0.0;
  w.getTextSize(width, height);
  if (index >= w.paragraphCount()) {
    KEL_TRY(setAttrDouble(CString("offset-y"), 1.0 - visible));
  } else {
    const f64 top = w.paragraph(index)->top;
    f64 next = w.paragraph(index + 1)->top;
    // With a following top below 1, the paragraph's own top stands for both, and the aim is its
    // upper edge instead of its middle.
    if (next < 1.0)
      next = top;
    // With a mode other than 0, a paragraph at the very top leaves the present offset alone.
    if (mode != 0.0 && !(top > 1.0))
      return nullptr;
    if (height <= 0.0)
      return nullptr;
    // With top 300, next 320, a clip height of 200 and a text height of 1000, the offset is (310 -
    // 100) / 1000 = 0.21.
    const f64 offset = ((next + top) * 0.5 - area->clipArea()[3] * 0.5) / height;
    KEL_TRY(setAttrDouble(CString("offset-y"), std::clamp(offset, 0.0, std::max(0.0, 1.0 - visible))));
  }
  KEL_TRY(notifyListeners(CString("update-scroller"), kNotifyDirect));
  return nullptr;
}

CError* CTextView::notifyTextChanged() {
  KEL_TRY(notifyListeners(CString("text-changed"), kNotifyDirect));
  return nullptr;
}

//==== attributes

CError* CTextView::attrFontName(CAttrValue& value) {
  if (!textWrapper_)
    return nullptr; // applied at init
  const CString name = value.getText();
  if (name.isEmpty())
    return KEL_ERROR("@kelstr_CTextView_attrFontName_FontNameEmpty Attribute 'font-name' is empty");
  if (name == fontName_)
    return nullptr;
  fontName_ = name;
  auto* font = dynamic_cast<CFontObject*>(findObject(name));
  if (font == nullptr)
    return KEL_ERROR("@kelstr_CTextView_attrFontName_NoFont Font '%1' not found.", name);
  // Another font changes advances and line heights, so the sizes are published again at once.
  KEL_TRY(textWrapper_->setFontObject(font));
  KEL_TRY(updateLayout());
  return nullptr;
}

CError* CTextView::attrIsParagraphHoverable(CAttrValue& value) {
  if (!textWrapper_)
    return nullptr; // applied at init
  textWrapper_->paragraphsHoverable = value.getBool();
  return nullptr;
}

CError* CTextView::attrIsParagraphSelectable(CAttrValue& value) {
  if (!textWrapper_)
    return nullptr; // applied at init
  textWrapper_->paragraphsSelectable = value.getBool();
  return nullptr;
}

// Not among kWrapperAttrs, because init reads this attribute itself. textWrapped_ has to change
// together with the wrapper's setting, since updateLayout goes by it when it decides whether to
// publish a width.
CError* CTextView::attrIsTextWrapped(CAttrValue& value) {
  if (!textWrapper_)
    return nullptr; // applied at init
  const bool wrapped = value.getBool();
  if (wrapped != textWrapped_) {
    textWrapped_ = wrapped;
    textWrapper_->setWrapped(wrapped);
  }
  return nullptr;
}

CError* CTextView::attrLineHeightModifier(CAttrValue& value) {
  if (!textWrapper_)
    return nullptr; // applied at init
  textWrapper_->setLineHeightModifier(value.getDouble());
  return nullptr;
}

// Needs no wrapper, so it also takes effect before init. A max-item-count above 0 replaces the
// value in initChilds.
CError* CTextView::attrMaxTextHeight(CAttrValue& value) {
  maxTextHeight_ = value.getDouble();
  return nullptr;
}

// The colour handlers write fixed table entries: 0 to 2 for hover, selection and selected text, 3
// to 5 for the three text colours. They depend on the colour table and not on the wrapper, hence
// no wrapper test.
CError* CTextView::attrParagraphHoverColor(CAttrValue& value) {
  setColorEntry(0, value.getText());
  return nullptr;
}

CError* CTextView::attrParagraphSelectColor(CAttrValue& value) {
  setColorEntry(1, value.getText());
  return nullptr;
}

CError* CTextView::attrParagraphSelectTextColor(CAttrValue& value) {
  setColorEntry(2, value.getText());
  return nullptr;
}

CError* CTextView::attrParagraphSpacing(CAttrValue& value) {
  if (!textWrapper_)
    return nullptr; // applied at init
  textWrapper_->setParagraphSpacing(value.getDouble());
  return nullptr;
}

CError* CTextView::attrTextAlignment(CAttrValue& value) {
  if (!textWrapper_)
    return nullptr; // applied at init
  const CString text = value.getText();
  // Any other word, an empty one included, means centred.
  const u32 alignment = text == CString("left")      ? CTextWrapper::kAlignLeft
                        : text == CString("right")   ? CTextWrapper::kAlignRight
                        : text == CString("justify") ? CTextWrapper::kAlignJustify
                                                     : CTextWrapper::kAlignCentre;
  if (alignment != textWrapper_->alignment()) {
    textWrapper_->setAlignment(alignment);
    invalidate();
  }
  return nullptr;
}

CError* CTextView::attrTextAlignmentV(CAttrValue& value) {
  if (!textWrapper_)
    return nullptr; // applied at init
  // Anything but "top" means the middle.
  const u32 alignment = value.getText() == CString("top") ? CTextWrapper::kAlignTop : CTextWrapper::kAlignMiddle;
  if (alignment != textWrapper_->verticalAlignment()) {
    textWrapper_->setVerticalAlignment(alignment);
    invalidate();
  }
  return nullptr;
}

CError* CTextView::attrTextColor(CAttrValue& value) {
  setColorEntry(3, value.getText());
  return nullptr;
}

CError* CTextView::attrTextColor1(CAttrValue& value) {
  setColorEntry(4, value.getText());
  return nullptr;
}

CError* CTextView::attrTextColor2(CAttrValue& value) {
  setColorEntry(5, value.getText());
  return nullptr;
}

CError* CTextView::attrTitle(CAttrValue& value) {
  if (!textWrapper_)
    return nullptr; // applied at init
  // Text being edited is not replaced from outside while the view has the key focus, unless
  // do-update-when-focused allows it.
  if (hasKeyFocus_ && !doUpdateWhenFocused_)
    return nullptr;
  const CString text = value.getText();
  CTextWrapper& w = *textWrapper_;
  // Compared with the text now in the view and not with titleText_, so setting the former title
  // again after an edit still restores it. An equal title sends no title-changed.
  if (w.paragraphCount() < 2 && w.paragraph(0)->text == text)
    return nullptr;
  titleText_ = text;
  w.clear();
  w.addParagraph(text);
  KEL_TRY(updateLayout());
  invalidate();
  // Text replaced under the key focus is selected as a whole, so that typing overwrites it.
  if (hasKeyFocus_)
    w.selectAll(true);
  KEL_TRY(notifyListeners(CString("title-changed"), kNotifyDirect));
  return nullptr;
}

//==== events

CError* CTextView::onCopy() {
  // The wrapper copies its selection, so the whole text is selected first and the selection
  // collapsed afterwards. Whatever was selected before is lost.
  CTextWrapper& w = *textWrapper_;
  w.selectAll(false);
  w.copy();
  w.collapseSelection(true);
  return nullptr;
}

CError* CTextView::onCursorTimer() {
  textWrapper_->blinkCaret();
  return nullptr;
}

} // namespace kel
