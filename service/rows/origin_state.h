#pragma once
// The library's state is one per process, yet the service serves every page the user allowed.
// So each origin (and the local programs, which send no Origin, as one more) keeps its own copy
// of what requests change: it goes into the library through the exports before each of the
// origin's requests, and what the request changed comes back after it. A page that works alone
// works the same beside others, and none sees or steers another's settings, certificate, errors
// or verified content. The PIN cache stays in the library: the service names the origin as the
// caller it serves around each request (platform/ui/served_caller.h), and the library keeps one
// cache per caller, so a PIN typed for one page signs for no other.
#include <optional>
#include <string>

#include "signing/sablin.h"

namespace service {

struct Args;
struct Row;

struct OriginState {
  explicit OriginState(std::string caller);

  // The name under which the library serves the origin: its PIN cache is this name's.
  const std::string caller;

  // Put into the library before each request; the library's values after loading at first.
  std::string signAlgorithm = "SHA1RSA";
  std::string symmetricAlgorithm = "DES3CBC";
  int certChooseType = 1;
  std::string attachedSignSourceFilePath;
  // What the origin's own requests left: codes 7, 8 and 17 answer from these. CP936.
  int lastErrorCode = 0;
  std::string lastErrorMessage;
  std::string attachedSignSource;
  // The certificate record of the origin's requests: chosen by one, used by later ones.
  CertInfoRecord record{};
};

// The state of an origin (compared without case, as the user's decisions are); none: the
// local programs. Created on first use; only the service thread uses it.
OriginState& StateOf(const std::optional<std::string>& origin);

// Calls the row's export(s) as `state`'s origin: its values into the library first, then the
// call, then back into `state` what the call changed (the last error when it failed, and the
// settings and content that the row's export sets). Returns the row's result.
int CallAsOrigin(OriginState& state, const Row& row, const Args& args, std::string& out);

}  // namespace service
