// libFuzzer target for the conditions of a state switch ("if" attributes of
// its state declarations), which come from user-interface documents.
//
// Input: the condition text as UTF-8. The switch's default bridge is "b" and
// no bridge object exists, so a condition that parses ends at the lookup of
// its bridge. Each run must hold:
//   - nothing reads outside the text;
//   - an expression read without error has at least one group, each group at
//     least one condition, and each condition at least one value.

#include "Core/CError.h"
#include "Core/CString.h"
#include "Core/System/CApplication.h"
#include "Core/Tree/CObject.h"
#include "UI/Binding/CStateSwitch.h"
#include "UI/Binding/CUIBindingCreatorTable.h"
#include "../FuzzCheck.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

using namespace kel;

using kel::fuzz::check;

CStateSwitch& stateSwitch() {
  static CStateSwitch* made = [] {
    destroyError(CApplication::registerCreatorTable(kObjectCreatorTable));
    destroyError(CApplication::registerCreatorTable(kUIBindingCreatorTable));
    CObject* root = CObject::create();
    root->makeTreeRoot(nullptr);
    CObject::setSharedTreeRoot(root);
    CObject* object = nullptr;
    check(root->addChild(&object, CString("ui:state-switch"), CString("switch"), false) == nullptr);
    auto* found = dynamic_cast<CStateSwitch*>(object);
    check(found != nullptr);
    found->setDefaultBridge(CString("b"));
    return found;
  }();
  return *made;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096)
    return 0;
  const CString text = CString::fromUTF8(std::string_view(reinterpret_cast<const char*>(data), size));
  CStateSwitch::CExpression expression;
  CError* error = stateSwitch().buildExpression(text, expression);
  if (error == nullptr) {
    check(!expression.groups.empty());
    for (const auto& group : expression.groups) {
      check(!group.conditions.empty());
      for (const auto& condition : group.conditions)
        check(!condition.values.empty());
    }
  }
  destroyError(error);
  return 0;
}
