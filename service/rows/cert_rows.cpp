// Rows of certificate choice and information.
#include "service/rows/families.h"

namespace service {
namespace {

// Code 0's row is marked ChooseType: CallAsOrigin keeps the integer as the origin's choose type
// only when SetCertChooseType returns 0, and puts it back into the library before that origin's
// later requests.
const Row kRows[] = {
    {0, "i", ReplyKind::Rc, [](const Args& a, OriginState&, std::string&) { return SetCertChooseType(a.i(0)); },
     Changes::ChooseType},
    {1, "sssssss", ReplyKind::Rc,
     [](const Args& a, OriginState& o, std::string&) {
       // The chosen certificate lands in this origin's own record, which its later signing rows
       // pass on.
       return SetCertEx(a.s(0), a.s(1), a.s(2), a.s(3), a.s(4), a.s(5), a.s(6), &o.record);
     }},
    {2, "ssssss", ReplyKind::Rc,
     [](const Args& a, OriginState& o, std::string&) {
       return SetCert(a.s(0), a.s(1), a.s(2), a.s(3), a.s(4), a.s(5), &o.record);
     }},
    {3, "is", ReplyKind::Text,
     [](const Args& a, OriginState& o, std::string& out) { return GetCertInfo(a.i(0), a.s(1), &o.record, out), 0; }},
};

}  // namespace

std::span<const Row> CertRows() { return kRows; }

}  // namespace service
