// The one DER item reader, and the headers the message writers put in front of their values.
#include "platform/msgcrypto/der.h"

#include <gtest/gtest.h>

namespace der = platform::msgcrypto::der;
using platform::msgcrypto::Bytes;
using platform::msgcrypto::ByteView;

TEST(Der, ReadsItemsWithinBounds) {
  struct Case {
    Bytes bytes;
    bool ok;
    size_t contentSize;
  } cases[] = {
      {{0x04, 0x00}, true, 0},
      {{0x04, 0x81, 0x01, 0xAA}, true, 1},
      {{0x04, 0x82, 0x00, 0x01, 0xAA}, true, 1},
      {{0x1F, 0x81, 0x01, 0x01, 0xAA}, true, 1},  // high tag number
      {{0x04}, false, 0},
      {{0x04, 0x80}, false, 0},                 // indefinite length
      {{0x04, 0x85, 1, 1, 1, 1, 1}, false, 0},  // a length wider than four bytes
      {{0x04, 0x84, 0xFF, 0xFF, 0xFF, 0xFF}, false, 0},
      {{0x1F, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0x01, 0x00}, false, 0},
      {{0x04, 0x02, 0xAA}, false, 0},  // cut short
      {{}, false, 0},
  };
  for (const auto& c : cases) {
    ByteView input(c.bytes);
    der::Item item;
    bool ok = der::ReadItem(input, item);
    EXPECT_EQ(ok, c.ok) << c.bytes.size();
    if (ok) {
      EXPECT_EQ(item.tag, c.bytes[0]);
      EXPECT_EQ(item.content.size(), c.contentSize);
      EXPECT_EQ(item.whole.size(), c.bytes.size());
      EXPECT_TRUE(input.empty());
    } else {
      EXPECT_EQ(input.size(), c.bytes.size());  // not moved
    }
  }
  // A high tag number never passes for the single-byte tag of its first byte's class.
  Bytes high = {0xBF, 0x81, 0x00, 0x00};
  ByteView input(high);
  der::Item item;
  EXPECT_FALSE(der::ReadItem(input, der::kContextConstructed0, item));
}

TEST(Der, WrittenValuesReadBackAtEveryLengthForm) {
  for (size_t length : {0u, 0x7Fu, 0x80u, 0xFFu, 0x100u, 0xFFFFu, 0x10000u}) {
    Bytes content(length, 0x5A);
    Bytes value = der::Value(der::kOctetString, content);
    EXPECT_EQ(value.size(), der::EncodedSize(length)) << length;
    Bytes twice = der::Concat({value, value});
    ByteView input(twice);
    der::Item first, second;
    ASSERT_TRUE(der::ReadItem(input, der::kOctetString, first)) << length;
    ASSERT_TRUE(der::ReadItem(input, der::kOctetString, second)) << length;
    EXPECT_TRUE(input.empty());
    EXPECT_TRUE(std::equal(first.content.begin(), first.content.end(), content.begin(), content.end()));
    EXPECT_EQ(first.whole.size(), value.size());
  }
}
