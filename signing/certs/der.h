#pragma once
// A small bounds-checked reader of DER tag-length-value items.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace sablin::certs {

struct DerItem {
  uint8_t tag = 0;                  // the first identifier byte (class, constructed bit, number)
  std::span<const uint8_t> content;
};

// Reads the item at the front of `input` and moves `input` past it. Nothing when the item is
// cut short or its length is indefinite or wider than four bytes.
std::optional<DerItem> ReadDerItem(std::span<const uint8_t>& input);

// The serial number of a DER certificate: the content octets of its INTEGER exactly as encoded,
// most significant first, a leading 00 sign byte included.
std::optional<std::span<const uint8_t>> CertificateSerialBytes(std::span<const uint8_t> der);

}  // namespace sablin::certs
