/*
 * Keeps the records of computed colours by name, fills them from a stored cache and drives the
 * colours from the palette parameter. The cache is read in init, before the colours ask for their
 * records; initChilds then decides whether those records fit the colours and only after that
 * applies the parameter, which makes the colours live and updates them. An edit takes the opposite
 * way, from the colour through onColorChanged into the parameter block. Three flags tie the steps
 * together: cacheDirty_ and cacheChecked_ decide whether detaching stores the cache, and applying_
 * keeps an apply pass from writing back the block it is reading.
 */
#include "UI/Palette/CDynamicPalette.h"

#include "Core/System/CAppData.h"
#include "Core/System/CLibraryLifetime.h"
#include "Core/CLog.h"
#include "Core/IO/CMemoryReader.h"
#include "Core/Tree/CObjectLookup.h"
#include "Core/IO/CWriteSeqBuffer.h"
#include "Platform/CMonotonicClock.h"
#include "UI/Palette/CDynamicColor.h"
#include "UI/Palette/CDynamicColorData.h"
#include "UI/Binding/CUIParam.h"
#include "UI/Text/CValueList.h"

#include <cstdio>

namespace kel {

namespace {

// The smallest cache entry: an empty name's length, the record's fixed part
// with no gradient colour, and the hover flag. Bounds the count a cache may
// claim for the bytes it holds.
constexpr u32 kMinCacheEntryBytes = 4 + 48 + 1;

// The grey of the default colour (a name the palette does not hold).
constexpr i32 kDefaultGrey = 69;

// The attributes the palette reads and writes on every colour.
struct CColorAttrNames {
  CString brightness{"brightness"};
  CString contrast{"contrast"};
  CString opacity{"opacity"};
  CString tone{"tone"};
  CString tone2{"tone2"};
  CString tone3{"tone3"};
};

const CColorAttrNames& colorAttrs() {
  // Built on the first call and shared from then on, so the loops over all colours do not make the
  // same strings again for each colour.
  static const CColorAttrNames names;
  return names;
}

} // namespace

CDynamicPalette::~CDynamicPalette() {
  deleteData();
}

void CDynamicPalette::deleteData() noexcept {
  for (auto* n = dataMap_.first(); n != nullptr; n = dataMap_.next(n))
    delete n->value;
  dataMap_.clear();
}

//==== stages

CError* CDynamicPalette::init() {
  KEL_TRY(CObject::init());
  initStartNs_ = monotonicRawNanoseconds();
  cacheDirty_ = 0;
  cacheChecked_ = 0;
  applying_ = 0;
  // Must come before the colours acquire their records, so that acquireColorData finds the loaded
  // ones under their names.
  KEL_TRY(readCache());
  paletteParamId_ = addUIParam(CString(".ui-param-palette"), true);
  logTimed("Dynamic palette init time 1", initStartNs_);
  defaultColor_.setRGBContrast(kDefaultGrey, kDefaultGrey, kDefaultGrey, 0.5, 1.0, 0.0);
  return nullptr;
}

CError* CDynamicPalette::initChilds() {
  KEL_TRY(CObject::initChilds());
  const u64 start = monotonicRawNanoseconds();
  // Must run before the parameter is applied: applying updates the colours, after which the
  // records would no longer show what the cache held, and a later reset would throw the fresh
  // results away.
  useCacheThatServes();
  KEL_TRY(applyPaletteParam());
  KEL_TRY(buildColorList());
  logTimed("Dynamic palette init time 2", start);
  return nullptr;
}

void CDynamicPalette::detachFromOwner() {
  writeCache();
  CObject::detachFromOwner();
}

void CDynamicPalette::logTimed(const char* label, u64 startNs) const {
  const u64 now = monotonicRawNanoseconds();
  const u64 loaded = getLibraryStartTime();
  const f64 spent = static_cast<f64>(now - startNs) * 1e-9;
  // Stays 0 when the load time is unknown or later than now, as the unsigned difference would
  // otherwise wrap to a huge number.
  const f64 sinceLoad = loaded != 0 && now >= loaded ? static_cast<f64>(now - loaded) * 1e-9 : 0.0;
  char line[1024];
  const CString& fullName = getFullName();
  if (fullName.isEmpty()) {
    std::snprintf(line, sizeof line, "%s: %.4f s @ %.4f s", label, spent, sinceLoad);
  } else {
    const std::string name = fullName.toStdString();
    std::snprintf(line, sizeof line, "%s: %.4f s @ %.4f s // %s", label, spent, sinceLoad, name.c_str());
  }
  logMessage(line, true);
}

//==== records and names

CDynamicColorData* CDynamicPalette::acquireColorData(const CString& name, i32 gradientSize, bool isHoverable) {
  auto* node = dataMap_.findOrInsert(name);
  CDynamicColorData* data = node->value;
  // A record loaded from the cache is handed out as it is when its shape fits, which is what saves
  // the computing. Otherwise it is deleted and replaced, so a pointer from an earlier call stays
  // good only while the same shape is asked for under that name.
  if (data != nullptr && data->gradientSize() == gradientSize && (data->hoverColor() != nullptr) == isHoverable)
    return data;
  delete data;
  node->value = new CDynamicColorData(gradientSize, isHoverable);
  return node->value;
}

void CDynamicPalette::registerColor(CDynamicColor* color, const CString& name, const CString& hoverName) {
  // A name registered twice keeps the later colour; the earlier one then can't be found by name
  // and is left out of the walks over colorMap_.
  colorMap_.findOrInsert(name)->value = color;
  if (!hoverName.isEmpty())
    hoverMap_.findOrInsert(hoverName)->value = color;
}

CDynamicColor* CDynamicPalette::findColorObject(const CString& name) const {
  CDynamicColor* const* color = colorMap_.lookup(name);
  return color != nullptr ? *color : nullptr;
}

CDynamicColor* CDynamicPalette::findHoverObject(const CString& hoverName) const {
  CDynamicColor* const* color = hoverMap_.lookup(hoverName);
  return color != nullptr ? *color : nullptr;
}

CColor* CDynamicPalette::findColor(const CString& name, f64 position) {
  CColor* result = nullptr;
  // Colour names are tried first, so a hover name equal to a colour name is never reached.
  if (CDynamicColor* color = findColorObject(name)) {
    result = color->getShade(position);
  } else if (CDynamicColor* hover = findHoverObject(name)) {
    result = hover->getHoverShade(position);
  } else {
    char line[1024];
    const std::string text = name.toStdString();
    const std::string fullName = getFullName().toStdString();
    if (fullName.empty())
      std::snprintf(line, sizeof line, "Color not found: '%s'", text.c_str());
    else
      std::snprintf(line, sizeof line, "Color not found: '%s' // %s", text.c_str(), fullName.c_str());
    logMessage(line, true);
  }
  if (result == nullptr)
    result = &defaultColor_;
  if (result->shades() == nullptr)
    result->setFlat(CDynamicColorData::kUncomputedShade, CDynamicColorData::kUncomputedShade,
                    CDynamicColorData::kUncomputedShade);
  return result;
}

//==== changes

CError* CDynamicPalette::onColorChanged() {
  // Set before the early return, because a colour changed during an apply pass also has to reach
  // the cache. What the return skips is storing the parameter, which would overwrite the block
  // with half-applied values, and a message per colour; applyParamData sends a single one at its
  // end.
  cacheDirty_ = 1;
  if (applying_ || getLifeState() < 4)
    return nullptr;
  KEL_TRY(storePaletteParam());
  KEL_TRY(notifyListeners(CString("dynamic-palette-updated"), kNotifyDirect));
  return nullptr;
}

CError* CDynamicPalette::handleUIParamById(const CUIParamUpdate& update) {
  if (getLifeState() < 4)
    return nullptr;
  // The colours are brought up to date before the message below goes out, so listeners that fetch
  // colours on it get the new ones. A change of another registered parameter sends the message
  // without an apply pass.
  if (update.registrationId == paletteParamId_)
    KEL_TRY(applyPaletteParam());
  KEL_TRY(notifyListeners(CString("palette-updated-from-param"), kNotifyDirect));
  return nullptr;
}

//==== the palette parameter

CError* CDynamicPalette::applyPaletteParam() {
  if (!isActive() || !isIdBased())
    return nullptr;
  CUIParam* uiParam = getUIParam(paletteParamId_);
  const CByteBuffer* bytes = uiParam != nullptr ? uiParam->getData(0, 0) : nullptr;
  // Without a block no pass runs at all: not even the defaults are applied, and the colours do not
  // go live here.
  if (bytes == nullptr || bytes->isEmpty())
    return nullptr;
  // A copy: applying sets attributes, and nothing may change the block under the reader.
  const CByteBuffer data(*bytes);
  KEL_TRY(applyParamData(data));
  return nullptr;
}

CError* CDynamicPalette::applyParamData(const CByteBuffer& data) {
  applying_ = 1;
  // Each colour starts the pass not live and unmarked. applyParamEntries marks the ones the block
  // names, and applyDefaults handles the rest and makes all of them live again.
  for (auto* n = colorMap_.first(); n != nullptr; n = colorMap_.next(n)) {
    n->value->setLive(false);
    n->value->setAppliedFromParam(false);
  }
  CMemoryReader in(data.data(), static_cast<i32>(data.size()));
  u32 version = 0;
  CError* error = in.readLE(version);
  // An unknown version is not an error: no entry is read, and the editable colours all fall back
  // to their defaults.
  if (error == nullptr && version == kParamVersion)
    error = applyParamEntries(in);
  if (error != nullptr) {
    // The block comes from presets, host state and settings files: what was
    // read before the damage stays applied, the rest falls back to defaults.
    logAndDestroyError(error);
  }
  error = applyDefaults();
  // Cleared before the error is looked at, so a failed pass does not keep later edits from being
  // stored.
  applying_ = 0;
  if (error != nullptr)
    return KEL_TRACE_CTX(error, getFullName());
  KEL_TRY(notifyListeners(CString("dynamic-palette-updated"), kNotifyDirect));
  return nullptr;
}

CError* CDynamicPalette::applyParamEntries(CInputStream& in) {
  for (;;) {
    CString name;
    KEL_TRY(in.readString(name));
    if (name.isEmpty())
      return nullptr;
    // All 36 bytes after the name (three f64, three i32) are read before the colour is looked up.
    // An entry for an unknown name is thus skipped with the stream at the next name, and an entry
    // cut short changes nothing, leaving its colour to the defaults. tone2 and tone3 are read only
    // to keep the position.
    f64 brightness = 0.0, contrast = 0.0, opacity = 0.0;
    i32 tone = 0, tone2 = 0, tone3 = 0;
    KEL_TRY(in.readLE(brightness));
    KEL_TRY(in.readLE(contrast));
    KEL_TRY(in.readLE(opacity));
    KEL_TRY(in.readLE(tone));
    KEL_TRY(in.readLE(tone2));
    KEL_TRY(in.readLE(tone3));
    CDynamicColor* color = findColorObject(name);
    if (color == nullptr)
      continue;
    color->setAppliedFromParam(true);
    // Only what the colour declares editable is taken from the block; the other stored values are
    // ignored in favour of the colour's own attributes.
    if (color->isEditableBrightness())
      KEL_TRY(color->setAttrDouble(colorAttrs().brightness, brightness));
    if (color->isEditableContrast())
      KEL_TRY(color->setAttrDouble(colorAttrs().contrast, contrast));
    if (color->isEditableOpacity())
      KEL_TRY(color->setAttrDouble(colorAttrs().opacity, opacity));
    if (color->isEditableTone())
      KEL_TRY(color->setAttrText(colorAttrs().tone, CDynamicColor::formatTone(tone)));
  }
}

CError* CDynamicPalette::applyDefaults() {
  for (auto* n = colorMap_.first(); n != nullptr; n = colorMap_.next(n)) {
    CDynamicColor* color = n->value;
    if (!color->isAppliedFromParam() && color->hasEditableValue()) {
      // The block's entries are already in place here, so a source the block changed passes on the
      // changed value: with a source brightness of 0.3 and an own initial value of 0.1, the colour
      // gets 0.3. An empty or unknown source name leaves source null and the initial values are
      // used.
      CDynamicColor* source = nullptr;
      if (!color->getCopyDefaultFrom().isEmpty())
        source = findColorObject(color->getCopyDefaultFrom());
      const CColorAttrNames& names = colorAttrs();
      const CString* doubles[3] = {&names.brightness, &names.contrast, &names.opacity};
      const bool editable[3] = {color->isEditableBrightness(), color->isEditableContrast(),
                                color->isEditableOpacity()};
      const f64 initial[3] = {color->getInitialBrightness(), color->getInitialContrast(),
                              color->getInitialOpacity()};
      for (i32 i = 0; i < 3; ++i) {
        if (!editable[i])
          continue;
        const CString& name = *doubles[i];
        KEL_TRY(color->setAttrDouble(name, source != nullptr ? source->getAttrDouble(name) : initial[i]));
      }
      if (color->isEditableTone()) {
        const CString& name = colorAttrs().tone;
        const CString text = source != nullptr ? CString(source->getAttrString(name))
                                               : CDynamicColor::formatTone(color->getInitialTone());
        KEL_TRY(color->setAttrText(name, text));
      }
    }
    // Done for every colour, including those with nothing editable, and only after its attributes
    // are set, so that updateColor works from the final values.
    color->setLive(true);
    KEL_TRY(color->updateColor());
  }
  return nullptr;
}

void CDynamicPalette::writeParamBytes(CByteBuffer& bytes) {
  CWriteSeqBuffer out;
  // The sequential buffer never fails.
  (void)out.writeLE(kParamVersion);
  for (auto* n = colorMap_.first(); n != nullptr; n = colorMap_.next(n)) {
    CDynamicColor* color = n->value;
    // Colours without an editable value are left out, as the block has nothing to tell them. For
    // the others all six values are written, editable or not, because each entry must have the
    // fixed length applyParamEntries reads.
    if (!color->hasEditableValue())
      continue;
    (void)out.writeString(n->key);
    (void)out.writeLE(color->getAttrDouble(colorAttrs().brightness));
    (void)out.writeLE(color->getAttrDouble(colorAttrs().contrast));
    (void)out.writeLE(color->getAttrDouble(colorAttrs().opacity));
    (void)out.writeLE(CDynamicColor::parseTone(color->getAttrString(colorAttrs().tone)));
    (void)out.writeLE(CDynamicColor::parseTone(color->getAttrString(colorAttrs().tone2)));
    (void)out.writeLE(CDynamicColor::parseTone(color->getAttrString(colorAttrs().tone3)));
  }
  (void)out.writeString(CString());
  out.getBytes(bytes);
}

CError* CDynamicPalette::storePaletteParam() {
  CUIParam* uiParam = getUIParam(paletteParamId_);
  if (uiParam == nullptr)
    return nullptr;
  // The whole block is built before the change begins, so the parameter is set once with complete
  // data.
  CByteBuffer bytes;
  writeParamBytes(bytes);
  uiParam->beginChange(1, -1);
  uiParam->setData(0, 0, bytes);
  uiParam->endChange();
  return nullptr;
}

//==== the cache

CError* CDynamicPalette::readCache() {
  CByteBuffer bytes;
  CAppData::getLocal().getData(CString(kCacheItem), bytes, kAppDataTagData, false);
  // Tells only that bytes were there, not that they were usable. useCacheThatServes needs the
  // difference: no cache leaves the records alone, an unusable one brings in the built-in cache.
  cacheFound_ = bytes.isEmpty() ? 0 : 1;
  readCacheData(bytes);
  return nullptr;
}

void CDynamicPalette::readCacheData(const CByteBuffer& bytes) {
  if (bytes.isEmpty())
    return;
  CMemoryReader in(bytes.data(), static_cast<i32>(bytes.size()));
  u32 version = 0;
  CError* error = in.readLE(version);
  if (error != nullptr || version != kCacheVersion) {
    // Another version (or too short to tell) is ignored whole.
    destroyError(error);
    return;
  }
  // The records are collected apart from dataMap_ and handed over only when every entry was read,
  // so damage in the last entry leaves the palette's records as they were.
  CTreeMap<CString, CDynamicColorData*> records;
  if ((error = readCacheEntries(in, records)) != nullptr) {
    // The cache only saves work: a damaged one counts as none.
    logAndDestroyError(error);
  } else {
    takeCacheRecords(records);
  }
  // Deletes what was not handed over: all records after an error, otherwise the emptied ones whose
  // content takeFrom moved. Entries moved into dataMap_ are null by now, and deleting null does
  // nothing.
  for (auto* n = records.first(); n != nullptr; n = records.next(n))
    delete n->value;
}

CError* CDynamicPalette::readCacheEntries(CMemoryReader& in, CTreeMap<CString, CDynamicColorData*>& into) {
  u32 count = 0;
  KEL_TRY(in.readLE(count));
  // Dividing the bytes left avoids the overflow that count times the entry size could give. With
  // 530 bytes left and at least 53 per entry, a count of 10 passes and 11 is refused.
  const u32 remaining = static_cast<u32>(in.size() - in.position());
  if (count > remaining / kMinCacheEntryBytes)
    return KEL_ERROR("@kelstr_CDynamicPalette_readCache_BadCount Palette cache holds %1 entries in %2 bytes.",
                     CString::fromInt64(count), CString::fromInt64(remaining));
  for (u32 i = 0; i < count; ++i) {
    CString name;
    KEL_TRY(in.readString(name));
    bool inserted = false;
    auto* node = into.findOrInsert(name, &inserted);
    // Two records under one name are damage, not an update: the second would
    // silently replace the first, and the cache would not read back as written.
    if (!inserted)
      return KEL_ERROR("@kelstr_CDynamicPalette_readCache_RepeatedName Palette cache holds colour '%1' twice.", name);
    // The shape given here does not matter, as read replaces it with the stored one. The record is
    // in the map before it is read, so the caller's cleanup also frees one that failed half-way.
    node->value = new CDynamicColorData(0, false);
    KEL_TRY(node->value->read(in));
  }
  return nullptr;
}

void CDynamicPalette::takeCacheRecords(CTreeMap<CString, CDynamicColorData*>& records) {
  // The colours may already point at their records: those are filled in
  // place, and a colour of another shape makes its own record anew.
  for (auto* n = records.first(); n != nullptr; n = records.next(n)) {
    bool inserted = false;
    auto* node = dataMap_.findOrInsert(n->key, &inserted);
    if (inserted) {
      // Ownership passes to dataMap_; the null keeps readCacheData from deleting the record as
      // well.
      node->value = n->value;
      n->value = nullptr;
    } else {
      node->value->takeFrom(*n->value);
    }
  }
  // The records now equal the bytes they came from, so there is nothing to store until a colour
  // changes.
  cacheDirty_ = 0;
}

bool CDynamicPalette::cacheServesPalette() const {
  // Keyed by the record's address, since what counts is which records the colours hold, not under
  // which names; a record held by two colours is entered once.
  CTreeMap<const CDynamicColorData*, u8> drawn;
  for (auto* n = colorMap_.first(); n != nullptr; n = colorMap_.next(n)) {
    const CDynamicColor* color = n->value;
    const CDynamicColorData* data = color->getData();
    if (data == nullptr)
      continue;
    // The shape too: a record filled in place keeps the shape it was stored with.
    if (!data->isComputed() || data->gradientSize() != color->getGradientSize() ||
        (data->hoverColor() != nullptr) != color->isHoverable())
      return false;
    drawn.findOrInsert(data);
  }
  // The other direction: a record no colour draws with also fails the test. A cache of 12 records
  // for a palette of 10 colours with a record each is refused for its 2 strays.
  for (auto* n = dataMap_.first(); n != nullptr; n = dataMap_.next(n))
    if (drawn.lookup(n->value) == nullptr)
      return false;
  return true;
}

void CDynamicPalette::resetRecords() {
  CTreeMap<const CDynamicColorData*, u8> drawn;
  for (auto* n = colorMap_.first(); n != nullptr; n = colorMap_.next(n))
    if (const CDynamicColorData* data = n->value->getData())
      drawn.findOrInsert(data);
  // The names are gathered during the walk and removed after it, because removing a node inside
  // the loop would take away the one next(n) steps from.
  CStringList strays;
  for (auto* n = dataMap_.first(); n != nullptr; n = dataMap_.next(n)) {
    if (drawn.lookup(n->value) != nullptr) {
      // Reset in place and not replaced, because a colour holds a pointer to this very record.
      n->value->reset();
    } else {
      delete n->value;
      n->value = nullptr;
      strays.add(n->key);
    }
  }
  for (const CString* name : strays)
    dataMap_.remove(*name);
}

void CDynamicPalette::useCacheThatServes() {
  // Without any cache (not even a built-in one) there is nothing to replace;
  // a palette without colours (a view's test stand-in) has nothing to serve.
  if (!cacheFound_ || colorMap_.count() == 0 || cacheServesPalette()) {
    cacheChecked_ = 1;
    return;
  }
  // A partial cache would leave every colour it lacks grey until the
  // palette parameter arrives, and then be written back as it was.
  logMessage("Palette cache does not serve the palette: the built-in cache is used.", true);
  // Clears out the records of the refused cache, strays included, so that the check below judges
  // the built-in cache alone.
  resetRecords();
  CByteBuffer bytes;
  CAppData::getLocal().getDefaultData(CString(kCacheItem), bytes, kAppDataTagData);
  readCacheData(bytes);
  // When the built-in cache does not fit either, its records are emptied too, and the colours are
  // computed when the parameter is applied.
  if (!cacheServesPalette())
    resetRecords();
  // Has to follow readCacheData, since taking records clears the flag; it is set here so that the
  // replaced cache is stored on detach.
  cacheDirty_ = 1;
  cacheChecked_ = 1;
}

void CDynamicPalette::writeCacheBytes(CByteBuffer& bytes) const {
  CWriteSeqBuffer out;
  // The count stands before the entries, so the computed records are counted in a pass of their
  // own. Both loops must use the same test, or the count would not match the entries a later read
  // finds.
  u32 count = 0;
  for (auto* n = dataMap_.first(); n != nullptr; n = dataMap_.next(n))
    count += n->value->isComputed() ? 1 : 0;
  (void)out.writeLE(kCacheVersion);
  (void)out.writeLE(count);
  for (auto* n = dataMap_.first(); n != nullptr; n = dataMap_.next(n)) {
    if (!n->value->isComputed())
      continue;
    (void)out.writeString(n->key);
    if (CError* error = n->value->write(out)) {
      logAndDestroyError(error);
    }
  }
  out.getBytes(bytes);
}

void CDynamicPalette::writeCache() {
  // On detach the colours are gone: what they needed was settled when the
  // children were initialised (no record left that no colour draws with), so
  // here every record must be computed. A palette whose children never got
  // that far stores nothing.
  if (!cacheDirty_ || !cacheChecked_)
    return;
  // A single record not computed stops the whole store, and the cache item stays as it was. The
  // dirty flag is then left set.
  for (auto* n = dataMap_.first(); n != nullptr; n = dataMap_.next(n))
    if (!n->value->isComputed())
      return;
  cacheDirty_ = 0;
  CByteBuffer bytes;
  writeCacheBytes(bytes);
  CAppData::getLocal().setData(CString(kCacheItem), bytes, this, kAppDataTagData);
}

//==== the colour editor's list

CError* CDynamicPalette::buildColorList() {
  CValueList* list = nullptr;
  if (CError* error = findObjectByAttr<CValueList>(list, CString("color-list"), true))
    return KEL_TRACE_CTX(error, getFullName());
  // One line per entry, in the order of the children, so a heading stands above the colours that
  // follow it in the palette.
  CStringList items;
  for (CObject* child : getChildren()) {
    if (auto* color = dynamic_cast<CDynamicColor*>(child)) {
      if (!color->hasEditableValue())
        continue;
      // A colour named accent with the title Accent gives "[IMG=is.button#Color:accent]
      // Accent;accent": its name picks the icon, then comes the title, and the name again after
      // the semicolon.
      CString* item = items.add("[IMG=is.button#Color:");
      item->append(color->getColorName());
      item->append("] ");
      item->append(color->getAttrString("title"));
      item->append(";");
      item->append(color->getColorName());
      continue;
    }
    // Plain objects among the children serve as headings by their title; one without a title, or a
    // child with another tag, adds no line.
    if (!CString::equals(child->getTag(), CString("core:object")))
      continue;
    const CString& title = child->getAttrString("title");
    if (title.isEmpty())
      continue;
    CString* item = items.add("[IMG=is.button#Color:Invisible] [B]");
    item->append(title);
    item->append("[/B][IMG=is.button#IconCMD:Invisible]");
    setNotAvailableMark(*item, false);
  }
  KEL_TRY(list->setValues(items));
  return nullptr;
}

} // namespace kel
