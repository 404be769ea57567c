#include "platform/system.h"

#include <cstdlib>

#include <gtest/gtest.h>

TEST(System, WindowsDirectoryFromEnvironmentOrDefault) {
  ::unsetenv("KETRAVO_WINDIR");
  EXPECT_EQ(platform::WindowsDirectory(), "/etc/ketravo");
  ::setenv("KETRAVO_WINDIR", "/tmp/win/", 1);
  EXPECT_EQ(platform::WindowsDirectory(), "/tmp/win");
  ::setenv("KETRAVO_WINDIR", std::string(300, 'a').c_str(), 1);
  EXPECT_EQ(platform::WindowsDirectory(), std::nullopt);
  ::unsetenv("KETRAVO_WINDIR");
}

TEST(System, ArchitectureGivesBits) {
  for (auto [arch, bits] : {std::pair{9, 64}, {6, 64}, {0, 32}, {12, 32}, {5, 32}}) {
    platform::SetProcessorArchitectureOverride(arch);
    EXPECT_EQ(platform::OsBits(), bits) << arch;
  }
  platform::SetProcessorArchitectureOverride(std::nullopt);
#if defined(__x86_64__)
  EXPECT_EQ(platform::ProcessorArchitecture(), 9);
#endif
}
