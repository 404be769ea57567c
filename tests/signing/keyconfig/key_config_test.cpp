/*
 * Tests the key configuration reader against XML files written into temporary directories. It
 * covers lookup of a device type by provider name or by device name, listing every device type,
 * building the file's path from a directory and a bitness, and parsing a decrypt form from a
 * parameter-number string. Config writes each fixture and, unless told it is malformed, has
 * xmllint confirm it is well-formed, so a failed lookup points at the reader, not the fixture.
 * Names compare byte for byte, and device names come back in code page 936, produced here through
 * Gbk.
 */
#include "signing/keyconfig/key_config.h"

#include <gtest/gtest.h>

#include "platform/text.h"
#include "tests/support/support.h"

using platform::Gbk;
namespace kc = sablin::keyconfig;

namespace {

struct Config {
  testsupport::TempDir dir;
  // Declared after dir, so dir already exists when this initializer uses it. Swapping the two
  // members would use an unconstructed TempDir.
  std::string path = (dir / "QUVOKeyConfig.xml").string();
  explicit Config(const std::string& utf8Xml, bool wellFormed = true) {
    testsupport::WriteFile(path, utf8Xml);
    if (wellFormed) {
      // An independent reader agrees that the fixture is XML.
      EXPECT_EQ(testsupport::RunCommand("xmllint --noout --nonet " + testsupport::ShellQuote(path)).exitCode, 0)
          << utf8Xml;
    }
  }
};

// Holds two DEV elements named Soft CSP, a DEV nested under Group, a device name in Chinese and a
// DEV without cspname, with TimeStampURL elements between them.
const char* kTwoTypes = R"(<?xml version="1.0" encoding="UTF-8"?>
<KeyConfig>
  <DEV>
    <gmdll>/opt/first.so</gmdll>
    <cspname>Soft CSP</cspname>
    <devname>SoftKey</devname>
    <sealdll>/opt/seal.so</sealdll>
    <sm2decrypt>Decrypt5</sm2decrypt>
    <parameternumber>52</parameternumber>
  </DEV>
  <Group><DEV><cspname>Nested CSP</cspname><gmdll>/opt/nested.so</gmdll></DEV></Group>
  <TimeStampURL>http://tsa.example/first</TimeStampURL>
  <DEV>
    <cspname>Soft CSP</cspname>
    <gmdll>/opt/second.so</gmdll>
  </DEV>
  <DEV><cspname>Other CSP</cspname><gmdll>/opt/other.so</gmdll><devname>文鼎创Key</devname></DEV>
  <DEV><gmdll>/opt/nameless.so</gmdll></DEV>
  <TimeStampURL>http://tsa.example/second</TimeStampURL>
</KeyConfig>
)";

}  // namespace

TEST(KeyConfig, LookupByProvider) {
  Config config(kTwoTypes);
  struct Case {
    std::string cspName;
    const char* library;  // null: no device type
  } cases[] = {
      {"Soft CSP", "/opt/first.so"},                          // the first of two, though "gmdll" comes before "cspname"
      {"Other CSP", "/opt/other.so"}, {"soft csp", nullptr},  // letter case matters
      {"Soft CSP ", nullptr},         {"Nested CSP", nullptr},  // not a child of the root
      {"", "/opt/nameless.so"},                                 // a "DEV" without "cspname" has the empty name
  };
  // Only DEV children of the root count. The first match in document order wins, and names must
  // match exactly, trailing space and letter case included.
  for (const Case& c : cases) {
    auto type = kc::FindByProvider(config.path, c.cspName);
    ASSERT_EQ(type.has_value(), c.library != nullptr) << c.cspName;
    if (type) {
      EXPECT_EQ(type->deviceLibrary, c.library) << c.cspName;
    }
  }
  auto type = kc::FindByProvider(config.path, "Soft CSP");
  ASSERT_TRUE(type);
  EXPECT_EQ(type->cspName, "Soft CSP");
  EXPECT_EQ(type->devName, "SoftKey");
  EXPECT_EQ(type->sealLibrary, "/opt/seal.so");
  EXPECT_EQ(type->decryptFunction, "Decrypt5");
  EXPECT_EQ(type->parameterNumber, "52");
  auto other = kc::FindByProvider(config.path, "Other CSP");
  ASSERT_TRUE(other);
  // Missing child elements read as empty strings instead of failing the lookup.
  EXPECT_EQ(other->sealLibrary, "");  // a child it lacks reads as empty
  EXPECT_EQ(other->decryptFunction, "");
}

TEST(KeyConfig, LookupByDeviceNameInCodePage936) {
  Config config(kTwoTypes);
  // The fixture is UTF-8, yet only the GBK form of the name matches, so returned values are in
  // code page 936 whatever the file's encoding.
  auto type = kc::FindByDeviceName(config.path, Gbk("文鼎创Key"));
  ASSERT_TRUE(type);
  EXPECT_EQ(type->deviceLibrary, "/opt/other.so");
  EXPECT_FALSE(kc::FindByDeviceName(config.path, "文鼎创Key"));  // UTF-8 bytes are another name
  EXPECT_EQ(kc::FindByDeviceName(config.path, "SoftKey")->cspName, "Soft CSP");
}

TEST(KeyConfig, TheSameFileDeclaredGb2312) {
  // The same kind of content, now encoded in GBK and declared GB2312, including element names and
  // a path. Values come back as the same GBK bytes.
  std::string xml =
      Gbk("<?xml version=\"1.0\" encoding=\"GB2312\"?><配置><DEV><cspname>文鼎创 CSP</cspname>"
          "<devname>文鼎创Key</devname><gmdll>/opt/证书/lib.so</gmdll></DEV></配置>");
  testsupport::TempDir dir;
  std::string path = (dir / "k.xml").string();
  testsupport::WriteFile(path, xml);
  EXPECT_EQ(testsupport::RunCommand("xmllint --noout " + testsupport::ShellQuote(path)).exitCode, 0);
  auto type = kc::FindByDeviceName(path, Gbk("文鼎创Key"));
  ASSERT_TRUE(type);
  EXPECT_EQ(type->cspName, Gbk("文鼎创 CSP"));
  EXPECT_EQ(type->deviceLibrary, Gbk("/opt/证书/lib.so"));
}

TEST(KeyConfig, ValuesAsWritten) {
  Config config(
      "<r><DEV><cspname>A&amp;B</cspname><gmdll> /opt/x y.so\n</gmdll>"
      "<gmdll>/opt/later.so</gmdll></DEV></r>");
  auto type = kc::FindByProvider(config.path, "A&B");
  ASSERT_TRUE(type);
  // Entity references in text are resolved, so A&amp;B matches A&B. Surrounding white space is
  // kept, and of two gmdll children the first is used.
  EXPECT_EQ(type->deviceLibrary, " /opt/x y.so\n");  // the first "gmdll", white space kept
}

TEST(KeyConfig, NoDeviceTypeFromAnUnusableFile) {
  testsupport::TempDir dir;
  // A missing file, an empty path, unclosed XML and a root without DEV children all give no device
  // type.
  EXPECT_FALSE(kc::FindByProvider((dir / "missing.xml").string(), "Soft CSP"));
  EXPECT_FALSE(kc::FindByProvider("", "Soft CSP"));
  Config malformed("<r><DEV><cspname>Soft CSP</cspname></DEV>", false);
  EXPECT_FALSE(kc::FindByProvider(malformed.path, "Soft CSP"));
  Config empty("<r/>");
  EXPECT_FALSE(kc::FindByProvider(empty.path, ""));
}

// libxml2 expands the entities left in the tree whenever a text is read, without a limit: a key
// configuration that declares entities is unreadable, however small it is.
TEST(KeyConfig, DeclaredEntitiesMakeTheFileUnreadable) {
  std::string uses;
  // Makes 50000 references to a 1000-character entity. The TimeStampURL text is over 150000 bytes
  // as written but would be 50 million characters once expanded.
  for (int i = 0; i < 50000; ++i) uses += "&e;";
  const std::string dev = "<DEV><cspname>Soft CSP</cspname><gmdll>/opt/a.so</gmdll></DEV>";
  const std::string docs[] = {
      "<!DOCTYPE r [<!ENTITY e \"" + std::string(1000, 'x') + "\">]><r>" + dev + "<TimeStampURL>" + uses +
          "</TimeStampURL></r>",
      "<!DOCTYPE r [<!ENTITY e \"never used\">]><r>" + dev + "</r>",
  };
  ASSERT_GT(docs[0].size(), 150000u);
  // Both documents are refused, the second although its entity is never used, so declaring an
  // entity is enough.
  for (const std::string& doc : docs) {
    Config config(doc);
    EXPECT_FALSE(kc::FindByProvider(config.path, "Soft CSP"));
  }
  // A DOCTYPE with only an element declaration stays readable, so it is entity declarations, not a
  // DOCTYPE, that make a file unusable.
  Config plain("<!DOCTYPE r [<!ELEMENT r ANY>]><r>" + dev + "</r>");
  EXPECT_TRUE(kc::FindByProvider(plain.path, "Soft CSP"));
}

TEST(KeyConfig, EveryDeviceTypeInDocumentOrder) {
  Config config(kTwoTypes);
  auto types = kc::AllDeviceTypes(config.path);
  // kTwoTypes has five DEV elements, but one sits under Group, leaving four in document order,
  // with both Soft CSP entries kept.
  ASSERT_EQ(types.size(), 4u);  // the nested one is no child of the root
  EXPECT_EQ(types[0].deviceLibrary, "/opt/first.so");
  EXPECT_EQ(types[0].parameterNumber, "52");
  EXPECT_EQ(types[1].deviceLibrary, "/opt/second.so");
  EXPECT_EQ(types[2].devName, Gbk("文鼎创Key"));
  EXPECT_EQ(types[3].cspName, "");
  Config malformed("<r><DEV><cspname>Soft CSP</cspname></DEV>", false);
  EXPECT_TRUE(kc::AllDeviceTypes(malformed.path).empty());
  EXPECT_TRUE(kc::AllDeviceTypes("").empty());
}

TEST(KeyConfig, PathByBitness) {
  std::string windir = "/etc/ketravo";
  // Bitness 64 selects SysWOW64 and 32 selects System32 under the given directory. An empty or
  // null directory gives an empty path.
  EXPECT_EQ(kc::BuildConfigPath(&windir, 64), "/etc/ketravo/SysWOW64/QUVOKeyConfig.xml");
  EXPECT_EQ(kc::BuildConfigPath(&windir, 32), "/etc/ketravo/System32/QUVOKeyConfig.xml");
  std::string empty;
  EXPECT_EQ(kc::BuildConfigPath(&empty, 64), "");
  EXPECT_EQ(kc::BuildConfigPath(nullptr, 64), "");
}

TEST(KeyConfig, ReadAnewByEveryLookup) {
  Config config("<r><DEV><cspname>C</cspname><gmdll>/opt/old.so</gmdll></DEV></r>");
  EXPECT_EQ(kc::FindByProvider(config.path, "C")->deviceLibrary, "/opt/old.so");
  // Rewriting the file between calls shows that nothing is cached, since each lookup parses the
  // file again.
  testsupport::WriteFile(config.path, "<r><DEV><cspname>C</cspname><gmdll>/opt/new.so</gmdll></DEV></r>");
  EXPECT_EQ(kc::FindByProvider(config.path, "C")->deviceLibrary, "/opt/new.so");
}

TEST(KeyConfig, DecryptFormFromParameterNumber) {
  // The text is read as a leading decimal integer n, with leading white space and a sign allowed
  // and trailing text ignored. arguments is n / 10 and extra is n % 10. So "4 1" reads 4, giving 0
  // and 4, and "-41" gives -4 and -1 by truncating division. An overflowing number reads as
  // 2147483647, giving 214748364 and 7.
  struct Case {
    const char* text;
    int arguments, extra;
  } cases[] = {
      {"41", 4, 1},  {"51", 5, 1},  {"52", 5, 2},    {"5", 0, 5},
      {"", 0, 0},    {"abc", 0, 0}, {" 41", 4, 1},   {"\t+52", 5, 2},
      {"41x", 4, 1}, {"4 1", 0, 4}, {"-41", -4, -1}, {"99999999999999999999", 214748364, 7},
  };
  for (const Case& c : cases) {
    kc::DecryptForm form = kc::ParseDecryptForm(c.text);
    EXPECT_EQ(form.arguments, c.arguments) << c.text;
    EXPECT_EQ(form.extra, c.extra) << c.text;
  }
}
