#pragma once
// Support of the fuzz targets that build a plug-in instance's parameters
// from the registry tests' declarations ("registry-shared.xml", embedded by
// the build under the table a target passes): the process set-up and the
// staged creation of the instance's objects, and the undo history the
// instance's interface base holds. A failure of either is a fault
// of the target, not of its input, and aborts.

#include "Audio/Graph/CAudioDeclCreatorTable.h"
#include "Audio/Params/CAudioParamCollector.h"
#include "Audio/Params/CAudioParamRegistry.h"
#include "Audio/Params/CAudioParamUndo.h"
#include "Audio/Converters/CAudioConverterCreatorTable.h"
#include "Core/System/CAppData.h"
#include "Core/System/CApplication.h"
#include "Core/CError.h"
#include "Core/Tree/CObject.h"
#include "Core/Tree/CObjectLookup.h"

#include "FuzzCheck.h"
#include "Core/IO/CResourceMap.h"

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace kel::fuzzsupport {

using kel::fuzz::check;

// The instance's undo history as its interface base holds it (its collector
// from "param-collector").
class CFuzzUndo : public CAudioParamUndo {
public:
  CError* init() override {
    KEL_TRY(CAudioParamUndo::init());
    CAudioParamCollector* collector = nullptr;
    KEL_TRY(findObjectByAttr(collector, CString("param-collector"), true));
    setCollector(collector);
    return nullptr;
  }
};

using Attrs = std::vector<std::pair<const char*, const char*>>;

// Adds a child, sets its attributes and runs its three stages.
inline CObject* addStaged(CObject* owner, const char* tag, const char* name, const Attrs& attrs) {
  CObject* child = nullptr;
  CError* error = owner->addChild(&child, CString(tag), CString(name), false);
  for (const auto& [key, value] : attrs) {
    if (error == nullptr)
      error = child->setAttrText(CString(key), CString(value));
  }
  if (error == nullptr)
    error = child->init();
  if (error == nullptr)
    error = child->initAttrs();
  if (error == nullptr)
    error = child->initChilds();
  check(error == nullptr);
  return child;
}

// Once per process: the parameter layers' creator tables and the target's
// own, the documents, private application-data stores below a temporary
// folder of that name, and the shared tree from "registry-shared.xml".
inline void prepareRegistryProcess(std::initializer_list<const CCreatorEntry*> tables,
                                   const CEmbeddedResource* documents, const char* folderName) {
  for (const CCreatorEntry* table : {kObjectCreatorTable, kAudioConverterCreatorTable, kAudioDeclCreatorTable,
                                     kAudioParamCollectorCreatorTable, kAudioParamRegistryCreatorTable})
    destroyError(CApplication::registerCreatorTable(table));
  for (const CCreatorEntry* table : tables)
    destroyError(CApplication::registerCreatorTable(table));
  CResourceMap::registerResources(documents);
  const std::string folder = (std::filesystem::temp_directory_path() / folderName).string();
  std::filesystem::create_directories(folder);
  setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
  CAppData::destroyStores();
  CAppData::createStores();
  CObject* shared = CObject::create();
  shared->makeTreeRoot(nullptr);
  CObject::setSharedTreeRoot(shared);
  check(shared->loadXMLData(CString("registry-shared.xml"), true) == nullptr);
}

} // namespace kel::fuzzsupport
