// Settings, random numbers, error codes, the attached-signature content and the envelope check.
#include <cstring>
#include <vector>

#include "platform/base64.h"
#include "platform/files.h"
#include "platform/random.h"
#include "signing/frame/errors.h"
#include "signing/frame/hex.h"
#include "signing/frame/run_export.h"
#include "signing/frame/state.h"
#include "signing/sablin.h"

using namespace sablin;

namespace {

// A web page chooses the length; more than this is refused.
constexpr int kMaxRandomLength = 1048576;

[[nodiscard]] int32_t MakeRandom(int length, std::vector<uint8_t>& bytes) {
  // Zero or a negative length is refused before any allocation.
  if (length < 1 || length > kMaxRandomLength) return err::kParameter;
  bytes.resize(static_cast<size_t>(length));
  // Callers set `out` only on success, so the filled buffer is dropped when this fails.
  return platform::RandomBytes(bytes.data(), bytes.size()) ? err::kSuccess : err::kRandom;
}

// The last 8 bytes of a file are an envelope block file's trailer: digits followed by NULs or
// spaces (a file shorter than 8 bytes: all of it).
[[nodiscard]] int32_t CheckTrailer(std::string_view path) {
  auto file = platform::File::Open(path, platform::File::Mode::Read);
  auto size = file ? file->Size() : std::nullopt;
  if (!size) return err::kOpenFile;
  // Nine zeroed bytes make sure strlen stops by the ninth byte.
  char trailer[9] = {};
  uint64_t offset = *size >= 8 ? *size - 8 : 0;
  if (!file->Seek(offset) || !file->Read(trailer, 8)) return err::kOpenFile;
  // The scan stops at the first NUL. A trailer of "123" followed by NULs has length 3, and one
  // that starts with a NUL has length 0 and is refused.
  size_t length = std::strlen(trailer);
  bool valid = length > 0;
  for (size_t i = 0; i < length && valid; ++i) {
    valid = trailer[i] == ' ' || (trailer[i] >= '0' && trailer[i] <= '9');
  }
  return valid ? err::kSuccess : err::kOpenFile;
}

}  // namespace

int SetAlgorithm(const char* signAlgorithm, const char* symmetricAlgorithm) {
  return RunExport([&] {
    // A null argument becomes an empty string. Neither name is checked here.
    State().signAlgorithm = Arg(signAlgorithm);
    State().symmetricAlgorithm = Arg(symmetricAlgorithm);
    return err::kSuccess;
  });
}

void GenRandom(int length, std::string& out) {
  RunExport([&] {
    std::vector<uint8_t> bytes;
    int32_t code = MakeRandom(length, bytes);
    // Two hex characters per byte, so a length of 16 gives 32 characters.
    if (code == err::kSuccess) out = BytesToHex(bytes.data(), bytes.size());
    return code;
  });
}

void GenRandomEx(int length, std::string& out) {
  RunExport([&] {
    std::vector<uint8_t> bytes;
    int32_t code = MakeRandom(length, bytes);
    if (code == err::kSuccess) out = base64::Encode(bytes);
    return code;
  });
}

int GetErrorCode() {
  int code = 0;
  // The body always succeeds, so the code is only read and never cleared.
  RunExport([&] {
    code = State().lastErrorCode;
    return err::kSuccess;
  });
  return code;
}

void GetErrorMessage(std::string& out) {
  RunExport([&] {
    ErrorMessage message = MessageForCode(State().lastErrorCode);
    // For a LeaveUntouched code, `out` keeps its previous contents.
    if (message.kind == ErrorMessage::Kind::Text) out = std::move(message.text);
    return err::kSuccess;
  });
}

void GetAttachedSignSource(std::string& out) {
  RunExport([&] {
    out = State().attachedSignSource;
    return err::kSuccess;
  });
}

void SetAttachedSignSourceFilePath(const char* path) {
  RunExport([&] {
    State().attachedSignSourceFilePath = Arg(path);
    return err::kSuccess;
  });
}

int CheckFile(const char* path) {
  // Gives 0, or -1 with kOpenFile recorded.
  return RunExport([&] { return CheckTrailer(Arg(path)); });
}
