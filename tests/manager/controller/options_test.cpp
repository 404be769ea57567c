// The program's command line: "hidden" only as a whole word, a port, and what is refused.
#include <gtest/gtest.h>

#include "manager/controller/options.h"

TEST(Options, HiddenOnlyAsAWholeWord) {
  struct Case {
    std::vector<std::string> arguments;
    bool hidden;
  } cases[] = {
      {{}, false},
      {{"hidden"}, true},
      {{"HIDDEN"}, false},
      {{"x", "hidden"}, true},
      {{"--port", "0", "hidden"}, true},
      {{"hiddenx"}, false},
      {{"/opt/hidden/ketravo"}, false},  // a path that holds the letters
  };
  for (const Case& c : cases) {
    std::string error;
    auto options = ketravo::ParseArguments(c.arguments, error);
    ASSERT_TRUE(options) << error;
    EXPECT_EQ(options->hidden, c.hidden) << (c.arguments.empty() ? "" : c.arguments.back());
  }
  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"--port"}, {"--port", "x"}, {"--port", "70000"}, {"--help"}}) {
    std::string error;
    EXPECT_FALSE(ketravo::ParseArguments(bad, error));
    EXPECT_FALSE(error.empty());
  }
}
