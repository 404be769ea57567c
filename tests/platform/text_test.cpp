#include "platform/text.h"

#include <gtest/gtest.h>

using platform::CutGbk;
using platform::GbkToUtf8;
using platform::Utf8ToGbk;

TEST(Text, ConvertsBothWays) {
  struct Case {
    const char* utf8;
    const char* gbk;
  } cases[] = {
      {"", ""},
      {"abc", "abc"},
      {"中文", "\xD6\xD0\xCE\xC4"},
      {"€", "\x80"},  // the euro sign is a single byte in CP936
      {"数字证书ABC",
       "\xCA\xFD\xD7\xD6\xD6\xA4\xCA\xE9"
       "ABC"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8ToGbk(c.utf8), c.gbk) << c.utf8;
    EXPECT_EQ(GbkToUtf8(c.gbk), c.utf8) << c.utf8;
  }
}

TEST(Text, CharactersWithoutGbkFormBecomeQuestionMarks) {
  EXPECT_EQ(Utf8ToGbk("a😀b"), "a?b");
  EXPECT_EQ(Utf8ToGbk("\xD8\xB3"), "?");            // Arabic letter
  EXPECT_EQ(Utf8ToGbk("x\xFFy"), "x?y");            // not UTF-8 at all
  EXPECT_EQ(Utf8ToGbk("中\xE6\x96"), "\xD6\xD0?");  // cut sequence at the end
  EXPECT_FALSE(platform::IsGbkRepresentable("a😀"));
  EXPECT_TRUE(platform::IsGbkRepresentable("中文€"));
  // The service reads a lone surrogate as U+FFFD so that it is refused: GBK has no such character.
  EXPECT_FALSE(platform::IsGbkRepresentable("\xEF\xBF\xBD"));
  EXPECT_FALSE(platform::IsGbkRepresentable("\xED\xA0\xBD"));  // a surrogate in UTF-8 is no UTF-8
}

TEST(Text, Utf16AndBmpStrings) {
  EXPECT_EQ(platform::Utf16ToGbk(u"中文a"),
            "\xD6\xD0\xCE\xC4"
            "a");
  EXPECT_EQ(platform::Utf16BeBytesToGbk(std::string("\x4E\x2D\x00\x41", 4)),
            "\xD6\xD0"
            "A");
}

TEST(Text, CutNeverSplitsADoubleByteCharacter) {
  std::string gbk = Utf8ToGbk("a中文");  // 1 + 2 + 2 bytes
  EXPECT_EQ(CutGbk(gbk, 10), gbk);
  EXPECT_EQ(CutGbk(gbk, 5), gbk);
  EXPECT_EQ(CutGbk(gbk, 4), Utf8ToGbk("a中"));
  EXPECT_EQ(CutGbk(gbk, 3), Utf8ToGbk("a中"));
  EXPECT_EQ(CutGbk(gbk, 2), "a");
  EXPECT_EQ(CutGbk(gbk, 0), "");
  EXPECT_EQ(CutGbk("\x80\x80z", 2), "\x80\x80");  // the euro sign is one byte
}

TEST(Text, ValidUtf8IsWhatRfc3629Allows) {
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      {"", true},
      {std::string("a\0b", 3), true},
      {"中文 €", true},
      {"\xF0\x9F\x98\x80", true},  // U+1F600
      {"\xF4\x8F\xBF\xBF", true},  // U+10FFFF
      {"\xED\x9F\xBF", true},      // U+D7FF, just below the surrogates
      {"\xEE\x80\x80", true},      // U+E000, just above them
      {"\xFF", false},
      {"\x80", false},      // a continuation byte alone
      {"\xC0\xAF", false},  // overlong "/"
      {"\xC1\xBF", false},
      {"\xE0\x80\xAF", false},      // overlong, three bytes
      {"\xF0\x80\x80\xAF", false},  // overlong, four bytes
      {"\xED\xA0\x80", false},      // U+D800, a surrogate
      {"\xED\xBF\xBF", false},      // U+DFFF
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"\xE4\xB8", false},   // cut at the end
      {"\xE4\xB8x", false},  // cut by another character
      {"\xC3\xA9\xC3", false},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::IsValidUtf8(c.text), c.valid) << testing::PrintToString(c.text);
}

TEST(Text, ExactConversionsOrNone) {
  struct Case {
    std::string utf8;
    bool exact;
  } cases[] = {
      {"", true},          {"C:/数字证书/文件.txt", true}, {"r😀.txt", false},  // no CP936 form: never "r?.txt"
      {"a\xFFz", false},                                                       // not UTF-8
      {"\xE4\xB8", false},                                                     // cut short
  };
  for (const Case& c : cases) {
    std::optional<std::string> gbk = platform::Utf8ToGbkExact(c.utf8);
    ASSERT_EQ(gbk.has_value(), c.exact) << c.utf8;
    if (gbk) {
      EXPECT_EQ(*gbk, Utf8ToGbk(c.utf8));
      EXPECT_EQ(platform::GbkToUtf8Exact(*gbk), c.utf8);
    }
  }
  // CP936 bytes that are no character: a lone lead byte, a byte CP936 does not use.
  for (std::string gbk : {"a\x81", "\xFF", "x\xD6"}) EXPECT_FALSE(platform::GbkToUtf8Exact(gbk)) << gbk;
}
