#pragma once
// Process-wide state (signal handlers, the environment, the UI bridge's Qt application) that a
// test wants to see as a new process has it, whatever tests ran in this one before.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace testsupport {

// Runs `check` in a process started anew for the current test alone (gtest's "threadsafe" death
// test style runs the program again rather than forking this one). `check` returns what went
// wrong, or an empty text; the test fails with that text.
template <class Check>
void ExpectInFreshProcess(Check check) {
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const std::string problem = check();
        if (!problem.empty()) std::fprintf(stderr, "%s\n", problem.c_str());
        std::_Exit(problem.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, style);
}

}  // namespace testsupport
