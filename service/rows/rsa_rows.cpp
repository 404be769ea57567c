// Rows of the RSA signatures and envelopes.
#include "service/rows/families.h"

namespace service {
namespace {

using R = ReplyKind;

// Each Text row returns 0 through the comma operator, so its reply is only the output text the
// export left; a failure reaches the page only as an error the export set, which CallAsOrigin
// keeps as the origin's last error for codes 7 and 8.
const Row kRows[] = {
    // PKCS#7 signatures.
    {9, "ss", R::Text,
     [](const Args& a, OriginState& o, std::string& out) { return DetachSign(a.s(0), a.s(1), &o.record, out), 0; }},
    {10, "spp", R::Text,
     [](const Args& a, OriginState& o, std::string& out) {
       // "spp": params 1 and 2 are paths, read as CP936 with each "\" turned to "/"; the record
       // goes before the last path here.
       return DetachSignEx(a.s(0), a.s(1), &o.record, a.s(2), out), 0;
     }},
    {11, "ss", R::Rc,
     [](const Args& a, OriginState& o, std::string&) { return VerifyDetachedSign(a.s(0), a.s(1), &o.record); }},
    {12, "spp", R::Rc,
     [](const Args& a, OriginState& o, std::string&) {
       // A verify row returns the export's own result, which the Rc reply turns into "0" for 0 and
       // "-1" for anything else.
       return VerifyDetachedSignEx(a.s(0), a.s(1), a.s(2), &o.record);
     }},
    {13, "ss", R::Text,
     [](const Args& a, OriginState& o, std::string& out) { return AttachSign(a.s(0), a.s(1), &o.record, out), 0; }},
    {14, "spp", R::Text,
     [](const Args& a, OriginState& o, std::string& out) {
       // Same order as code 10: the record before the last path.
       return AttachSignEx(a.s(0), a.s(1), &o.record, a.s(2), out), 0;
     }},
    {15, "s", R::Rc, [](const Args& a, OriginState& o, std::string&) { return VerifyAttachedSign(a.s(0), &o.record); },
     Changes::VerifiedContent},
    {16, "p", R::Rc,
     [](const Args& a, OriginState& o, std::string&) { return VerifyAttachedSignEx(a.s(0), &o.record); }},
    // Raw signatures.
    {19, "ss", R::Text,
     [](const Args& a, OriginState& o, std::string& out) { return Sign(a.s(0), a.s(1), &o.record, out), 0; }},
    {20, "spp", R::Text,
     [](const Args& a, OriginState& o, std::string& out) { return SignEx(a.s(0), a.s(1), &o.record, a.s(2), out), 0; }},
    {21, "sss", R::Rc, [](const Args& a, OriginState&, std::string&) { return VerifySign(a.s(0), a.s(1), a.s(2)); }},
    {22, "spps", R::Rc,
     [](const Args& a, OriginState&, std::string&) { return VerifySignEx(a.s(0), a.s(1), a.s(2), a.s(3)); }},
    {53, "ss", R::Text,
     [](const Args& a, OriginState& o, std::string& out) { return SignHash(a.s(0), a.s(1), &o.record, out), 0; }},
    {54, "sss", R::Rc,
     [](const Args& a, OriginState&, std::string&) { return VerifySignHash(a.s(0), a.s(1), a.s(2)); }},
    // Envelopes.
    {23, "ss", R::Text,
     [](const Args& a, OriginState&, std::string& out) { return EncryptEnvelop(a.s(0), a.s(1), out), 0; }},
    {24, "psp", R::Text,
     [](const Args& a, OriginState&, std::string& out) { return EncryptEnvelopEx(a.s(0), a.s(1), a.s(2), out), 0; }},
    {25, "s", R::Text, [](const Args& a, OriginState&, std::string& out) { return DecryptEnvelop(a.s(0), out), 0; }},
    {26, "pp", R::Rc, [](const Args& a, OriginState&, std::string&) { return DecryptEnvelopEx(a.s(0), a.s(1)); }},
    {27, "sss", R::Text,
     [](const Args& a, OriginState& o, std::string& out) {
       // This row and code 28 pass the origin's record, while the plain envelope rows 23 to 26
       // leave the OriginState unused.
       return CreateSignedEnvelop(a.s(0), a.s(1), a.s(2), &o.record, out), 0;
     }},
    {28, "spsp", R::Text,
     [](const Args& a, OriginState& o, std::string& out) {
       // "spsp": params 1 and 3 are paths, params 0 and 2 plain texts.
       return CreateSignedEnvelopEx(a.s(0), a.s(1), a.s(2), a.s(3), &o.record, out), 0;
     }},
    {29, "s", R::Text,
     [](const Args& a, OriginState&, std::string& out) { return VerifySignedEnvelop(a.s(0), out), 0; }},
    {30, "pp", R::Rc, [](const Args& a, OriginState&, std::string&) { return VerifySignedEnvelopEx(a.s(0), a.s(1)); }},
};

}  // namespace

// RowFamilies lists this span, and BuildTable stores a pointer to each row at its code, so a later
// family's row with the same code would replace this one.
std::span<const Row> RsaRows() { return kRows; }

}  // namespace service
