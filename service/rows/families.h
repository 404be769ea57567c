#pragma once
// The families of rows, one file each, as the library's exports come in families.
#include <span>
#include <vector>

#include "service/rows/row.h"

namespace service {

std::span<const Row> UtilityRows();  // settings, random numbers, errors, files; the shell (1000)
std::span<const Row> CertRows();     // certificate choice and information
std::span<const Row> RsaRows();      // RSA signatures and envelopes
std::span<const Row> PinRows();      // the key's PIN
std::span<const Row> Sm2Rows();      // SM2 signatures and envelopes, with the signing bracket

// Every family.
std::vector<std::span<const Row>> RowFamilies();

}  // namespace service
