#pragma once
// The site a page belongs to: the registrable domain of its host, as the public suffix list has it
// ("icbc.com.cn" for www.icbc.com.cn, "example.co.uk" for a.b.example.co.uk). It is the part of an
// origin that says whom the user answers, and the unit the door shares its places by, so that one
// site's many sub-domains cannot crowd out another site.
#include <string>
#include <string_view>

namespace service {

// The registrable domain of `host` in lower case (a trailing dot kept out). The host itself, in
// lower case, when it has none: an address ("127.0.0.1", "[::1]"), a single label ("localhost"),
// or a public suffix of its own.
std::string SiteOfHost(std::string_view host);

// The site of an origin ("https://www.icbc.com.cn:443"): the SiteOfHost of its host.
std::string SiteOfOrigin(std::string_view origin);

}  // namespace service
