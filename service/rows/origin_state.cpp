#include "service/rows/origin_state.h"

#include <map>

#include "platform/text.h"
#include "platform/ui/served_caller.h"
#include "service/rows/row.h"

namespace service {

OriginState::OriginState(std::string callerName)
    : caller(std::move(callerName)), lastErrorMessage(platform::Gbk("成功")) {}

OriginState& StateOf(const std::optional<std::string>& origin) {
  static std::map<std::optional<std::string>, OriginState> states;
  std::optional<std::string> key = origin ? std::optional<std::string>(platform::AsciiLower(*origin)) : std::nullopt;
  auto it = states.find(key);
  if (it == states.end()) {
    // A page's name starts with "origin ", the local programs' does not: no page can take theirs.
    std::string caller = key ? "origin " + *key : "local programs";
    it = states.emplace(key, OriginState(std::move(caller))).first;
  }
  return it->second;
}

int CallAsOrigin(OriginState& state, const Row& row, const Args& args, std::string& out) {
  SetAlgorithm(state.signAlgorithm.c_str(), state.symmetricAlgorithm.c_str());
  SetCertChooseType(state.certChooseType);
  SetAttachedSignSourceFilePath(state.attachedSignSourceFilePath.c_str());
  int rc = 0;
  bool errorSet = false;
  {
    platform::ServedCallerScope served(state.caller);
    rc = row.call(args, state, out);
    errorSet = served.ErrorSet();
  }
  // The library's last error outlives every call; only one that this call set is the origin's.
  if (errorSet) {
    state.lastErrorCode = GetErrorCode();
    state.lastErrorMessage.clear();  // a code without a message leaves it so
    GetErrorMessage(state.lastErrorMessage);
  }
  // The settings and content that the row's export sets.
  switch (row.changes) {
    case Changes::Nothing: break;
    case Changes::ChooseType:
      if (rc == 0) state.certChooseType = args.i(0);
      break;
    case Changes::Algorithms:
      state.signAlgorithm = args.texts[0];
      state.symmetricAlgorithm = args.texts[1];
      break;
    case Changes::ContentPath: state.attachedSignSourceFilePath = args.texts[0]; break;
    case Changes::VerifiedContentOnSuccess:
      if (rc != 0) break;
      [[fallthrough]];
    case Changes::VerifiedContent: GetAttachedSignSource(state.attachedSignSource); break;
  }
  return rc;
}

}  // namespace service
