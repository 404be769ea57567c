// Rows of the library's settings and utilities, and the shell's "open" (code 1000).
#include "platform/process/shell_open.h"
#include "service/rows/families.h"

namespace service {
namespace {

// Codes 7, 8 and 17 call no export: they answer from the OriginState that CallAsOrigin fills after
// each of the origin's own calls, so a page never sees another page's error or content. Codes 4
// and 18 are carried back to that state through Algorithms and ContentPath, and code 1000 gets a
// "p" path, so the shell receives "/" where "\" was sent.
const Row kRows[] = {
    {4, "ss", ReplyKind::Rc, [](const Args& a, OriginState&, std::string&) { return SetAlgorithm(a.s(0), a.s(1)); },
     Changes::Algorithms},
    {5, "i", ReplyKind::Text, [](const Args& a, OriginState&, std::string& out) { return GenRandom(a.i(0), out), 0; }},
    {6, "i", ReplyKind::Text,
     [](const Args& a, OriginState&, std::string& out) { return GenRandomEx(a.i(0), out), 0; }},
    // The origin's own last error and attached-signature content, never another page's.
    {7, "", ReplyKind::Decimal, [](const Args&, OriginState& o, std::string&) { return o.lastErrorCode; }},
    {8, "", ReplyKind::Text, [](const Args&, OriginState& o, std::string& out) { return out = o.lastErrorMessage, 0; }},
    {17, "", ReplyKind::Text,
     [](const Args&, OriginState& o, std::string& out) { return out = o.attachedSignSource, 0; }},
    {18, "p", ReplyKind::Empty,
     [](const Args& a, OriginState&, std::string&) { return SetAttachedSignSourceFilePath(a.s(0)), 0; },
     Changes::ContentPath},
    {51, "p", ReplyKind::Rc, [](const Args& a, OriginState&, std::string&) { return CheckFile(a.s(0)); }},
    {1000, "p", ReplyKind::Rc,
     [](const Args& a, OriginState&, std::string&) { return platform::ShellOpen(a.texts[0]) ? 0 : -1; }},
};

}  // namespace

// The array is static, so the pointers that FindRow's table holds into it stay valid for the whole
// run.
std::span<const Row> UtilityRows() { return kRows; }

}  // namespace service
