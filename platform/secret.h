#pragma once
// A secret text (a PIN) that is wiped from memory when replaced or released.
#include <string>
#include <string_view>

#include <openssl/crypto.h>

namespace platform {

class SecretString {
 public:
  SecretString() = default;
  explicit SecretString(std::string_view value) { Assign(value); }
  SecretString(const SecretString& other) { Assign(other.view()); }
  SecretString& operator=(const SecretString& other) {
    if (this != &other) Assign(other.view());
    return *this;
  }
  ~SecretString() { Clear(); }

  void Assign(std::string_view value) {
    Clear();
    // Reserve first so that the text is never moved by a reallocation that leaves a copy behind.
    value_.reserve(value.size() > 32 ? value.size() : 32);
    value_.assign(value.data(), value.size());
  }
  void Clear() {
    if (value_.capacity() > 0) OPENSSL_cleanse(value_.data(), value_.capacity());
    value_.clear();
  }
  bool empty() const { return value_.empty(); }
  std::string_view view() const { return value_; }
  const char* c_str() const { return value_.c_str(); }

 private:
  std::string value_;
};

}  // namespace platform
