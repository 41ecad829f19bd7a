#pragma once
// CAudioProcessBypassStateDef ("audio:process-bypass-state"): a named
// condition on one or two parameter values. Process and link declarations of
// a container name it by its id; while it holds, the container leaves the
// process or link out of its graph.
//
// A condition compares a parameter with "value" (within 0.1) or tests it
// against "range", a text such as "[1;3]", "(0;*)" or "[1;2;0.5]": brackets
// choose inclusive or exclusive bounds, "*" is no bound, the optional third
// item is the step (0.01 otherwise). Bounds and tested values are counted in
// whole steps (rounded half away from zero), so a value within half a step of
// a bound counts as on it. With "and-param" both conditions must hold;
// "is-inverted" negates the result.
//
// Call sequence: made by the document loader under a container declaration;
// init reads and checks the attributes; the container binds the parameters
// it names (CAudioProcessBypassState) and asks isActive at every rebuild.
//
// Ownership: a child of its container declaration in the shared tree; the
// names are the attributes' own texts. Threads: built on the loading thread,
// read-only afterwards; isActive reads value storages without locks on the
// thread that rebuilds the graph.

#include "Core/CError.h"
#include "Core/Tree/CObject.h"
#include "Core/CString.h"
#include "Core/KelTypes.h"

namespace kel {

class CAudioParamStorage;
class CAudioProcessBypassStateDef;

// A set of values counted in steps: lower ... upper, each bound optional and
// inclusive or exclusive.
struct CAudioValueRange {
  u8 valid = 0;
  i32 lower = 0;
  u8 noLower = 0;
  u8 lowerInclusive = 0;
  i32 upper = 0;
  u8 noUpper = 0;
  u8 upperInclusive = 0;
  f64 step = 0.0;

  // Reads a range text; false (and the range invalid) when it is malformed,
  // including a step that is not above zero.
  bool parse(const CString& text);
  bool contains(f64 value) const noexcept;
};

// What a container keeps per bypass-state declaration: its group and the
// value storages of the parameters the declaration names (null for an
// absent and-parameter).
struct CAudioProcessBypassState {
  u32 group = 0;
  const CAudioProcessBypassStateDef* declaration = nullptr;
  const CAudioParamStorage* values = nullptr;
  const CAudioParamStorage* andValues = nullptr;
};

class CAudioProcessBypassStateDef : public CObject {
public:
  CAudioProcessBypassStateDef() = default;
  ~CAudioProcessBypassStateDef() override = default;

  //==== fields (valid after a successful init)
  i32 getId() const noexcept { return id_; }
  const CString& getParamName() const noexcept { return paramName_ != nullptr ? *paramName_ : emptyString; }
  // Empty without a second condition.
  const CString& getAndParamName() const noexcept { return andParamName_ != nullptr ? *andParamName_ : emptyString; }
  bool hasAndParam() const noexcept { return !getAndParamName().isEmpty(); }
  f64 getValue() const noexcept { return value_; }
  f64 getAndValue() const noexcept { return andValue_; }
  const CAudioValueRange& getRange() const noexcept { return range_; }
  const CAudioValueRange& getAndRange() const noexcept { return andRange_; }
  bool isInverted() const noexcept { return inverted_ != 0; }

  // Whether the condition holds for the state's group and element. Each
  // parameter is tested against its own range when it has one, else
  // compared with its value.
  bool isActive(const CAudioProcessBypassState& state, i32 element) const noexcept;

  //==== overrides
  [[nodiscard]] CError* init() override;

private:
  // The range attribute when given (message on a malformed one), else the value.
  [[nodiscard]] CError* readCondition(const char* rangeAttr, const char* valueAttr, CAudioValueRange& range,
                                      f64& value, const char* message);

  i32 id_ = 0;
  const CString* paramName_ = nullptr;
  f64 value_ = 0.0;
  CAudioValueRange range_;
  const CString* andParamName_ = nullptr;
  f64 andValue_ = 0.0;
  CAudioValueRange andRange_;
  u8 inverted_ = 0;
};

} // namespace kel
