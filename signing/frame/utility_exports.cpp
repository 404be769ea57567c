// Settings, random numbers, error codes, the attached-signature content and the envelope check.
#include <cstring>
#include <vector>

#include "platform/files.h"
#include "platform/random.h"
#include "signing/base64/base64.h"
#include "signing/frame/errors.h"
#include "signing/frame/hex.h"
#include "signing/frame/state.h"
#include "signing/sablin.h"

using namespace sablin;

namespace {

// A web page chooses the length; more than this is refused.
constexpr int kMaxRandomLength = 1048576;

bool MakeRandom(int length, std::vector<uint8_t>& bytes) {
  if (length < 1 || length > kMaxRandomLength) {
    SetLastError(err::kParameter);
    return false;
  }
  bytes.resize(static_cast<size_t>(length));
  if (!platform::RandomBytes(bytes.data(), bytes.size())) {
    SetLastError(err::kRandom);
    return false;
  }
  return true;
}

}  // namespace

int SetAlgorithm(const char* signAlgorithm, const char* symmetricAlgorithm) {
  State().signAlgorithm = Arg(signAlgorithm);
  State().symmetricAlgorithm = Arg(symmetricAlgorithm);
  return 0;
}

void GenRandom(int length, std::string& out) {
  std::vector<uint8_t> bytes;
  if (!MakeRandom(length, bytes)) return;
  out = BytesToHex(bytes.data(), bytes.size());
}

void GenRandomEx(int length, std::string& out) {
  std::vector<uint8_t> bytes;
  if (!MakeRandom(length, bytes)) return;
  out = base64::Encode(bytes);
}

int GetErrorCode() { return State().lastErrorCode; }

void GetErrorMessage(std::string& out) {
  ErrorMessage message = MessageForCode(State().lastErrorCode);
  if (message.kind == ErrorMessage::Kind::Text) out = std::move(message.text);
}

void GetAttachedSignSource(std::string& out) { out = State().attachedSignSource; }

void SetAttachedSignSourceFilePath(const char* path) { State().attachedSignSourceFilePath = Arg(path); }

int CheckFile(const char* path) {
  // The trailer of an envelope block file: its last 8 bytes, digits followed by NULs or spaces.
  auto file = platform::File::Open(Arg(path), platform::File::Mode::Read);
  auto size = file ? file->Size() : std::nullopt;
  if (!size) {
    SetLastError(err::kOpenFile);
    return -1;
  }
  char trailer[9] = {};
  uint64_t offset = *size >= 8 ? *size - 8 : 0;
  if (!file->Seek(offset) || !file->Read(trailer, 8)) {
    SetLastError(err::kOpenFile);
    return -1;
  }
  size_t length = std::strlen(trailer);
  bool valid = length > 0;
  for (size_t i = 0; i < length && valid; ++i) {
    valid = trailer[i] == ' ' || (trailer[i] >= '0' && trailer[i] <= '9');
  }
  if (!valid) {
    SetLastError(err::kOpenFile);
    return -1;
  }
  return 0;
}
