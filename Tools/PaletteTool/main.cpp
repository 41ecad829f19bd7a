// The palette tool: writes the palette's built-in application-data items.
//
//   kel_palette_tool <compiled UserInterface.xml> <palette text> <output folder>
//
// From the palette text (Resources/UIColorPalette.txt: presets, each a line
// "preset <name>", then lines "<colour> <tone> <brightness> <contrast> <opacity>") and the compiled
// user-interface declarations it writes, each as the compressed record an
// application-data item file holds:
//   AppDataLocal_uicolor-palette   'adat'  the palette parameter's data: every
//                                          colour name the palette holds that
//                                          draws as a listed colour (aliases
//                                          under their own names), name order
//   AppDataLocal_uicolor-name      'dstr'  the preset's name
//   AppDataLocal_ui-palette-cache  'adat'  the palette cache: the declarations
//                                          loaded, the data applied, every
//                                          colour computed, the records written
// and, for the preset writer (Tools/PresetWriter), the preset text
// uicolor-presets.txt: a list of one bank "UI Color Presets" holding, for
// every preset of the palette text in its order, the preset "KLUS:<name>" of
// the UI colour registry with the parameter's data and the preset name, which
// becomes AppDataGlobal_uicolor-presets. The first preset is the built-in one
// of the three items above; each later one gives only the colours it changes.
// The stores are pointed at an empty folder below the output folder, so no
// settings of the machine's user take part. Nothing random is used: every run
// writes the same bytes.

#include "Core/System/CAppData.h"
#include "Core/System/CApplication.h"
#include "Core/IO/CFileWriter.h"
#include "Core/Tree/CObject.h"
#include "Core/IO/CWriteSeqBuffer.h"
#include "UI/Palette/CDynamicColor.h"
#include "UI/Palette/CDynamicPalette.h"
#include "UI/Palette/CUIColorCreatorTable.h"
#include "UI/Binding/CParamGroupSelector.h"
#include "UI/Binding/CUIBindingCreatorTable.h"
#include "UI/Controls/CUIControlCreatorTable.h"
#include "UI/Meters/CUIMeterCreatorTable.h"
#include "UI/Presets/CUIPresetsCreatorTable.h"
#include "UI/Text/CDynListValueList.h"
#include "UI/Text/CTextView.h"
#include "UI/Views/CUIViewCreatorTable.h"
#include "UI/Windows/CUISystemCreatorTable.h"
#include "UI/Windows/CUIWindowCreatorTable.h"
#include "UI/Windows/CUpdateTimer.h"
#include "UI/Binding/CParamBridge.h"
#include "UI/Binding/CUIParam.h"
#include "UI/Binding/CUIParamUpdateHandler.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace kel {
namespace {

struct Entry {
  i32 tone = -1;
  f64 brightness = 0.0;
  f64 contrast = 0.5;
  f64 opacity = 1.0;
};

// The document's link to the audio side has no other end here: its bridges
// stay without a client (their ui-params inactive), and the owners of their
// ui-params only accept them.
class CUnlinkedBridge final : public CParamBridge {
public:
  CError* init() override { return CObject::init(); }
};

class CUnlinkedOwner final : public CObject, public CUIParamUpdateHandler {};

const CCreatorEntry kUnlinkedCreatorTable[] = {
    {"ui:param-bridge", &createObjectOf<CUnlinkedBridge>, &CParamBridge::registerClassInfo},
    {"ui:sample-rate-monitor", &createObjectOf<CUnlinkedOwner>, &CObject::registerClassInfo},
    {"ui:param-group-selector", &createObjectOf<CParamGroupSelector>, &CParamGroupSelector::registerClassInfo},
    // The routing lists of the main window (the group selector's) need the
    // interface client, which has no other end here either.
    {"ui:value-list", &createObjectOf<CUnlinkedOwner>, &CObject::registerClassInfo},
    {"", nullptr, nullptr},
};

// The document's views, controls and their helpers are not made here: each
// becomes an inert owner that accepts the ui-params declared under it, so the
// main window's controls load beside the palette without their classes.
CError* registerInertViews() {
  static const CCreatorEntry* const tables[] = {kUIViewCreatorTable,    kUIControlCreatorTable, kUIMeterCreatorTable,
                                                kUIPresetsCreatorTable, kUIBindingCreatorTable, kTextViewCreatorTable,
                                                kDynListCreatorTable,   kUIWindowCreatorTable,  kUpdateTimerCreatorTable,
                                                kUISystemCreatorTable};
  static std::vector<CCreatorEntry> inert;
  inert.clear();
  for (const CCreatorEntry* table : tables)
    for (const CCreatorEntry* row = table; row->tag[0] != 0; ++row)
      if (CCreatorRegistry::find(CString(row->tag)) == nullptr)
        inert.push_back({row->tag, &createObjectOf<CUnlinkedOwner>, &CObject::registerClassInfo});
  inert.push_back({"", nullptr, nullptr});
  return CApplication::registerCreatorTable(inert.data());
}

CError* failure(const std::string& what) {
  return KEL_ERROR("@kelstr_PaletteTool_Failed %1", CString::fromUTF8(what));
}

// One preset of the palette text: its name and the values of its colours.
struct Preset {
  std::string name;
  std::map<std::string, Entry> entries;
};

// The presets in the order the text gives them. The first is the built-in
// one and lists every colour; each later one starts from its colours and
// gives only those it changes.
CError* readPaletteText(const std::string& path, std::vector<Preset>& presets) {
  std::ifstream in(path);
  if (!in)
    return failure(path + ": cannot be read");
  std::string line;
  std::map<std::string, bool> given;
  for (i32 number = 1; std::getline(in, line); ++number) {
    const std::string where = path + ":" + std::to_string(number) + ": ";
    if (const auto hash = line.find('#'); hash != std::string::npos)
      line.erase(hash);
    std::istringstream words(line);
    std::string first;
    if (!(words >> first))
      continue;
    if (first == "preset") {
      Preset preset;
      if (!(words >> preset.name))
        return failure(where + "the preset needs a name");
      for (const Preset& earlier : presets)
        if (earlier.name == preset.name)
          return failure(where + "the preset '" + preset.name + "' is given twice");
      if (!presets.empty())
        preset.entries = presets.front().entries;
      presets.push_back(std::move(preset));
      given.clear();
      continue;
    }
    if (presets.empty())
      return failure(where + "a colour before the first preset");
    std::string tone;
    Entry entry;
    if (!(words >> tone >> entry.brightness >> entry.contrast >> entry.opacity))
      return failure(where + "expected: name tone brightness contrast opacity");
    entry.tone = CDynamicColor::parseTone(CString(tone.c_str()));
    if (tone.size() != 6 || entry.tone < 0)
      return failure(where + "'" + tone + "' is no tone of six hex digits");
    if (!given.emplace(first, true).second)
      return failure(where + "'" + first + "' is given twice");
    if (presets.size() > 1 && presets.front().entries.count(first) == 0)
      return failure(where + "'" + first + "' is not among the first preset's colours");
    presets.back().entries[first] = entry;
  }
  if (presets.empty())
    return failure(path + ": no preset");
  return nullptr;
}

// The parameter data: every name of the colour map whose drawing colour is
// listed, with that colour's values, in the palette's own format.
CError* paramData(const CDynamicPalette& palette, const std::map<std::string, Entry>& entries, CByteBuffer& bytes) {
  CWriteSeqBuffer out;
  KEL_TRY(out.writeLE(CDynamicPalette::kParamVersion));
  std::map<std::string, bool> used;
  const auto& colors = palette.getColorMap();
  for (auto* n = colors.first(); n != nullptr; n = colors.next(n)) {
    const std::string owner = n->value->getColorName().toStdString();
    const auto found = entries.find(owner);
    if (found == entries.end())
      continue;
    used[owner] = true;
    KEL_TRY(out.writeString(n->key));
    KEL_TRY(out.writeLE(found->second.brightness));
    KEL_TRY(out.writeLE(found->second.contrast));
    KEL_TRY(out.writeLE(found->second.opacity));
    KEL_TRY(out.writeLE(found->second.tone));
    KEL_TRY(out.writeLE(i32{-1}));
    KEL_TRY(out.writeLE(i32{-1}));
  }
  KEL_TRY(out.writeString(CString()));
  for (const auto& [name, entry] : entries) {
    if (!used.count(name))
      return failure("'" + name + "' is no colour of the palette");
  }
  out.getBytes(bytes);
  return nullptr;
}

// Takes the palette's changes; the tool only reads the data it applied.
class CToolLink : public CUIParamLink {
public:
  void sendChange(CUIParam&, i32, i32, const CTreeMap<i64, CByteBuffer>&) override {}
};

CError* writeItem(const std::string& folder, const char* name, const CByteBuffer& payload, u32 tag) {
  CWriteSeqBuffer out;
  KEL_TRY(out.writeCompressedData(payload, tag));
  CByteBuffer bytes;
  out.getBytes(bytes);
  KEL_TRY(CFileWriter::replaceFileContents(CString::fromUTF8(folder + "/" + name), bytes.data(), bytes.size()));
  return nullptr;
}

// The preset text of the colour preset list (format: Tools/PresetWriter/CPresetText.h):
// one preset per palette preset, with its name and parameter data.
CError* writePresetText(const std::string& folder, const std::vector<Preset>& presets,
                        const std::vector<CByteBuffer>& datas) {
  std::string text = "# Written by the palette tool from Resources/UIColorPalette.txt.\n"
                     "kind list\n"
                     "bank \"UI Color Presets\"\n";
  static const char kDigits[] = "0123456789abcdef";
  for (std::size_t p = 0; p < presets.size(); ++p) {
    const std::string& presetName = presets[p].name;
    const CByteBuffer& data = datas[p];
    text += "\npreset \"KLUS:" + presetName + "\"\n"
            "  param \"mode-name\" \"plugin.modMain.uicolor-params.mode-name\" string 1 single-group single-element\n"
            "    group \"" + presetName + "\"\n"
            "  param \"palette\" \"plugin.modMain.uicolor-params.palette\" raw 1 single-group single-element\n"
            "    group <";
    for (u32 i = 0; i < data.size(); ++i) {
      text += (i % 32 == 0) ? "\n      " : " ";
      text += kDigits[data.data()[i] >> 4];
      text += kDigits[data.data()[i] & 15];
    }
    text += ">\n";
  }
  KEL_TRY(CFileWriter::replaceFileContents(CString::fromUTF8(folder + "/uicolor-presets.txt"), text.data(),
                                           static_cast<u32>(text.size())));
  return nullptr;
}

CError* buildItems(CObject* root, const std::string& document, const std::string& text, const std::string& output) {
  std::vector<Preset> presets;
  KEL_TRY(readPaletteText(text, presets));
  const std::string& presetName = presets.front().name;
  auto* palette = dynamic_cast<CDynamicPalette*>(root->findObject(CString("ui.palette")));
  if (palette == nullptr)
    return failure(document + ": no palette at ui.palette");
  CUIParam* uiParam = palette->getUIParam(palette->getPaletteParamId());
  if (uiParam == nullptr)
    return failure(document + ": the palette has no ui-param-palette");

  std::vector<CByteBuffer> datas(presets.size());
  for (std::size_t p = 0; p < presets.size(); ++p)
    KEL_TRY(paramData(*palette, presets[p].entries, datas[p]));
  const CByteBuffer& data = datas.front();
  // The document declares the palette's bridge before the palette; here it
  // has no other end, so the ui-param leaves it for the tool's own link.
  KEL_TRY(uiParam->setAttrText(CString("bridge"), CString()));
  CToolLink link;
  KEL_TRY(uiParam->setLink(&link));
  KEL_TRY(uiParam->receiveData(0, 0, data));
  CByteBuffer cache;
  palette->writeCacheBytes(cache);
  KEL_TRY(uiParam->setLink(nullptr));

  CWriteSeqBuffer name;
  KEL_TRY(name.writeString(CString::fromUTF8(presetName)));
  CByteBuffer nameBytes;
  name.getBytes(nameBytes);

  KEL_TRY(writeItem(output, "AppDataLocal_uicolor-palette", data, kAppDataTagData));
  KEL_TRY(writeItem(output, "AppDataLocal_uicolor-name", nameBytes, kAppDataTagString));
  KEL_TRY(writeItem(output, "AppDataLocal_ui-palette-cache", cache, kAppDataTagData));
  KEL_TRY(writePresetText(output, presets, datas));
  return nullptr;
}

CError* run(const std::string& document, const std::string& text, const std::string& output) {
  // An empty settings folder of the tool's own: the palette must not start
  // from a cache the machine's user left.
  const std::string config = output + "/palette-tool-settings";
  std::error_code ignored;
  std::filesystem::remove_all(config, ignored);
  std::filesystem::create_directories(config, ignored);
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  CAppData::createStores();

  for (const CCreatorEntry* const* table = kCoreCreatorTables; *table != nullptr; ++table)
    KEL_TRY(CApplication::registerCreatorTable(*table));
  // The palette's own classes, less those the unlinked table replaces.
  static std::vector<CCreatorEntry> colourRows;
  colourRows.clear();
  for (const CCreatorEntry* row = kUIColorCreatorTable; row->tag[0] != 0; ++row)
    if (std::string(row->tag) != "ui:value-list")
      colourRows.push_back(*row);
  colourRows.push_back({"", nullptr, nullptr});
  KEL_TRY(CApplication::registerCreatorTable(colourRows.data()));
  KEL_TRY(CApplication::registerCreatorTable(kUnlinkedCreatorTable));
  KEL_TRY(registerInertViews());

  // Instance trees need the shared tree; the declarations use nothing of it.
  KEL_TRY(CApplication::initSharedObject(CString()));
  CObject* root = nullptr;
  CError* error = CApplication::initRootObject(&root, CString::fromUTF8(document));
  if (error == nullptr) {
    error = buildItems(root, document, text, output);
    root->releaseObject();
  }
  CObject* shared = CObject::getSharedTreeRoot();
  CObject::setSharedTreeRoot(nullptr);
  shared->releaseObject();
  CAppData::destroyStores();
  std::filesystem::remove_all(config, ignored);
  return error;
}

} // namespace
} // namespace kel

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: kel_palette_tool <compiled UserInterface.xml> <palette text> <output folder>\n");
    return 1;
  }
  kel::CError* error = kel::run(argv[1], argv[2], argv[3]);
  if (error == nullptr)
    return 0;
  const std::string message = error->lines().count() > 0 ? error->lines()[0].toStdString() : std::string();
  std::fprintf(stderr, "%s\n", message.c_str());
  kel::destroyError(error);
  return 1;
}
