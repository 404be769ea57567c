#pragma once
// Tests that need an outside tool (Chromium, npm's ws, curl): scripts/setup installs them all. Where
// one is missing the test is skipped, saying which; with KETRAVO_REQUIRE_TOOLS set (CI sets it)
// it fails instead, so that no test goes unrun there.
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

namespace testsupport {

inline bool ToolsRequired() {
  const char* required = std::getenv("KETRAVO_REQUIRE_TOOLS");
  return required && *required && std::strcmp(required, "0") != 0;
}

}  // namespace testsupport

// Skips the test (or fails it, see above); `why` names the missing tool.
#define KETRAVO_SKIP_WITHOUT_TOOL(why)                 \
  do {                                                 \
    if (testsupport::ToolsRequired()) FAIL() << (why); \
    GTEST_SKIP() << (why);                             \
  } while (0)
