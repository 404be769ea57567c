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

// The SM2 operations' rows (31 to 50, 55, 56) are a family of their own, with the signing bracket
// SM2SignInit, export, SM2SignFinal in the rows' calls; they come with the library's SM2 exports.

// Every family.
std::vector<std::span<const Row>> RowFamilies();

}  // namespace service
