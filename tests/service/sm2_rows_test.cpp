// The SM2 rows of the request table against the stand-in library: the export each code calls
// with its arguments in order, the signing bracket around the rows that sign on a key, the rows
// that read JSON strings only, and the reply of the file envelope row.
#include <gtest/gtest.h>

#include "service/request_handler.h"
#include "tests/service/fake_sablin.h"

using namespace service;

namespace {

// The reply and every call, joined by " ".
std::pair<std::string, std::string> Handle(const std::string& json) {
  fake::ClearCalls();
  std::string reply = HandleRequest(json);
  std::string calls;
  for (const std::string& call : fake::RowCalls()) calls += (calls.empty() ? "" : " ") + call;
  return {reply, calls};
}

std::string Request(int code) {
  std::string json = "{\"FuncCode\":" + std::to_string(code);
  for (int n = 0; n < 7; ++n) json += ",\"param" + std::to_string(n) + "\":\"v" + std::to_string(n) + "\"";
  return json + "}";
}

}  // namespace

// Written from the table of SM2 rows.
TEST(Sm2Rows, EveryCodeCallsItsExportsWithTheirArgumentsInOrder) {
  struct Case {
    int code;
    const char* filter;  // the bracket's SM2SignInit filter, or null for rows without a bracket
    const char* call;
    char reply;  // r: "0"/"-1"; t: the output text; o: the text, or the result when that is empty
  } cases[] = {
      {31, "v0", "SM2Sign(v1)", 't'},
      {32, "v0", "SM2SignEx(v1|v2)", 't'},
      {33, nullptr, "SM2VerifySign(v0|v1|v2)", 'r'},
      {34, nullptr, "SM2VerifySignEx(v0|v1|v2|v3)", 'r'},
      {35, "v0", "SM2DetachSign(v1|rec)", 't'},
      {36, "v0", "SM2DetachSignEx(v1|rec|v2)", 't'},
      {37, nullptr, "SM2VerifyDetachedSign(v0|v1|rec)", 'r'},
      {38, nullptr, "SM2VerifyDetachedSignEx(v0|v1|v2|rec)", 'r'},
      {39, "v0", "SM2AttachSign(v1|rec)", 't'},
      {40, "v0", "SM2AttachSignEx(v1|rec|v2)", 't'},
      {41, nullptr, "SM2VerifyAttachedSign(v0|rec)", 'r'},
      {42, nullptr, "SM2VerifyAttachedSignEx(v0|rec)", 'r'},
      {43, nullptr, "SM2EncryptEnvelop(v0|v1)", 't'},
      {44, nullptr, "SM2EncryptEnvelopEx(v0|v1|v2)", 'o'},
      {45, nullptr, "SM2DecryptEnvelop(v0)", 't'},
      {46, nullptr, "SM2DecryptEnvelopEx(v0|v1)", 'r'},
      {47, nullptr, "SM2CreateSignedEnvelop(v0|v1|v2|rec)", 't'},
      {48, nullptr, "SM2CreateSignedEnvelopEx(v0|v1|v2|v3|rec)", 't'},
      {49, nullptr, "SM2VerifySignedEnvelop(v0)", 't'},
      {50, nullptr, "SM2VerifySignedEnvelopEx(v0|v1)", 'r'},
      {55, "", "SM2SignBase64(v0)", 't'},
      {56, nullptr, "SM2VerifySignBase64(v0|v1|v2)", 'r'},
  };
  for (int result : {0, -1}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.code) + " with result " + std::to_string(result));
      fake::Reset();
      fake::result = result;
      auto [reply, calls] = Handle(Request(c.code));
      std::string name = std::string(c.call).substr(0, std::string(c.call).find('('));
      if (c.filter) {
        // SM2SignInit, the export only when it opened the key, SM2SignFinal always.
        std::string init = "SM2SignInit(" + std::string(c.filter) + "|rec)";
        EXPECT_EQ(calls, result == 0 ? init + " " + c.call + " SM2SignFinal()" : init + " SM2SignFinal()");
        EXPECT_EQ(reply, result == 0 ? "out:" + name : "");
        continue;
      }
      EXPECT_EQ(calls, c.call);
      std::string rc = result == 0 ? "0" : "-1";
      EXPECT_EQ(reply, c.reply == 'r' ? rc : c.reply == 't' ? "out:" + name : rc);  // 44: to a file, no text
    }
  }
  // 44 without an output path: the envelope text.
  fake::Reset();
  auto [reply, calls] = Handle(R"({"FuncCode":44,"param0":"in","param1":"cert","param2":""})");
  EXPECT_EQ(reply, "out:SM2EncryptEnvelopEx");
}

TEST(Sm2Rows, TheAttachedRowsReadJsonStringsOnly) {
  fake::Reset();
  // 39 and 40 without a parameter, or with a number: "Not Found" before any call.
  for (const char* request : {R"({"FuncCode":39,"param0":""})", R"({"FuncCode":39,"param0":"","param1":12})",
                              R"({"FuncCode":40,"param0":"","param1":"in"})", R"({"FuncCode":39})"}) {
    auto [reply, calls] = Handle(request);
    EXPECT_EQ(reply, "Not Found") << request;
    EXPECT_EQ(calls, "") << request;
  }
  // 35 without "param1" signs the empty text; numbers become their text.
  EXPECT_EQ(Handle(R"({"FuncCode":35,"param0":""})").second, "SM2SignInit(|rec) SM2DetachSign(|rec) SM2SignFinal()");
  EXPECT_EQ(Handle(R"({"FuncCode":33,"param0":"s","param1":123,"param2":"c"})").second, "SM2VerifySign(s|123|c)");
  // Paths have "\" as "/", other texts keep it.
  EXPECT_EQ(Handle(R"({"FuncCode":40,"param0":"a\\b","param1":"C:\\in","param2":"D:\\out"})").second,
            "SM2SignInit(a\\b|rec) SM2AttachSignEx(C:/in|rec|D:/out) SM2SignFinal()");
}
