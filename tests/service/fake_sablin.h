#pragma once
// A stand-in for the signing library in the handler tests: every export the service calls
// records its call as "Name(arg|arg|...)" (the service's record shows as "rec"), returns
// fake::result, and a text export sets its output to "out:Name".
#include <string>
#include <vector>

namespace fake {

extern std::vector<std::string> calls;
extern int result;
extern std::string text;  // when not empty, what text exports write in place of "out:Name"

void Reset();
void ClearCalls();

// The calls of the row itself: those made while the service named the caller it serves, without
// the settings put into the library before and what is read back after.
std::vector<std::string> RowCalls();

}  // namespace fake
