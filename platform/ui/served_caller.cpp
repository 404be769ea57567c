/*
 * Keeps a per-thread stack of scopes, linked through outer_, whose top names the caller being
 * served. NoteErrorSet marks only that innermost scope.
 */
#include "platform/ui/served_caller.h"

namespace platform {
namespace {

thread_local ServedCallerScope* current = nullptr;

}  // namespace

ServedCallerScope::ServedCallerScope(std::string caller) : caller_(std::move(caller)), outer_(current) {
  // Scopes must end in reverse order of creation on the same thread, or the wrong outer scope is
  // restored.
  current = this;
}

ServedCallerScope::~ServedCallerScope() { current = outer_; }

const std::string* ServedCaller() { return current ? &current->Caller() : nullptr; }

void NoteErrorSet() {
  if (current) current->errorSet_ = true;
}

}  // namespace platform
