#pragma once
// A row of the request table: which parameters a FuncCode reads, the export it calls and the
// kind of its reply.
#include <string>
#include <string_view>

#include "service/rows/origin_state.h"
#include "signing/sablin.h"

namespace service {

// How the row's reply is made from the export's result.
enum class ReplyKind {
  Rc,        // "0" when the export returned 0, else "-1"
  Text,      // the output text as the export left it
  Decimal,   // the export's result as decimal text
  Empty,     // the empty text
  TextOrRc,  // the output text, or when it is empty, "0" or "-1" as for Rc
};

// The parameters of one request, read in order, as the export takes them.
struct Args {
  int ints[7] = {};
  std::string texts[7];
  int i(int n) const { return ints[n]; }
  const char* s(int n) const { return texts[n].c_str(); }
};

// The part of the origin's library state that a row's export changes (besides the last error,
// which every failing export sets), so that the origin keeps it for its later requests.
enum class Changes {
  Nothing,
  ChooseType,                // the certificate choose type, when the export succeeds
  Algorithms,                // the sign and symmetric algorithm names
  ContentPath,               // the attached signature's content path
  VerifiedContent,           // the attached signature's verified content, emptied on failure
  VerifiedContentOnSuccess,  // the same, replaced only when the export succeeds
};

struct Row {
  int code;
  // One letter per parameter, param0 first:
  //   i integer (asInt)            s text (asString)            p path (asString, "\" as "/")
  //   c text, JSON strings only (asCString)                      f path, JSON strings only
  std::string_view params;
  ReplyKind reply;
  // Calls the export(s) with the origin's certificate record, or answers from the origin's
  // state: the result (for Rc, Decimal, TextOrRc) and the output text.
  int (*call)(const Args& args, OriginState& origin, std::string& out);
  Changes changes = Changes::Nothing;
};

// The row of a code, or null when the code has none.
const Row* FindRow(int code);

}  // namespace service
