// Rows of the key's PIN.
#include "service/rows/families.h"

namespace service {
namespace {

const Row kRows[] = {
    {52, "", ReplyKind::Rc, [](const Args&, OriginState&, std::string&) { return ClearPin(); }},
    {95, "s", ReplyKind::Decimal,
     [](const Args& a, OriginState& o, std::string&) { return VerifyPin(a.s(0), &o.record); }},
};

}  // namespace

std::span<const Row> PinRows() { return kRows; }

}  // namespace service
