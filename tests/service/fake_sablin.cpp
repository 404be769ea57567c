/*
 * Records every call the service makes into the signing library's exports, for the handler tests
 * to compare. Each export below passes its name and arguments to Log, which formats them as
 * "Name(arg|arg|...)" and appends that to calls. While platform::ServedCaller() reports a served
 * caller, Log also appends it to rowCalls, and it then returns result. Text exports go through
 * LogText, which also fills their output from text or "out:Name". Tests set result and text before
 * a request and call Reset or ClearCalls between cases, since all of this state is global.
 */
#include "tests/service/fake_sablin.h"

#include "platform/ui/served_caller.h"
#include "service/rows/origin_state.h"
#include "signing/sablin.h"

namespace fake {

// Every formatted call since the last ClearCalls, in the order made, whether or not a caller was
// being served.
std::vector<std::string> calls;
// Returned by every export that returns int, except SM2SignFinal; a nonzero value also marks an
// error during a served call.
int result = 0;
std::string text;

namespace {
std::vector<std::string> rowCalls;  // made while the service names the caller it serves
}  // namespace

// Leaves result and text alone, so a test can set them once and run many requests.
void ClearCalls() {
  calls.clear();
  rowCalls.clear();
}

// Clears the calls, sets result back to 0 and empties text, so the exports succeed and text
// exports write "out:Name".
void Reset() {
  ClearCalls();
  result = 0;
  text.clear();
}

// Returned by value, so a test's copy does not change when later calls are logged.
std::vector<std::string> RowCalls() { return rowCalls; }

namespace {

// A null pointer shows as "<null>", keeping it apart from an empty text, which shows as nothing
// between the separators.
std::string Show(const char* text) { return text ? text : "<null>"; }
std::string Show(int value) { return std::to_string(value); }
// "rec": the record of the local programs (requests without an Origin).
std::string Show(CertInfoRecord* record) {
  // Compared by address: any other pointer, null included, shows as "other record".
  return record == &service::StateOf(std::nullopt).record ? "rec" : "other record";
}

// Formats one call and returns result, which text exports discard.
template <typename... A>
int Log(const char* name, A... args) {
  std::string call = std::string(name) + "(";
  bool first = true;
  ((call += (first ? "" : "|") + Show(args), first = false), ...);
  calls.push_back(call + ")");
  // Only calls made while platform::ServedCaller() is true reach rowCalls, so RowCalls leaves out
  // settings made before the row and reads made after it.
  if (platform::ServedCaller()) {
    rowCalls.push_back(calls.back());
    if (result != 0) platform::NoteErrorSet();  // as the library does when an export fails
  }
  return result;
}

template <typename... A>
void LogText(const char* name, std::string& out, A... args) {
  Log(name, args...);
  // Runs after Log, so the output is set whatever result says; with text empty, GenRandom writes
  // "out:GenRandom".
  out = text.empty() ? std::string("out:") + name : text;
}

}  // namespace
}  // namespace fake

using fake::Log;
using fake::LogText;

// Each export hands its name and its arguments, in parameter order, to Log or LogText. The
// recorded strings and the tests' expected calls follow that order, so reordering arguments here
// changes them.
int SetAlgorithm(const char* a, const char* b) { return Log("SetAlgorithm", a, b); }
void GenRandom(int n, std::string& out) { LogText("GenRandom", out, n); }
void GenRandomEx(int n, std::string& out) { LogText("GenRandomEx", out, n); }
int GetErrorCode() { return Log("GetErrorCode"); }
void GetErrorMessage(std::string& out) { LogText("GetErrorMessage", out); }
void GetAttachedSignSource(std::string& out) { LogText("GetAttachedSignSource", out); }
void SetAttachedSignSourceFilePath(const char* p) { Log("SetAttachedSignSourceFilePath", p); }
int CheckFile(const char* p) { return Log("CheckFile", p); }

int SetCertChooseType(int t) { return Log("SetCertChooseType", t); }
int SetCert(const char* a, const char* b, const char* c, const char* d, const char* e, const char* f,
            CertInfoRecord* r) {
  return Log("SetCert", a, b, c, d, e, f, r);
}
int SetCertEx(const char* a, const char* b, const char* c, const char* d, const char* e, const char* f, const char* g,
              CertInfoRecord* r) {
  return Log("SetCertEx", a, b, c, d, e, f, g, r);
}
// The int goes first in the record, then o and r: GetCertInfo(40, "v1", &rec, out) records
// "GetCertInfo(40|v1|rec)".
void GetCertInfo(int t, const char* o, CertInfoRecord* r, std::string& out) { LogText("GetCertInfo", out, t, o, r); }

int VerifyPin(const char* p, CertInfoRecord* r) { return Log("VerifyPin", p, r); }
int ClearPin() { return Log("ClearPin"); }

void DetachSign(const char* f, const char* d, CertInfoRecord* r, std::string& out) {
  LogText("DetachSign", out, f, d, r);
}
void DetachSignEx(const char* f, const char* i, CertInfoRecord* r, const char* o, std::string& out) {
  LogText("DetachSignEx", out, f, i, r, o);
}
void AttachSign(const char* f, const char* d, CertInfoRecord* r, std::string& out) {
  LogText("AttachSign", out, f, d, r);
}
void AttachSignEx(const char* f, const char* i, CertInfoRecord* r, const char* o, std::string& out) {
  LogText("AttachSignEx", out, f, i, r, o);
}
int VerifyDetachedSign(const char* s, const char* d, CertInfoRecord* r) { return Log("VerifyDetachedSign", s, d, r); }
int VerifyDetachedSignEx(const char* s, const char* sp, const char* dp, CertInfoRecord* r) {
  return Log("VerifyDetachedSignEx", s, sp, dp, r);
}
int VerifyAttachedSign(const char* s, CertInfoRecord* r) { return Log("VerifyAttachedSign", s, r); }
int VerifyAttachedSignEx(const char* p, CertInfoRecord* r) { return Log("VerifyAttachedSignEx", p, r); }

void Sign(const char* f, const char* d, CertInfoRecord* r, std::string& out) { LogText("Sign", out, f, d, r); }
void SignEx(const char* f, const char* i, CertInfoRecord* r, const char* o, std::string& out) {
  LogText("SignEx", out, f, i, r, o);
}
void SignHash(const char* f, const char* h, CertInfoRecord* r, std::string& out) { LogText("SignHash", out, f, h, r); }
int VerifySign(const char* s, const char* d, const char* c) { return Log("VerifySign", s, d, c); }
int VerifySignEx(const char* s, const char* sp, const char* dp, const char* c) {
  return Log("VerifySignEx", s, sp, dp, c);
}
int VerifySignHash(const char* s, const char* h, const char* c) { return Log("VerifySignHash", s, h, c); }

void EncryptEnvelop(const char* d, const char* c, std::string& out) { LogText("EncryptEnvelop", out, d, c); }
void EncryptEnvelopEx(const char* i, const char* c, const char* o, std::string& out) {
  LogText("EncryptEnvelopEx", out, i, c, o);
}
void DecryptEnvelop(const char* e, std::string& out) { LogText("DecryptEnvelop", out, e); }
int DecryptEnvelopEx(const char* i, const char* o) { return Log("DecryptEnvelopEx", i, o); }
void CreateSignedEnvelop(const char* f, const char* d, const char* c, CertInfoRecord* r, std::string& out) {
  LogText("CreateSignedEnvelop", out, f, d, c, r);
}
void CreateSignedEnvelopEx(const char* f, const char* i, const char* c, const char* o, CertInfoRecord* r,
                           std::string& out) {
  LogText("CreateSignedEnvelopEx", out, f, i, c, o, r);
}
void VerifySignedEnvelop(const char* e, std::string& out) { LogText("VerifySignedEnvelop", out, e); }
int VerifySignedEnvelopEx(const char* i, const char* o) { return Log("VerifySignedEnvelopEx", i, o); }

int SM2SignInit(const char* f, CertInfoRecord* r) { return Log("SM2SignInit", f, r); }
// The comma operator logs the call but returns 0 whatever result holds.
int SM2SignFinal() { return Log("SM2SignFinal"), 0; }
void SM2Sign(const char* d, std::string& out) { LogText("SM2Sign", out, d); }
void SM2SignBase64(const char* d, std::string& out) { LogText("SM2SignBase64", out, d); }
void SM2SignEx(const char* i, const char* o, std::string& out) { LogText("SM2SignEx", out, i, o); }
int SM2VerifySign(const char* s, const char* d, const char* c) { return Log("SM2VerifySign", s, d, c); }
int SM2VerifySignBase64(const char* s, const char* d, const char* c) { return Log("SM2VerifySignBase64", s, d, c); }
int SM2VerifySignEx(const char* s, const char* sp, const char* dp, const char* c) {
  return Log("SM2VerifySignEx", s, sp, dp, c);
}

void SM2DetachSign(const char* d, CertInfoRecord* r, std::string& out) { LogText("SM2DetachSign", out, d, r); }
void SM2DetachSignEx(const char* i, CertInfoRecord* r, const char* o, std::string& out) {
  LogText("SM2DetachSignEx", out, i, r, o);
}
void SM2AttachSign(const char* d, CertInfoRecord* r, std::string& out) { LogText("SM2AttachSign", out, d, r); }
void SM2AttachSignEx(const char* i, CertInfoRecord* r, const char* o, std::string& out) {
  LogText("SM2AttachSignEx", out, i, r, o);
}
int SM2VerifyDetachedSign(const char* s, const char* d, CertInfoRecord* r) {
  return Log("SM2VerifyDetachedSign", s, d, r);
}
int SM2VerifyDetachedSignEx(const char* s, const char* sp, const char* dp, CertInfoRecord* r) {
  return Log("SM2VerifyDetachedSignEx", s, sp, dp, r);
}
int SM2VerifyAttachedSign(const char* s, CertInfoRecord* r) { return Log("SM2VerifyAttachedSign", s, r); }
int SM2VerifyAttachedSignEx(const char* p, CertInfoRecord* r) { return Log("SM2VerifyAttachedSignEx", p, r); }

void SM2EncryptEnvelop(const char* d, const char* c, std::string& out) { LogText("SM2EncryptEnvelop", out, d, c); }
int SM2EncryptEnvelopEx(const char* i, const char* c, const char* o, std::string& out) {
  // A file output leaves the text empty, as the library does.
  int rc = Log("SM2EncryptEnvelopEx", i, c, o);
  // Only a non-null, empty o sets out; a null or non-empty o leaves out untouched, while rc is
  // returned in every case.
  if (o && *o == '\0') out = fake::text.empty() ? "out:SM2EncryptEnvelopEx" : fake::text;
  return rc;
}
void SM2DecryptEnvelop(const char* e, std::string& out) { LogText("SM2DecryptEnvelop", out, e); }
int SM2DecryptEnvelopEx(const char* i, const char* o) { return Log("SM2DecryptEnvelopEx", i, o); }
void SM2CreateSignedEnvelop(const char* f, const char* d, const char* c, CertInfoRecord* r, std::string& out) {
  LogText("SM2CreateSignedEnvelop", out, f, d, c, r);
}
void SM2CreateSignedEnvelopEx(const char* f, const char* i, const char* c, const char* o, CertInfoRecord* r,
                              std::string& out) {
  LogText("SM2CreateSignedEnvelopEx", out, f, i, c, o, r);
}
void SM2VerifySignedEnvelop(const char* e, std::string& out) { LogText("SM2VerifySignedEnvelop", out, e); }
int SM2VerifySignedEnvelopEx(const char* i, const char* o) { return Log("SM2VerifySignedEnvelopEx", i, o); }
