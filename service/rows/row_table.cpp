// The request table: the rows of every family of exports, indexed by code.
#include <array>
#include <span>

#include "service/rows/families.h"
#include "service/rows/row.h"

namespace service {
namespace {

constexpr int kLastCode = 1000;

std::array<const Row*, kLastCode + 1> BuildTable() {
  std::array<const Row*, kLastCode + 1> table{};
  for (std::span<const Row> family : RowFamilies())
    for (const Row& row : family) table[static_cast<size_t>(row.code)] = &row;
  return table;
}

}  // namespace

std::vector<std::span<const Row>> RowFamilies() { return {UtilityRows(), CertRows(), RsaRows(), PinRows(), Sm2Rows()}; }

const Row* FindRow(int code) {
  static const std::array<const Row*, kLastCode + 1> table = BuildTable();
  return code >= 0 && code <= kLastCode ? table[static_cast<size_t>(code)] : nullptr;
}

}  // namespace service
