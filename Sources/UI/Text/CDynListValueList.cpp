/*
 * Presents value lists, colour swatches and version notes from the object tree as dynamic lists.
 * Each getItems reads its source object at the time of the call, writes mark-up texts and opens
 * the cache entry for the list id, so an empty result is not computed again on each lookup. The
 * value list also forwards its source's change event as its own update notice. attachList joins
 * this to views by wrapping a plain value list in a child dynamic list.
 */
#include "UI/Text/CDynListValueList.h"

#include "Core/Tree/CMemberHandlers.h"
#include "Core/Tree/CObjectClassInfo.h"
#include "Core/Tree/CObjectLookup.h"
#include "UI/Palette/CColorSwatch.h"
#include "UI/Text/CValueList.h"

namespace kel {

namespace {

// True when name matches pattern, whose '*' stands for any run of characters.
bool matchesWildcard(const CString& name, const char* pattern) {
  const std::string text = name.toStdString();
  std::size_t t = 0;
  std::size_t p = 0;
  // Only the latest '*' is remembered. On a mismatch it takes in one more character, and matching
  // resumes just after it. For "a*b2" against "ab1b2", the first 'b' fails at '1', the star grows
  // to cover "b1", and "b2" then matches the end.
  std::size_t star = std::string::npos;
  std::size_t mark = 0;
  const std::string pat(pattern);
  while (t < text.size()) {
    if (p < pat.size() && pat[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pat.size() && pat[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  // Stars left over match an empty run, so "whatsnew*" also accepts the bare name "whatsnew".
  while (p < pat.size() && pat[p] == '*')
    ++p;
  return p == pat.size();
}

} // namespace

const CCreatorEntry kDynListCreatorTable[] = {
    {"ui:dynlist-color-swatch", &createObjectOf<CDynListColorSwatch>, &CObject::registerClassInfo},
    {"ui:dynlist-value-list", &createObjectOf<CDynListValueList>, &CDynListValueList::registerClassInfo},
    {"ui:dynlist-whats-new", &createObjectOf<CDynListWhatsNew>, &CObject::registerClassInfo},
    {"", nullptr, nullptr},
};

//==== value list

CDynListValueList::~CDynListValueList() = default;

void CDynListValueList::registerClassInfo(CObjectClassInfo* info) {
  CObject::registerClassInfo(info);
  // The same event name is used on both sides: init listens for the source's "values-changed" and
  // runs this one, which clears the cache and informs the listeners.
  addMemberEvent<&CDynListValueList::notifyListUpdated>(info, "values-changed");
}

CError* CDynListValueList::init() {
  KEL_TRY(CObject::init());
  valueList_.bind(this, CString(), CString("values-changed"), nullptr, CString("value-list"));
  valueList_.setRequired(true);
  valueList_.listen(CString("values-changed"), CString("values-changed"));
  return nullptr;
}

void CDynListValueList::getItems(i32 listId, CStringList& out) {
  // Resolve first: a newly found list announces itself, which empties the cache.
  CValueList* list = valueList_.resolve();
  std::map<i32, CDynListItemInfo>& cache = cacheOf(listId);
  if (list == nullptr)
    return;
  const CStringList& values = list->getTexts();
  const CString& separator = list->getSeparator();
  for (i32 i = 0; i < values.count(); ++i) {
    const CString& text = values[i];
    // The last separator counts, so earlier ones stay in the text. With separator "|",
    // "Low|High|7" gives at = 8, the text "Low|High" and the value 7.
    const i32 at = separator.isEmpty() ? -1 : findLast(text, separator);
    // The position remains the value when there is no separator or the part after it is not a
    // number. In the second case that part is still cut from the shown text.
    i32 value = i;
    if (at >= 0) {
      bool ok = false;
      const i32 parsed = text.mid(at + separator.length()).parseInt(0, &ok);
      if (ok)
        value = parsed;
      out.add(text.mid(0, at));
    } else {
      out.add(text);
    }
    cache[i].value = value;
  }
}

CError* CDynListValueList::attachList(CObject* owner, CTarget<CDynListObject*>& target, const CString& attrName,
                                      const CString& updateEvent, bool required) {
  const CString path = owner->getAttrString(attrName);
  CObject* found = path.isEmpty() ? nullptr : owner->findObject(path);
  // The cast of a null pointer gives null, so an empty path or an object not found takes the else
  // branch, where target is bound through the attribute.
  if (auto* values = dynamic_cast<CValueList*>(found)) {
    CAttrMap params;
    // The child receives the full name of the value list as its "value-list" attribute, the one
    // CDynListValueList::init binds to.
    params.findOrInsert(CString("value-list"))->value.setFromText(values->getFullName());
    const CString tag = owner->getAttrString("dynlist-value-list-tag");
    CDynListObject* child = nullptr;
    if (CError* error = owner->createChild(child, tag, CString("dynlist-value-list"), owner->hasRuntimeTemplate(tag),
                                           &params, nullptr))
      return KEL_TRACE(error);
    target.bind(owner, child->getFullName(), updateEvent, nullptr, CString());
  } else {
    target.bind(owner, CString(), updateEvent, nullptr, attrName);
  }
  target.setRequired(required);
  // Only a required list is resolved here and reported when missing; an optional one may stay
  // unresolved without an error.
  if (required && target.resolve() == nullptr)
    return KEL_ERROR("@kelstr_CControlArray_init_NoTag Name attribute '%1' refers to invalid dynamic/value list "
                     "'%2' (in '%3').",
                     attrName, path, owner->getFullName());
  if (!updateEvent.isEmpty())
    target.listen(CString("dynamic-list-updated"), updateEvent);
  return nullptr;
}

//==== colour swatch

CDynListColorSwatch::~CDynListColorSwatch() = default;

CError* CDynListColorSwatch::init() {
  KEL_TRY(CObject::init());
  colorSwatch_.bind(this, CString(), CString(), nullptr, CString("color-swatch"));
  colorSwatch_.setRequired(true);
  return nullptr;
}

void CDynListColorSwatch::getItems(i32 listId, CStringList& out) {
  std::map<i32, CDynListItemInfo>& cache = cacheOf(listId);
  CColorSwatch* swatch = colorSwatch_.resolve();
  if (swatch == nullptr)
    return;
  const CTreeMap<i32, CString>& colors = swatch->getColors();
  i32 index = 0;
  for (auto* entry = colors.first(); entry != nullptr; entry = colors.next(entry), ++index) {
    // The tag has the form CCaptionText::readItem parses: set "is.button", image "Color", tinted
    // by the named colour.
    CString item("[IMG=is.button#Color:");
    item.append(entry->value);
    item.append("]");
    out.add(item);
    // Items are numbered by position while the value keeps the map key: keys 2 and 5 become items
    // 0 and 1 with values 2 and 5.
    cache[index].value = entry->key;
  }
}

//==== what's new

CDynListWhatsNew::~CDynListWhatsNew() = default;

void CDynListWhatsNew::getItems(i32 listId, CStringList& out) {
  // No item info is recorded, so value lookups on this list give -1.
  cacheOf(listId);
  out.clear();
  CObject* root = CObject::getSharedTreeRoot();
  if (root == nullptr)
    return;
  bool first = true;
  for (i32 i = 0; i < root->getChildCount(); ++i) {
    CObject* block = root->getChild(i);
    if (!matchesWildcard(block->getName(), "whatsnew*"))
      continue;
    // Separators stand only between blocks. Two blocks with two lines and one line give six items:
    // heading, two lines, separator, heading, one line.
    if (!first)
      out.add(CValueList::kSeparatorItem);
    first = false;
    CString heading("[B]Version ");
    heading.append(block->getAttrString("version"));
    heading.append(", ");
    heading.append(block->getAttrString("date"));
    heading.append("[/B]");
    out.add(heading);
    // Lines sit two levels below the block; the paragraph level only groups them and adds no item
    // of its own.
    for (i32 p = 0; p < block->getChildCount(); ++p) {
      CObject* paragraph = block->getChild(p);
      for (i32 c = 0; c < paragraph->getChildCount(); ++c) {
        CString line("[IMG=is.button#DynListCircle:ListItemMarker] ");
        line.append(paragraph->getChild(c)->getAttrString("value"));
        out.add(line);
      }
    }
  }
}

} // namespace kel
