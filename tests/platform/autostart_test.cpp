/*
 * Tests how an argument list becomes the Exec value of a desktop entry, and how the autostart
 * entry is written, found and removed under the folder XDG_CONFIG_HOME names. Arguments passed
 * through Gbk come out in the entry as the UTF-8 text they were made from.
 */
#include "platform/autostart.h"

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/text.h"
#include "tests/support/support.h"

using platform::Gbk;

TEST(Autostart, ExecQuotedAsTheDesktopEntrySpecificationSays) {
  struct Case {
    std::vector<std::string> argv;
    std::string exec;
  } cases[] = {
      {{"/usr/bin/ketravo", "hidden"}, R"("/usr/bin/ketravo" hidden)"},
      {{"/opt/My Tools/ketravo", "hidden"}, R"("/opt/My Tools/ketravo" hidden)"},
      {{Gbk("/opt/证书/ketravo"), "hidden"}, "\"/opt/证书/ketravo\" hidden"},
      // Inside quotes " ` $ \ get a backslash; then every backslash is doubled as a string value's.
      {{"/opt/a\"b`c$d\\e/k"}, R"("/opt/a\\"b\\`c\\$d\\\\e/k")"},
      // A literal percent sign is doubled, so it is no field code.
      {{"/opt/100%/k", "50%"}, R"("/opt/100%%/k" 50%%)"},
      {{"/k", "two words", ""}, R"("/k" "two words" "")"},
      {{"/opt/line\nbreak/k"}, R"("/opt/line\nbreak/k")"},
  };
  // The program is always quoted, other arguments only when they need it, as the bare hidden and
  // the quoted two words show.
  for (const Case& c : cases) EXPECT_EQ(platform::DesktopExecValue(c.argv), c.exec) << c.argv[0];
}

TEST(Autostart, EntryWrittenFoundAndRemoved) {
  testsupport::TempDir dir;
  ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
  // The entry is expected at autostart/<name>.desktop directly under XDG_CONFIG_HOME.
  const std::filesystem::path entry = dir / "autostart" / "Ketravo.desktop";
  EXPECT_EQ(platform::AutostartEntryPath("Ketravo"), entry.string());
  EXPECT_FALSE(platform::AutostartEntryExists("Ketravo"));
  // Removing an entry that is not there counts as success.
  EXPECT_TRUE(platform::RemoveAutostartEntry("Ketravo"));  // nothing to remove

  ASSERT_TRUE(platform::WriteAutostartEntry("Ketravo", {Gbk("/opt/证书 工具/ketravo"), "hidden"}));
  EXPECT_TRUE(platform::AutostartEntryExists("Ketravo"));
  EXPECT_EQ(testsupport::ReadFile(entry),
            "[Desktop Entry]\nType=Application\nName=Ketravo\nExec=\"/opt/证书 工具/ketravo\" hidden\n"
            "X-GNOME-Autostart-enabled=true\n");
  // The written entry must not be writable by others.
  EXPECT_EQ(std::filesystem::status(entry).permissions() & std::filesystem::perms::others_write,
            std::filesystem::perms::none);

  ASSERT_TRUE(platform::RemoveAutostartEntry("Ketravo"));
  EXPECT_FALSE(platform::AutostartEntryExists("Ketravo"));
  // An empty argument list or an empty program path writes no entry.
  EXPECT_FALSE(platform::WriteAutostartEntry("Ketravo", {}));
  EXPECT_FALSE(platform::WriteAutostartEntry("Ketravo", {""}));

  // A folder in the entry's place is no entry.
  std::filesystem::create_directories(entry);
  EXPECT_FALSE(platform::AutostartEntryExists("Ketravo"));
  ::unsetenv("XDG_CONFIG_HOME");
}
