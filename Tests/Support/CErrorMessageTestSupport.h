#pragma once
// The message line of an error, for tests that compare it with a string.

#include "Core/CError.h"

#include <string>

namespace kel::testing_errors {

// The error's message line followed by "\n"; the error is destroyed. "" for
// no error.
inline std::string errorMessage(CError* error) {
  CString text;
  takeErrorText(error, text, false);
  return text.toStdString();
}

} // namespace kel::testing_errors
