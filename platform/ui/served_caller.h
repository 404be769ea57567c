#pragma once
// Whom the signing library serves on this thread when it is called on someone else's behalf.
//
// The local service calls the library's exports for every page the user allowed and for the local
// programs. Around each request it names the requester here; the library then keeps the PIN
// typed for one requester for that requester alone, and refuses to spend a key's last PIN retry
// on a requester's guess. A direct caller of the library sets nothing.
//
// It lives in this one shared library because the service and libSablin both link it: a process
// holds one, whatever module asks. The name is per thread: the library reads it on the thread
// that called the export.
#include <string>

namespace platform {

// Names `caller` as the one served on this thread while it lives; scopes nest.
class ServedCallerScope {
 public:
  explicit ServedCallerScope(std::string caller);
  ~ServedCallerScope();
  ServedCallerScope(const ServedCallerScope&) = delete;
  ServedCallerScope& operator=(const ServedCallerScope&) = delete;

  const std::string& Caller() const { return caller_; }
  // Whether the library set its last error code while this scope was the innermost one.
  bool ErrorSet() const { return errorSet_; }

 private:
  friend void NoteErrorSet();
  std::string caller_;
  ServedCallerScope* outer_;
  bool errorSet_ = false;
};

// The caller served on this thread now; null for a direct call of the library.
const std::string* ServedCaller();

// The library's word that it set its last error code: the caller's requester failed, even where
// the code is the one the library already held.
void NoteErrorSet();

}  // namespace platform
