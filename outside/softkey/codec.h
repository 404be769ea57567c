#pragma once
// Byte strings as text in the state file: hex and Base64 (OpenSSL's coder).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace softkey {

std::string ToHex(const uint8_t* data, size_t size);
std::string ToBase64(const std::vector<uint8_t>& data);
std::optional<std::vector<uint8_t>> FromBase64(std::string_view text);

}  // namespace softkey
