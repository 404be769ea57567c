#pragma once
// What every message-crypto call returns: its bytes, or the kind of failure. The signing library
// turns kinds into its error codes; the kinds carry only what a caller can act on.
#include <cstdint>
#include <new>
#include <span>
#include <utility>
#include <vector>

namespace platform::msgcrypto {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

enum class [[nodiscard]] Failure{
    None,
    Malformed,       // the message or value does not parse, or is not of the expected type
    NoContent,       // an attached-content operation on a message that carries none
    BadSignature,    // the signature does not verify
    NoRecipientKey,  // no recipient of the envelope has a key here
    BadKey,          // the key or certificate cannot serve (not RSA, no public key)
    Unsupported,     // an algorithm that is not available
    NoMemory,
    Unreadable,  // content fed piece by piece (a file) could not be read whole
    Failed,      // the operation itself failed (cannot sign, encrypt or decrypt)
};

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}   // NOLINT: implicit, as a return value
  Result(Failure failure) : failure_(failure) {}  // NOLINT
  bool ok() const { return failure_ == Failure::None; }
  Failure failure() const { return failure_; }
  T& value() { return value_; }
  const T& value() const { return value_; }

 private:
  T value_{};
  Failure failure_ = Failure::None;
};

// Runs `body`; an allocation that fails inside it becomes Failure::NoMemory.
template <typename Body>
auto NoMemoryOnBadAlloc(Body&& body) -> decltype(body()) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return Failure::NoMemory;
  }
}

}  // namespace platform::msgcrypto
