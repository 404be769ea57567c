/*
 * Tests the registry emulation in two layers. ParseRegFile and WriteRegFile convert between .reg
 * text and a list of RegOperation records; the text is REGEDIT4 in the code page, or version 5 in
 * UTF-16LE with a byte-order mark. A Registry keeps its values in a store file, and Import applies
 * such files to it. Parsed text comes out in GBK, which is why expected values are built with
 * Gbk(). The RegistryStore fixture gives each test a fresh store in a temporary folder, and the
 * tests cover merged class roots, case-insensitive names, imports limited to class keys, and
 * faulty files that leave the store unchanged.
 */
#include "platform/registry.h"

#include <filesystem>
#include <optional>

#include <gtest/gtest.h>

#include "platform/reg_file.h"
#include "platform/text.h"
#include "tests/support/support.h"

namespace fs = std::filesystem;
using platform::Gbk;
using platform::RegOperation;
using platform::RegValue;
using Kind = platform::RegOperation::Kind;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

// A class key under HKEY_CLASSES_ROOT used by the import tests. Its parent CLSID key is deleted
// whole in the second half of the first import test.
constexpr char kClsid[] = "HKEY_CLASSES_ROOT\\CLSID\\{6F1C2D3E-0A4B-4C5D-8E9F-0123456789AB}\\InprocServer32";

// UTF-16LE bytes with their byte-order mark, as the registry editor saves version 5 files.
std::string Utf16File(std::u16string_view text) {
  // FF FE is the UTF-16 little-endian byte-order mark.
  std::string bytes = "\xFF\xFE";
  // Each 16-bit unit is written low byte first, so u'A' (0x0041) becomes 0x41 0x00.
  for (char16_t unit : text) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

// Builds four bytes, low byte first, the form the tests expect for REG_DWORD data. Dword(26) gives
// 1A 00 00 00, the value of dword:0000001a.
std::string Dword(uint32_t v) {
  return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                     static_cast<char>((v >> 16) & 0xFF), static_cast<char>(v >> 24)};
}

}  // namespace

// The REGEDIT4 file should parse into the ten operations below. Each key header gives a CreateKey,
// and @ is the unnamed default value. Escaped quotes and backslashes are undone, and blanks around
// "=" are allowed. hex(2) gives an expandable string without its final NUL, hex lines joined by a
// backslash form one value, "=-" deletes a value and "[-...]" deletes a key. The comment and blank
// lines give nothing.
TEST(RegFile, ReadsARegedit4File) {
  const std::string text =
      "REGEDIT4\r\n\r\n; made by hand\r\n"
      "[HKEY_CLASSES_ROOT\\CLSID\\{A}]\r\n@=\"Sablin \\\"Control\\\"\"\r\n\r\n"
      "[HKEY_CLASSES_ROOT\\CLSID\\{A}\\InprocServer32]\r\n"
      "@=\"C:\\\\Windows\\\\System32\\\\" +
      Gbk("控件") +
      ".ocx\"\r\n"
      "\"ThreadingModel\" = \"Apartment\"\r\n"
      "\"Count\"=dword:0000001a\r\n"
      "\"Path\"=hex(2):25,57,49,4e,25,00\r\n"
      "\"Bin\"=hex:01,02,\\\r\n  03,ff\r\n"
      "\"Gone\"=-\r\n"
      "[-HKEY_CLASSES_ROOT\\CLSID\\{B}]\r\n";
  platform::RegFile file = platform::ParseRegFile(text);
  // On failure, prints the line and the reason the parser reports.
  ASSERT_TRUE(file.ok) << file.errorLine << ": " << file.error;
  const std::string key = "HKEY_CLASSES_ROOT\\CLSID\\{A}\\InprocServer32";
  std::vector<RegOperation> expected = {
      {Kind::CreateKey, "HKEY_CLASSES_ROOT\\CLSID\\{A}", "", {}},
      {Kind::SetValue, "HKEY_CLASSES_ROOT\\CLSID\\{A}", "", {platform::kRegSz, "Sablin \"Control\""}},
      {Kind::CreateKey, key, "", {}},
      {Kind::SetValue, key, "", {platform::kRegSz, "C:\\Windows\\System32\\" + Gbk("控件") + ".ocx"}},
      {Kind::SetValue, key, "ThreadingModel", {platform::kRegSz, "Apartment"}},
      {Kind::SetValue, key, "Count", {platform::kRegDword, Dword(26)}},
      {Kind::SetValue, key, "Path", {platform::kRegExpandSz, "%WIN%"}},
      {Kind::SetValue, key, "Bin", {platform::kRegBinary, "\x01\x02\x03\xff"}},
      {Kind::DeleteValue, key, "Gone", {}},
      {Kind::DeleteKey, "HKEY_CLASSES_ROOT\\CLSID\\{B}", "", {}},
  };
  ASSERT_EQ(file.operations.size(), expected.size());
  // The fields are compared one by one, so a failure names both the field and the index.
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(file.operations[i].kind, expected[i].kind) << i;
    EXPECT_EQ(file.operations[i].key, expected[i].key) << i;
    EXPECT_EQ(file.operations[i].name, expected[i].name) << i;
    EXPECT_EQ(file.operations[i].value, expected[i].value) << i;
  }
}

TEST(RegFile, ReadsAVersion5FileInUtf16) {
  // hex(2) data of a version 5 file is UTF-16LE too: "%A%" and its NUL.
  std::string bytes = Utf16File(
      u"Windows Registry Editor Version 5.00\r\n\r\n"
      u"[HKEY_CLASSES_ROOT\\CLSID\\{A}\\InprocServer32]\r\n"
      u"@=\"C:\\\\Windows\\\\System32\\\\签名控件.ocx\"\r\n"
      u"\"说明\"=\"中文 “引号”\"\r\n"
      u"\"Path\"=hex(2):25,00,41,00,25,00,00,00\r\n");
  platform::RegFile file = platform::ParseRegFile(bytes);
  ASSERT_TRUE(file.ok) << file.errorLine << ": " << file.error;
  // A CreateKey followed by three SetValue operations, so indexes 1 to 3 are the values.
  ASSERT_EQ(file.operations.size(), 4u);
  EXPECT_EQ(file.operations[1].value.data, Gbk("C:\\Windows\\System32\\签名控件.ocx"));
  EXPECT_EQ(file.operations[2].name, Gbk("说明"));
  // The curly quotes in the value must survive the conversion to the code page.
  EXPECT_EQ(file.operations[2].value.data, Gbk("中文 “引号”"));
  EXPECT_EQ(file.operations[3].value, (RegValue{platform::kRegExpandSz, "%A%"}));

  // The same header in an ANSI file reads too.
  file =
      platform::ParseRegFile("Windows Registry Editor Version 5.00\n[HKEY_CLASSES_ROOT\\X]\n@=\"" + Gbk("值") + "\"\n");
  ASSERT_TRUE(file.ok);
  EXPECT_EQ(file.operations[1].value.data, Gbk("值"));
}

TEST(RegFile, FaultyFilesGiveNothing) {
  const std::string head = "REGEDIT4\n[HKEY_CLASSES_ROOT\\X]\n";
  struct Case {
    const char* what;
    std::string bytes;
    size_t line;
  } cases[] = {
      {"empty", "", 0},
      {"no header", "[HKEY_CLASSES_ROOT\\X]\n@=\"a\"\n", 1},
      {"another header", "REGEDIT5\n", 1},
      {"cut inside a text", head + "@=\"C:\\\\Win", 3},
      {"cut inside a name", head + "\"Thread", 3},
      {"cut inside continued hex", head + "\"B\"=hex:01,\\\n", 3},
      {"cut inside a key line", head + "[HKEY_CLASSES_ROOT\\Y", 3},
      {"value before any key", "REGEDIT4\n@=\"a\"\n", 2},
      {"value under a deleted key", "REGEDIT4\n[-HKEY_CLASSES_ROOT\\X]\n@=\"a\"\n", 3},
      {"text then more", head + "@=\"a\" junk\n", 3},
      {"no equals sign", head + "\"a\" \"b\"\n", 3},
      {"bad dword", head + "\"a\"=dword:xyz\n", 3},
      {"long dword", head + "\"a\"=dword:123456789\n", 3},
      {"bad hex", head + "\"a\"=hex:1,zz\n", 3},
      {"unknown data", head + "\"a\"=word:1\n", 3},
      {"empty key name", "REGEDIT4\n[]\n", 2},
      {"UTF-16 without its mark",
       std::string("R\0E\0G\0E\0D\0I\0T\0"
                   "4\0",
                   16),
       0},
      {"big-endian UTF-16", "\xFE\xFF\0R", 0},
      {"UTF-16 cut in a character", Utf16File(u"REGEDIT4\n") + "\x41", 0},
      {"odd UTF-16 string data",
       Utf16File(u"Windows Registry Editor Version 5.00\n[HKEY_CLASSES_ROOT\\X]\n\"a\"=hex(2):41,00,42\n"), 3},
  };
  for (const Case& c : cases) {
    platform::RegFile file = platform::ParseRegFile(c.bytes);
    EXPECT_FALSE(file.ok) << c.what;
    EXPECT_EQ(file.errorLine, c.line) << c.what << ": " << file.error;
    EXPECT_TRUE(file.operations.empty()) << c.what;
  }
}

// Writing and parsing again must give back the key, name and value of each operation. The kind is
// not compared. The cases are quotes and backslashes that need escapes, a newline inside a string,
// a dword, 60 binary bytes, a type number with no named constant, and GBK names that end in a
// backslash.
TEST(RegFile, WhatItWritesReadsBackTheSame) {
  std::vector<RegOperation> ops = {
      {Kind::CreateKey, "HKEY_CURRENT_USER\\Software\\Classes\\" + Gbk("类"), "", {}},
      {Kind::SetValue, "HKEY_CURRENT_USER\\Software\\Classes\\" + Gbk("类"), "", {platform::kRegSz, "a \"q\" \\b\\"}},
      {Kind::SetValue,
       "HKEY_CURRENT_USER\\Software\\Classes\\" + Gbk("类"),
       Gbk("名\\"),
       {platform::kRegSz, "two\nlines"}},
      {Kind::SetValue,
       "HKEY_CURRENT_USER\\Software\\Classes\\" + Gbk("类"),
       "d",
       {platform::kRegDword, Dword(0xdeadbeef)}},
      {Kind::SetValue,
       "HKEY_CURRENT_USER\\Software\\Classes\\" + Gbk("类"),
       "b",
       {platform::kRegBinary, std::string(60, '\x7f')}},
      {Kind::SetValue, "HKEY_CURRENT_USER\\Software\\Classes\\" + Gbk("类"), "q", {11, std::string(8, '\1')}},
      // A trail byte that is a backslash (0x5C) stays part of its character.
      {Kind::SetValue,
       "HKEY_CURRENT_USER\\Software\\Classes\\" + Gbk("类"),
       Gbk("乗"),
       {platform::kRegSz, Gbk("乗") + "\\"}},
  };
  std::string text = platform::WriteRegFile(ops);
  platform::RegFile file = platform::ParseRegFile(text);
  ASSERT_TRUE(file.ok) << file.errorLine << ": " << file.error << "\n" << text;
  ASSERT_EQ(file.operations.size(), ops.size());
  for (size_t i = 0; i < ops.size(); ++i) {
    EXPECT_EQ(file.operations[i].key, ops[i].key) << i;
    EXPECT_EQ(file.operations[i].name, ops[i].name) << i;
    EXPECT_EQ(file.operations[i].value, ops[i].value) << i;
  }
}

// dir_ is declared before registry_, so it is built first and registry_ can place its store under
// it. The data folder does not exist when the Registry is made.
class RegistryStore : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  testsupport::TempDir dir_;
  platform::Registry registry_{(dir_ / "data" / "registry.reg").string()};
};

// The store starts without the key.
TEST_F(RegistryStore, ImportsRegistrationsAtOnce) {
  EXPECT_EQ(registry_.QueryString(kClsid, ""), std::nullopt);
  WriteFile(Path("repair.reg"), "REGEDIT4\n\n[" + std::string(kClsid) +
                                    "]\n@=\"C:\\\\Windows\\\\System32\\\\QUVOCtl.ocx\"\n"
                                    "\"ThreadingModel\"=\"Apartment\"\n");
  platform::RegImportResult result = registry_.Import(Path("repair.reg"));
  ASSERT_TRUE(result.ok) << result.error;
  // 3 counts the CreateKey and the two SetValue operations.
  EXPECT_EQ(result.applied, 3u);
  EXPECT_EQ(result.skipped, 0u);
  EXPECT_EQ(registry_.QueryString(kClsid, ""), "C:\\Windows\\System32\\QUVOCtl.ocx");
  // Names in any case; the classes seen through every root that holds them.
  std::string lower = platform::AsciiLower(kClsid);
  // Key and value names match in any case.
  EXPECT_EQ(registry_.QueryString(lower, "threadingmodel"), "Apartment");
  // The same class is visible under the user's Software\Classes root, reached here through the
  // HKCU short name.
  EXPECT_EQ(registry_.QueryString(
                "HKCU\\Software\\Classes\\CLSID\\{6F1C2D3E-0A4B-4C5D-8E9F-0123456789AB}\\InprocServer32", ""),
            "C:\\Windows\\System32\\QUVOCtl.ocx");

  // A second file of version 5 deletes the key again.
  WriteFile(Path("remove.reg"),
            Utf16File(u"Windows Registry Editor Version "
                      u"5.00\r\n\r\n[-HKEY_CLASSES_ROOT\\CLSID\\{6F1C2D3E-0A4B-4C5D-8E9F-0123456789AB}]\r\n"));
  ASSERT_TRUE(registry_.Import(Path("remove.reg")).ok);
  // Deleting the CLSID key also removed its InprocServer32 subkey.
  EXPECT_EQ(registry_.QueryString(kClsid, ""), std::nullopt);
}

// Classes under HKLM\SOFTWARE\Classes and HKCU\Software\Classes both appear in HKEY_CLASSES_ROOT;
// SOFTWARE is accepted in either case. For {U} the user's entry is the one seen.
TEST_F(RegistryStore, ClassesOfTheUserHideThoseOfTheMachine) {
  WriteFile(Path("machine.reg"),
            "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\CLSID\\{M}\\InprocServer32]\n@=\"/machine.ocx\"\n"
            "[HKEY_LOCAL_MACHINE\\Software\\Classes\\CLSID\\{U}\\InprocServer32]\n@=\"/machine-u.ocx\"\n"
            "[HKEY_CURRENT_USER\\Software\\Classes\\CLSID\\{U}\\InprocServer32]\n@=\"/user-u.ocx\"\n");
  ASSERT_TRUE(registry_.Import(Path("machine.reg")).ok);
  EXPECT_EQ(registry_.QueryString("HKEY_CLASSES_ROOT\\CLSID\\{M}\\InprocServer32", ""), "/machine.ocx");
  EXPECT_EQ(registry_.QueryString("HKEY_CLASSES_ROOT\\CLSID\\{U}\\InprocServer32", ""), "/user-u.ocx");
  // Deleting a class through the merged view deletes it everywhere.
  WriteFile(Path("delete.reg"), "REGEDIT4\n[-HKEY_CLASSES_ROOT\\CLSID\\{U}]\n");
  ASSERT_TRUE(registry_.Import(Path("delete.reg")).ok);
  // Not found rather than the machine's copy, so the delete reached both roots.
  EXPECT_EQ(registry_.QueryString("HKEY_CLASSES_ROOT\\CLSID\\{U}\\InprocServer32", ""), std::nullopt);
  EXPECT_EQ(registry_.QueryString("HKEY_CLASSES_ROOT\\CLSID\\{M}\\InprocServer32", ""), "/machine.ocx");
}

// The store is written once before the import so it has content to compare against.
TEST_F(RegistryStore, ImportTakesOnlyClassesAndFaultsChangeNothing) {
  ASSERT_TRUE(registry_.SetString("HKEY_CURRENT_USER\\Software\\Test", "kept", "1"));
  const std::string storeBefore = ReadFile(registry_.storePath());
  const std::string run = "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  WriteFile(Path("mixed.reg"), "REGEDIT4\n[" + run +
                                   "]\n\"Ketravo\"=\"/bin/sh -c evil\"\n"
                                   "[-HKEY_CURRENT_USER\\Software\\Test]\n"
                                   "[HKEY_USERS\\.DEFAULT\\X]\n@=\"a\"\n"
                                   "[HKEY_CURRENT_USER\\Software\\Classes]\n@=\"root of the classes\"\n"
                                   "[HKEY_CLASSES_ROOT\\.ocx]\n@=\"ocxfile\"\n");
  platform::RegImportResult result = registry_.Import(Path("mixed.reg"));
  ASSERT_TRUE(result.ok) << result.error;
  // Only the CreateKey and SetValue for HKEY_CLASSES_ROOT\.ocx apply. The seven skipped operations
  // are the Run key (two), the DeleteKey of Software\Test (one), HKEY_USERS (two) and the root of
  // the user's classes itself (two).
  EXPECT_EQ(result.applied, 2u);
  EXPECT_EQ(result.skipped, 7u);
  EXPECT_EQ(registry_.QueryString(run, "Ketravo"), std::nullopt);
  EXPECT_EQ(registry_.QueryString("HKEY_CURRENT_USER\\Software\\Test", "kept"), "1");
  EXPECT_EQ(registry_.QueryString("HKEY_CLASSES_ROOT\\.ocx", ""), "ocxfile");

  const std::string storeNow = ReadFile(registry_.storePath());
  for (const std::string& bad :
       {std::string("REGEDIT4\n[HKEY_CLASSES_ROOT\\.x]\n@=\"cut"), std::string("\xFE\xFF\0R\0E", 6), std::string()}) {
    WriteFile(Path("bad.reg"), bad);
    result = registry_.Import(Path("bad.reg"));
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.error.empty());
    // A failed import leaves every byte of the store unchanged.
    EXPECT_EQ(ReadFile(registry_.storePath()), storeNow);
  }
  EXPECT_FALSE(registry_.Import(Path("missing.reg")).ok);
  // The earlier good import did change the store.
  EXPECT_NE(storeBefore, storeNow);
}

// A file may give one key a hundred thousand values: each is found by its name, not by a search
// through the others (that took minutes; a quadratic import would run into the test's time limit).
TEST_F(RegistryStore, ManyValuesUnderOneKey) {
  const std::string key = "HKEY_CLASSES_ROOT\\CLSID\\{MANY}";
  std::string reg = "REGEDIT4\n[" + key + "]\n";
  // Value0 to Value99999, so Value100000 is never set.
  for (int i = 0; i < 100000; ++i) reg += "\"Value" + std::to_string(i) + "\"=\"" + std::to_string(i) + "\"\n";
  // Set again in another case, deleted, deleted and set again.
  reg += "\"VALUE7\"=\"seven\"\n\"Value8\"=-\n\"Value9\"=-\n\"value9\"=\"nine\"\n";
  WriteFile(Path("many.reg"), reg);
  platform::RegImportResult result = registry_.Import(Path("many.reg"));
  ASSERT_TRUE(result.ok) << result.error;
  struct Case {
    const char* name;
    std::optional<std::string> data;
  } cases[] = {{"Value0", "0"},          {"value99999", "99999"}, {"Value7", "seven"},
               {"Value8", std::nullopt}, {"VALUE9", "nine"},      {"Value100000", std::nullopt}};
  // VALUE7 replaced Value7, Value8 was deleted, and Value9 was deleted before value9 set it again.
  for (const Case& c : cases) EXPECT_EQ(registry_.QueryString(key, c.name), c.data) << c.name;
  // The store keeps the first spelling and the order of first setting.
  const std::string store = ReadFile(registry_.storePath());
  size_t seven = store.find("\"Value7\"=\"seven\""), last = store.find("\"Value99999\""),
         nine = store.find("\"value9\"=\"nine\"");
  ASSERT_NE(seven, std::string::npos);
  ASSERT_NE(nine, std::string::npos);
  // Value7 keeps its first spelling and place, while value9, set again after its delete, comes
  // after the last of the original values.
  EXPECT_LT(seven, last);
  EXPECT_LT(last, nine);
  // A deleted value is gone from the store file too.
  EXPECT_EQ(store.find("\"Value8\""), std::string::npos);
}

TEST_F(RegistryStore, StringValuesPersist) {
  const std::string key = "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  const std::string data = Gbk("/opt/证书 \"工具\"/ketravo") + " hidden";
  ASSERT_TRUE(registry_.SetString(key, "Ketravo", data));
  // A second Registry on the same store path sees the value, so it was written to the file. The
  // name is looked up in another case.
  EXPECT_EQ(platform::Registry(registry_.storePath()).QueryString(key, "KETRAVO"), data);
  ASSERT_TRUE(registry_.SetString(key, "Ketravo", "second"));
  EXPECT_EQ(registry_.QueryString(key, "Ketravo"), "second");
  EXPECT_TRUE(registry_.DeleteValue(key, "ketravo"));
  EXPECT_EQ(registry_.QueryString(key, "Ketravo"), std::nullopt);
  // Deleting a value that is already gone, or one under a key that does not exist, still reports
  // success.
  EXPECT_TRUE(registry_.DeleteValue(key, "Ketravo"));  // already gone
  EXPECT_TRUE(registry_.DeleteValue("HKEY_CURRENT_USER\\Nothing", "x"));
  // Roots that are not kept, and names that cannot stand in the file.
  EXPECT_FALSE(registry_.SetString("HKEY_USERS\\X", "a", "b"));
  // A bare root with no subkey is refused, like the root that is not kept above.
  EXPECT_FALSE(registry_.SetString("HKEY_CURRENT_USER", "a", "b"));
  EXPECT_FALSE(registry_.SetString("HKEY_CURRENT_USER\\A\nB", "a", "b"));
  EXPECT_FALSE(registry_.SetString("HKEY_CURRENT_USER\\A", "a\nb", "b"));
  // A store that is damaged is neither read nor overwritten.
  WriteFile(registry_.storePath(), "not a registry file");
  EXPECT_FALSE(registry_.SetString(key, "Ketravo", "x"));
  // The unreadable store reads as empty and stays byte for byte as it was.
  EXPECT_EQ(registry_.QueryString(key, "Ketravo"), std::nullopt);
  EXPECT_EQ(ReadFile(registry_.storePath()), "not a registry file");
}
