/*
 * Tests XmlDocument as a cursor over a parsed tree. LoadFromBytes or Load parses a whole document,
 * and ToRoot puts the cursor on the root element. FindChild searches the current element's
 * children forward from the last child found. EnterChild makes the found child the current
 * element, and Leave returns to its parent with the search going on after it. ChildText gives the
 * found child's text, its descendants' text included, in code page 936 whatever the input
 * encoding. Input that fails to parse, or that declares any entity, leaves a document with no
 * root, so every cursor call fails or gives an empty text.
 */
#include "platform/xml/xml_document.h"

#include <gtest/gtest.h>

#include "platform/text.h"
#include "tests/support/support.h"

using platform::Gbk;
using platform::XmlDocument;

namespace {

// The result of LoadFromBytes is dropped, so callers judge the load by ToRoot, which fails when
// nothing was loaded.
XmlDocument Parse(std::string_view bytes) {
  XmlDocument xml;
  xml.LoadFromBytes(bytes);
  return xml;
}

}  // namespace

TEST(XmlDocument, CursorWalksChildrenEntersAndLeaves) {
  XmlDocument xml;
  // FindChild skips the comment between the third and fourth a. The last a holds the text 3 and a
  // child i holding 4, so its ChildText is "34".
  ASSERT_TRUE(xml.LoadFromBytes("<r><a>1</a><b><a>inner</a><c>x</c></b><a>2</a><!-- note --><a>3<i>4</i></a></r>"));
  ASSERT_TRUE(xml.ToRoot());
  EXPECT_EQ(xml.ChildText(), "");  // no current child yet
  ASSERT_TRUE(xml.FindChild("a"));
  EXPECT_EQ(xml.ChildText(), "1");
  ASSERT_TRUE(xml.FindChild("b"));
  ASSERT_TRUE(xml.EnterChild());
  // Inside b the search starts over among b's own children, so b's sibling name is not found
  // there.
  EXPECT_FALSE(xml.FindChild("b"));
  ASSERT_TRUE(xml.FindChild("c"));
  EXPECT_FALSE(xml.FindChild("a"));  // "a" lies before "c"
  // RewindChildren moves the search back before the first child, so a sibling that lies earlier
  // can be found again.
  xml.RewindChildren();
  ASSERT_TRUE(xml.FindChild("a"));
  EXPECT_EQ(xml.ChildText(), "inner");
  // Leave makes r current again with b as the found child, so the next FindChild starts after b.
  ASSERT_TRUE(xml.Leave());
  // The search goes on after the element left.
  ASSERT_TRUE(xml.FindChild("a"));
  EXPECT_EQ(xml.ChildText(), "2");
  ASSERT_TRUE(xml.FindChild("a"));
  EXPECT_EQ(xml.ChildText(), "34");
  // The fourth a was the last one, and the forward search runs out rather than wrapping round.
  EXPECT_FALSE(xml.FindChild("a"));
  EXPECT_FALSE(xml.Leave());  // the root has no element above it
  // ToRoot also restarts the search, so the first a is found again.
  EXPECT_TRUE(xml.ToRoot());
  EXPECT_TRUE(xml.FindChild("a"));
  EXPECT_EQ(xml.ChildText(), "1");
}

TEST(XmlDocument, EnterWithoutFoundChildFails) {
  XmlDocument xml = Parse("<r><a/></r>");
  ASSERT_TRUE(xml.ToRoot());
  // EnterChild needs a child that FindChild has found; right after ToRoot there is none.
  EXPECT_FALSE(xml.EnterChild());
  EXPECT_FALSE(xml.FindChild("A"));  // names are case-sensitive
  EXPECT_FALSE(xml.EnterChild());
}

TEST(XmlDocument, UnreadableInputIsADocumentWithoutElements) {
  testsupport::TempDir dir;
  // In turn: no bytes, text that is not markup, a mismatched end tag, two root elements, and a
  // declaration with no element.
  for (std::string_view bytes : {"", "not xml", "<r><a></r>", "<r/><r/>", "<?xml version='1.0'?>"}) {
    XmlDocument xml = Parse(bytes);
    EXPECT_FALSE(xml.ToRoot()) << bytes;
    EXPECT_FALSE(xml.FindChild("a")) << bytes;
    EXPECT_FALSE(xml.EnterChild()) << bytes;
    EXPECT_EQ(xml.ChildText(), "") << bytes;
  }
  XmlDocument xml;
  // A missing file and a folder both fail to load and leave no root behind.
  EXPECT_FALSE(xml.Load((dir / "missing.xml").string()));
  EXPECT_FALSE(xml.ToRoot());
  EXPECT_FALSE(xml.Load(dir.path().string()));  // a folder
  EXPECT_FALSE(xml.ToRoot());
}

TEST(XmlDocument, LoadReplacesTheDocumentAndFindsFilesByAnsiPath) {
  testsupport::TempDir dir;
  testsupport::WriteFile(dir / "配置.xml", "<r><a>file</a></r>");
  XmlDocument xml = Parse("<r><a>old</a></r>");
  // Load takes its path in code page 936, so the UTF-8 path of the Chinese-named file is converted
  // first. A successful load replaces the document parsed before it.
  ASSERT_TRUE(xml.Load(Gbk((dir / "配置.xml").string())));
  ASSERT_TRUE(xml.ToRoot());
  ASSERT_TRUE(xml.FindChild("a"));
  EXPECT_EQ(xml.ChildText(), "file");
  // A failed load drops the earlier document as well.
  EXPECT_FALSE(xml.Load(Gbk((dir / "缺少.xml").string())));
  EXPECT_FALSE(xml.ToRoot());
}

TEST(XmlDocument, TextsComeOutInCodePage936) {
  const std::string utf8Body = "<r><n>文鼎创Key</n><p> /opt/a&amp;b/lib.so </p><c><![CDATA[<x>]]></c></r>";
  std::string gbkBody = Gbk(utf8Body);
  // UTF-16LE built by hand: the BOM FF FE, then each code unit as its low byte followed by its
  // high byte.
  std::string utf16le = "\xFF\xFE";
  for (char16_t c : std::u16string(u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><r><n>文鼎创Key</n></r>")) {
    utf16le += static_cast<char>(c & 0xFF);
    utf16le += static_cast<char>(c >> 8);
  }
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"utf-8 declared", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + utf8Body},
      {"utf-8 undeclared", utf8Body},
      {"utf-8 with BOM", "\xEF\xBB\xBF" + utf8Body},
      {"gb2312 declared", "<?xml version=\"1.0\" encoding=\"GB2312\"?>" + gbkBody},
      {"gbk declared", "<?xml version='1.0' encoding='gbk'?>" + gbkBody},
      {"utf-16 with BOM", utf16le},
  };
  for (const Case& c : cases) {
    XmlDocument xml = Parse(c.bytes);
    ASSERT_TRUE(xml.ToRoot()) << c.name;
    ASSERT_TRUE(xml.FindChild("n")) << c.name;
    EXPECT_EQ(xml.ChildText(), Gbk("文鼎创Key")) << c.name;
    // Only the UTF-8 and GBK bodies hold p and c. The UTF-16 document ends after n, so this check
    // is skipped for it.
    if (xml.FindChild("p")) {
      EXPECT_EQ(xml.ChildText(), " /opt/a&b/lib.so ") << c.name;  // white space kept, entity decoded
      ASSERT_TRUE(xml.FindChild("c"));
      EXPECT_EQ(xml.ChildText(), "<x>") << c.name;
    }
  }
}

TEST(XmlDocument, CharactersOnlyGbkHoldsReadFromAGb2312Declaration) {
  // "镕" is in GBK but not in GB2312; a file saved on Windows as "GB2312" may hold it.
  std::string bytes = "<?xml version=\"1.0\" encoding=\"gb2312\"?><r><n>" + Gbk("朱镕基") + "</n></r>";
  // The declared GB2312 must be decoded with the wider GBK table; otherwise the middle character
  // would not come back as the same bytes.
  XmlDocument xml = Parse(bytes);
  ASSERT_TRUE(xml.ToRoot());
  ASSERT_TRUE(xml.FindChild("n"));
  EXPECT_EQ(xml.ChildText(), Gbk("朱镕基"));
}

TEST(XmlDocument, NoEntityNoDtdNoNetwork) {
  testsupport::TempDir dir;
  testsupport::WriteFile(dir / "secret.txt", "SECRET");
  testsupport::WriteFile(dir / "ext.dtd", "<!ENTITY leak SYSTEM \"secret.txt\">");
  std::string secret = "file://" + (dir / "secret.txt").string();
  std::string dtd = "file://" + (dir / "ext.dtd").string();
  // a0 is ten characters and each of a1 to a9 refers ten times to the one before it, so expanding
  // a9 would give 10^9 × 10 = 10^10 characters.
  std::string billion = "<!DOCTYPE r [<!ENTITY a0 \"xxxxxxxxxx\">";
  for (int i = 1; i <= 9; ++i) {
    std::string body;
    for (int k = 0; k < 10; ++k) body += "&a" + std::to_string(i - 1) + ";";
    billion += "<!ENTITY a" + std::to_string(i) + " \"" + body + "\">";
  }
  billion += "]><r><a>&a9;</a></r>";
  // A document that declares entities, of whatever kind, is refused at the declaration.
  const std::string declaring[] = {
      "<!DOCTYPE r [<!ENTITY leak SYSTEM \"" + secret + "\">]><r><a>x&leak;y</a></r>",
      "<!DOCTYPE r [<!ENTITY % p SYSTEM \"" + dtd + "\"> %p;]><r><a>x&leak;y</a></r>",
      "<!DOCTYPE r [<!ENTITY leak SYSTEM \"http://127.0.0.1:1/x\">]><r><a>x&leak;y</a></r>",
      "<!DOCTYPE r [<!ENTITY lib \"/opt/lib.so\">]><r><a>&lib;</a></r>",
      "<!DOCTYPE r [<!ENTITY lib \"/opt/lib.so\">]><r><a>never used</a></r>",
      "<!DOCTYPE r [<!ENTITY % p \"x\">]><r><a>y</a></r>",
      billion,
  };
  for (const std::string& doc : declaring) {
    XmlDocument xml;
    // The document is refused whether the entity is external, parameter or internal, used or
    // unused, so no expansion ever starts.
    EXPECT_FALSE(xml.LoadFromBytes(doc)) << doc;
    EXPECT_FALSE(xml.ToRoot()) << doc;
  }
  // An external DTD is never loaded.
  XmlDocument xml = Parse("<!DOCTYPE r SYSTEM \"" + dtd + "\"><r><a>x&leak;y</a></r>");
  // Either outcome passes. The document may fail to parse, but if it parses, the referenced file's
  // content must not appear in it.
  if (xml.ToRoot() && xml.FindChild("a")) {
    EXPECT_EQ(xml.ChildText().find("SECRET"), std::string::npos);
  }
  // A DOCTYPE that declares no entity is ordinary XML.
  xml = Parse("<!DOCTYPE r [<!ELEMENT r ANY>]><r><a>&amp;&#x41;</a></r>");
  ASSERT_TRUE(xml.ToRoot());
  ASSERT_TRUE(xml.FindChild("a"));
  // The predefined entity and the character reference are still decoded: &amp; becomes & and
  // &#x41; becomes A.
  EXPECT_EQ(xml.ChildText(), "&A");
}
