#include "platform/ui/served_caller.h"

namespace platform {
namespace {

thread_local const std::string* current = nullptr;

}  // namespace

ServedCallerScope::ServedCallerScope(std::string caller) : caller_(std::move(caller)), outer_(current) {
  current = &caller_;
}

ServedCallerScope::~ServedCallerScope() { current = outer_; }

const std::string* ServedCaller() { return current; }

}  // namespace platform
