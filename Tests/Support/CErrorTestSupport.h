#pragma once
// Turns errors into plain lines, so tests compare what an operation reported
// with ordinary string expectations and no error is leaked.

#include "Core/CError.h"

#include <string>
#include <vector>

namespace kel::testing_errors {

// The error's lines as UTF-8; the error is destroyed.
inline std::vector<std::string> takeLines(CError* error) {
  std::vector<std::string> lines;
  if (error == nullptr)
    return lines;
  for (i32 i = 0; i < error->lines().count(); ++i)
    lines.push_back(error->lines()[i].toStdString());
  destroyError(error);
  return lines;
}

// Line 0 of the error (the message); the error is destroyed. "" for no error.
inline std::string takeMessage(CError* error) {
  const std::vector<std::string> lines = takeLines(error);
  return lines.empty() ? std::string() : lines[0];
}

// Every line of the error, each followed by "\n"; the error is destroyed. ""
// for no error.
inline std::string takeAllLines(CError* error) {
  CString text;
  if (!takeErrorText(error, text, true))
    return std::string();
  return text.toStdString();
}

} // namespace kel::testing_errors

// An operation that must succeed; a failure shows every line of its error.
#define EXPECT_OK(expr) EXPECT_EQ(::kel::testing_errors::takeAllLines(expr), "")
#define ASSERT_OK(expr) ASSERT_EQ(::kel::testing_errors::takeAllLines(expr), "")
