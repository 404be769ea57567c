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

// The calls of the row itself: `calls` without the five that put the origin's values into the
// library before it (three settings, the marking of the last error code and its reading) and
// without what is read back after it (from the last error code on).
std::vector<std::string> RowCalls();

}  // namespace fake
