/*
 * Tests the platform helpers that find the emulated Windows folder, map Windows paths into it,
 * report processor bits and the OS name, and locate the user's temp, program and config folders.
 * Most of them read environment variables or override setters. The tests set these and clear them
 * again at the end, so later tests see the defaults.
 */
#include "platform/system.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/text.h"
#include "tests/support/support.h"

// Without KETRAVO_WINDIR and without a windir folder under KETRAVO_HOME, the machine folder
// /etc/ketravo is used. Once dir/windir exists it is chosen, unless the machine folder holds
// QUVOKeyConfig.xml in System32 or SysWOW64. KETRAVO_WINDIR overrides both, with its trailing
// slash dropped, and a 300-byte value is refused.
TEST(System, WindowsDirectoryFromEnvironmentMachineOrUser) {
  testsupport::TempDir dir;
  ::setenv("KETRAVO_HOME", dir.path().c_str(), 1);
  ::unsetenv("KETRAVO_WINDIR");
  // The machine's own wins over the user's when it holds a key configuration.
  const bool machine = std::filesystem::exists("/etc/ketravo/System32/QUVOKeyConfig.xml") ||
                       std::filesystem::exists("/etc/ketravo/SysWOW64/QUVOKeyConfig.xml");
  EXPECT_EQ(platform::WindowsDirectory(), "/etc/ketravo");
  std::filesystem::create_directory(dir / "windir");
  EXPECT_EQ(platform::WindowsDirectory(), machine ? "/etc/ketravo" : (dir / "windir").string());
  ::setenv("KETRAVO_WINDIR", "/tmp/win/", 1);
  EXPECT_EQ(platform::WindowsDirectory(), "/tmp/win");
  ::setenv("KETRAVO_WINDIR", std::string(300, 'a').c_str(), 1);
  EXPECT_EQ(platform::WindowsDirectory(), std::nullopt);
  ::unsetenv("KETRAVO_WINDIR");
  ::unsetenv("KETRAVO_HOME");
}

// The variable holds UTF-8; the folder is given in the code page, or not at all (said once).
TEST(System, WindowsDirectoryNamedInChinese) {
  ::setenv("KETRAVO_WINDIR", "/tmp/窗口/", 1);
  // The UTF-8 value comes back converted to GBK, without its trailing slash.
  EXPECT_EQ(platform::WindowsDirectory(), platform::Gbk("/tmp/窗口"));
  // 90 Chinese characters: 270 bytes of UTF-8, 180 in the code page, within a path buffer.
  std::string longName;
  for (int i = 0; i < 90; ++i) longName += "窗";
  ::setenv("KETRAVO_WINDIR", ("/" + longName).c_str(), 1);
  EXPECT_EQ(platform::WindowsDirectory(), platform::Gbk("/" + longName));
  ::setenv("KETRAVO_WINDIR", "/tmp/窗口\xf0\x9f\x98\x80", 1);  // an emoji, which CP936 has not
  testing::internal::CaptureStderr();
  // Both calls fail, and stderr is captured so the number of warnings can be counted.
  EXPECT_EQ(platform::WindowsDirectory(), std::nullopt);
  EXPECT_EQ(platform::WindowsDirectory(), std::nullopt);
  const std::string said = testing::internal::GetCapturedStderr();
  ::unsetenv("KETRAVO_WINDIR");
  // Once in the process: a repeated run of the test hears nothing more.
  EXPECT_LE(std::count(said.begin(), said.end(), '\n'), 1) << said;
  // The warning may already have been printed earlier in the process, so it is checked only when
  // present.
  if (!said.empty()) {
    EXPECT_NE(said.find("KETRAVO_WINDIR=/tmp/窗口"), std::string::npos) << said;
  }
}

TEST(System, ArchitectureGivesBits) {
  // The override values 9 and 6 report 64 bits, and 0, 12 and 5 report 32.
  for (auto [arch, bits] : {std::pair{9, 64}, {6, 64}, {0, 32}, {12, 32}, {5, 32}}) {
    platform::SetProcessorArchitectureOverride(arch);
    EXPECT_EQ(platform::OsBits(), bits) << arch;
  }
  platform::SetProcessorArchitectureOverride(std::nullopt);
#if defined(__x86_64__)
  // With the override cleared, an x86-64 build reports the real value 9.
  EXPECT_EQ(platform::ProcessorArchitecture(), 9);
#endif
}

// PRETTY_NAME is preferred and NAME is the fallback when it is missing or empty. Single or double
// quotes are stripped, backslash escapes are undone and CR is trimmed. Text with neither field
// gives nothing.
TEST(System, OsNameFromOsRelease) {
  struct Case {
    const char* text;
    std::optional<std::string> name;
  } cases[] = {
      {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n", "Debian GNU/Linux 12 (bookworm)"},
      {"NAME=Fedora\n", "Fedora"},
      {"NAME='Arch Linux'\n", "Arch Linux"},
      {"PRETTY_NAME=\"A \\\"quoted\\\" \\$name\"\nNAME=x", "A \"quoted\" $name"},
      {"PRETTY_NAME=\"\"\nNAME=Plain\r\n", "Plain"},
      {"ID=debian\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::OsReleaseName(c.text), c.name) << c.text;
}

TEST(System, WindowsPathsUnderTheWindowsFolder) {
  platform::SetWindowsDirectoryOverride("/srv/win");
  struct Case {
    int architecture;
    const char* path;
    std::optional<std::string> local;
  } cases[] = {
      {9, "C:\\Windows\\System32\\QUVOCtl.ocx", "/srv/win/SysWOW64/QUVOCtl.ocx"},
      {0, "C:\\Windows\\System32\\QUVOCtl.ocx", "/srv/win/System32/QUVOCtl.ocx"},
      {9, "c:\\WINDOWS\\syswow64\\a\\b.dll", "/srv/win/SysWOW64/a/b.dll"},
      {9, "D:/Windows/Fonts/x.ttf", "/srv/win/Fonts/x.ttf"},
      {9, "/usr/lib/x.so", "/usr/lib/x.so"},
      {9, "C:\\Program Files\\x.ocx", std::nullopt},
      {9, "C:\\Windows\\System32\\..\\..\\etc\\passwd", std::nullopt},
      {9, "C:\\Windows", std::nullopt},
      {9, "%SystemRoot%\\System32\\x.ocx", std::nullopt},
      {9, "x.ocx", std::nullopt},
      {9, "", std::nullopt},
  };
  for (const Case& c : cases) {
    platform::SetProcessorArchitectureOverride(c.architecture);
    EXPECT_EQ(platform::WindowsPathToLocal(c.path), c.local) << c.path;
  }
  platform::SetProcessorArchitectureOverride(std::nullopt);
  platform::SetWindowsDirectoryOverride(std::nullopt);
}

// The folder is KETRAVO_HOME/tmp, created with mode 0700.
TEST(System, UserTempFolderIsTheUsersAlone) {
  testsupport::TempDir dir;
  ::setenv("KETRAVO_HOME", dir.path().c_str(), 1);
  auto temp = platform::UserTempDirectory();
  ASSERT_TRUE(temp);
  EXPECT_EQ(*temp, (dir / "tmp").string());
  struct stat st;
  ASSERT_EQ(::stat(temp->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Widened by someone: narrowed again.
  ::chmod(temp->c_str(), 0777);
  // A call on the widened folder sets 0700 again.
  ASSERT_TRUE(platform::UserTempDirectory());
  ASSERT_EQ(::stat(temp->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A link in its place, or a file, is refused.
  std::filesystem::remove(*temp);
  std::filesystem::create_directory(dir / "elsewhere");
  std::filesystem::create_directory_symlink(dir / "elsewhere", *temp);
  // A symlink in the folder's place is refused rather than followed.
  EXPECT_EQ(platform::UserTempDirectory(), std::nullopt);
  std::filesystem::remove(*temp);
  testsupport::WriteFile(*temp, "");
  // A regular file in the folder's place is refused too.
  EXPECT_EQ(platform::UserTempDirectory(), std::nullopt);

  ::unsetenv("KETRAVO_HOME");
  ::setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
  // Without KETRAVO_HOME, the folder is ketravo under XDG_CACHE_HOME.
  EXPECT_EQ(platform::UserTempDirectory(), (dir / "cache" / "ketravo").string());
  ::unsetenv("XDG_CACHE_HOME");
}

TEST(System, ProgramAndConfigFolders) {
  auto program = platform::ProgramPath();
  ASSERT_TRUE(program);
  // The path of the running test binary.
  EXPECT_TRUE(program->ends_with("/platform_tests")) << *program;
  ::setenv("XDG_CONFIG_HOME", "/cfg/", 1);
  // The trailing slash is dropped.
  EXPECT_EQ(platform::ConfigDirectory(), "/cfg");
  const char* home = std::getenv("HOME");
  std::string savedHome = home ? home : "";
  ::setenv("XDG_CONFIG_HOME", "relative", 1);
  ::setenv("HOME", "/home/someone", 1);
  // A relative XDG_CONFIG_HOME is ignored in favour of HOME/.config.
  EXPECT_EQ(platform::ConfigDirectory(), "/home/someone/.config");
  ::unsetenv("XDG_CONFIG_HOME");
  // HOME is put back as it was, or removed if it was unset.
  if (home) ::setenv("HOME", savedHome.c_str(), 1);
  else ::unsetenv("HOME");
}
