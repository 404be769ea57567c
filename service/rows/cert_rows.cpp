// Rows of certificate choice and information.
#include "service/rows/families.h"

namespace service {
namespace {

const Row kRows[] = {
    {0, "i", ReplyKind::Rc, [](const Args& a, CertInfoRecord*, std::string&) { return SetCertChooseType(a.i(0)); }},
    {1, "sssssss", ReplyKind::Rc,
     [](const Args& a, CertInfoRecord* rec, std::string&) {
       return SetCertEx(a.s(0), a.s(1), a.s(2), a.s(3), a.s(4), a.s(5), a.s(6), rec);
     }},
    {2, "ssssss", ReplyKind::Rc,
     [](const Args& a, CertInfoRecord* rec, std::string&) {
       return SetCert(a.s(0), a.s(1), a.s(2), a.s(3), a.s(4), a.s(5), rec);
     }},
    {3, "is", ReplyKind::Text,
     [](const Args& a, CertInfoRecord* rec, std::string& out) { return GetCertInfo(a.i(0), a.s(1), rec, out), 0; }},
};

}  // namespace

std::span<const Row> CertRows() { return kRows; }

}  // namespace service
