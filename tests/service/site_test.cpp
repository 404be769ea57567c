// The site of an origin, from the public suffix list: what the user must read, and what the door
// shares its places by.
#include <gtest/gtest.h>

#include "service/site.h"

TEST(Site, IsTheRegistrableDomain) {
  struct {
    const char* origin;
    const char* site;
  } cases[] = {
      {"https://www.icbc.com.cn", "icbc.com.cn"},
      {"https://www.icbc-bank.com.cn", "icbc-bank.com.cn"},
      {"https://a.b.gov.cn:8443", "b.gov.cn"},
      {"https://shop.example.co.uk", "example.co.uk"},
      {"http://login.rnicrosoft-mwm.example:36820", "rnicrosoft-mwm.example"},
      {"https://WWW.Example.COM.", "example.com"},
      {"https://user.github.io", "user.github.io"},
      {"http://localhost:8080", "localhost"},
      {"http://127.0.0.1:26750", "127.0.0.1"},
      {"http://[::1]:8080", "[::1]"},
      {"https://com.cn", "com.cn"},
  };
  for (const auto& c : cases) EXPECT_EQ(service::SiteOfOrigin(c.origin), c.site) << c.origin;
}
