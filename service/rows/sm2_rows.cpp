// Rows of the SM2 operations: signatures made on a USB key, their verification, signed data and
// envelopes. Every row that signs on the key runs the signing bracket: SM2SignInit with the filter
// and the service's record, the export only when that opened the key, and SM2SignFinal always,
// so that no key connection outlives a request.
#include "service/rows/families.h"

namespace service {
namespace {

using R = ReplyKind;

template <typename Sign>
int Bracket(const char* filter, CertInfoRecord* rec, Sign sign) {
  if (SM2SignInit(filter, rec) == 0) sign();
  SM2SignFinal();
  return 0;
}

const Row kRows[] = {
    // Raw signatures.
    {31, "ss", R::Text,
     [](const Args& a, OriginState& o, std::string& out) {
       return Bracket(a.s(0), &o.record, [&] { SM2Sign(a.s(1), out); });
     }},
    {32, "spp", R::Text,
     [](const Args& a, OriginState& o, std::string& out) {
       return Bracket(a.s(0), &o.record, [&] { SM2SignEx(a.s(1), a.s(2), out); });
     }},
    {33, "sss", R::Rc, [](const Args& a, OriginState&, std::string&) { return SM2VerifySign(a.s(0), a.s(1), a.s(2)); }},
    {34, "spps", R::Rc,
     [](const Args& a, OriginState&, std::string&) { return SM2VerifySignEx(a.s(0), a.s(1), a.s(2), a.s(3)); }},
    // A Base64 signature with the certificate the record already holds: no filter.
    {55, "s", R::Text,
     [](const Args& a, OriginState& o, std::string& out) {
       return Bracket("", &o.record, [&] { SM2SignBase64(a.s(0), out); });
     }},
    {56, "sss", R::Rc,
     [](const Args& a, OriginState&, std::string&) { return SM2VerifySignBase64(a.s(0), a.s(1), a.s(2)); }},
    // Signed data.
    {35, "ss", R::Text,
     [](const Args& a, OriginState& o, std::string& out) {
       return Bracket(a.s(0), &o.record, [&] { SM2DetachSign(a.s(1), &o.record, out); });
     }},
    {36, "spp", R::Text,
     [](const Args& a, OriginState& o, std::string& out) {
       return Bracket(a.s(0), &o.record, [&] { SM2DetachSignEx(a.s(1), &o.record, a.s(2), out); });
     }},
    {37, "ss", R::Rc,
     [](const Args& a, OriginState& o, std::string&) { return SM2VerifyDetachedSign(a.s(0), a.s(1), &o.record); }},
    {38, "spp", R::Rc,
     [](const Args& a, OriginState& o, std::string&) {
       return SM2VerifyDetachedSignEx(a.s(0), a.s(1), a.s(2), &o.record);
     }},
    // These two read JSON strings only: a missing or non-string parameter gets "Not Found".
    {39, "cc", R::Text,
     [](const Args& a, OriginState& o, std::string& out) {
       return Bracket(a.s(0), &o.record, [&] { SM2AttachSign(a.s(1), &o.record, out); });
     }},
    {40, "cff", R::Text,
     [](const Args& a, OriginState& o, std::string& out) {
       return Bracket(a.s(0), &o.record, [&] { SM2AttachSignEx(a.s(1), &o.record, a.s(2), out); });
     }},
    {41, "s", R::Rc,
     [](const Args& a, OriginState& o, std::string&) { return SM2VerifyAttachedSign(a.s(0), &o.record); },
     Changes::VerifiedContentOnSuccess},
    {42, "p", R::Rc,
     [](const Args& a, OriginState& o, std::string&) { return SM2VerifyAttachedSignEx(a.s(0), &o.record); }},
    // Envelopes; the signed ones open and close the key connection themselves.
    {43, "ss", R::Text,
     [](const Args& a, OriginState&, std::string& out) { return SM2EncryptEnvelop(a.s(0), a.s(1), out), 0; }},
    {44, "psp", R::TextOrRc,
     [](const Args& a, OriginState&, std::string& out) { return SM2EncryptEnvelopEx(a.s(0), a.s(1), a.s(2), out); }},
    {45, "s", R::Text, [](const Args& a, OriginState&, std::string& out) { return SM2DecryptEnvelop(a.s(0), out), 0; }},
    {46, "pp", R::Rc, [](const Args& a, OriginState&, std::string&) { return SM2DecryptEnvelopEx(a.s(0), a.s(1)); }},
    {47, "sss", R::Text,
     [](const Args& a, OriginState& o, std::string& out) {
       return SM2CreateSignedEnvelop(a.s(0), a.s(1), a.s(2), &o.record, out), 0;
     }},
    {48, "spsp", R::Text,
     [](const Args& a, OriginState& o, std::string& out) {
       return SM2CreateSignedEnvelopEx(a.s(0), a.s(1), a.s(2), a.s(3), &o.record, out), 0;
     }},
    {49, "s", R::Text,
     [](const Args& a, OriginState&, std::string& out) { return SM2VerifySignedEnvelop(a.s(0), out), 0; }},
    {50, "pp", R::Rc,
     [](const Args& a, OriginState&, std::string&) { return SM2VerifySignedEnvelopEx(a.s(0), a.s(1)); }},
};

}  // namespace

std::span<const Row> Sm2Rows() { return kRows; }

}  // namespace service
