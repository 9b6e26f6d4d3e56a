#pragma once
// Rows of the local text screen as text, for comparing screens in tests.
#include <string>

namespace testsupport {

// The characters of a screen row (1-based), trailing blanks trimmed.
std::string ScreenRow(int row);

}  // namespace testsupport
