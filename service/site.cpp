#include "service/site.h"

#include <algorithm>

#include <libpsl.h>

#include "platform/text.h"
#include "service/peer_policy.h"

namespace service {
namespace {

// The newest of the list built into libpsl and the system's (the publicsuffix package), loaded once.
const psl_ctx_t* SuffixList() {
  static const psl_ctx_t* const list = [] {
    const psl_ctx_t* latest = psl_latest(nullptr);
    return latest ? latest : psl_builtin();
  }();
  return list;
}

}  // namespace

std::string SiteOfHost(std::string_view host) {
  std::string lower = platform::AsciiLower(host);
  if (!lower.empty() && lower.back() == '.') lower.pop_back();
  // An address names itself: the list knows names only.
  bool ipv4 = std::all_of(lower.begin(), lower.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
  if (lower.empty() || lower.front() == '[' || ipv4) return lower;
  const psl_ctx_t* list = SuffixList();
  const char* site = list ? psl_registrable_domain(list, lower.c_str()) : nullptr;
  return site ? std::string(site) : lower;
}

std::string SiteOfOrigin(std::string_view origin) { return SiteOfHost(OriginHost(origin)); }

}  // namespace service
