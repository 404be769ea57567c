#include "signing/frame/export_files.h"

#include "signing/frame/errors.h"

namespace sablin {

int32_t ReadInputFile(std::string_view path, std::vector<uint8_t>& bytes, InputKind kind) {
  switch (platform::ReadWholeFile(path, bytes)) {
    case platform::FileError::None: return err::kSuccess;
    case platform::FileError::TooLarge:
    case platform::FileError::NoMemory: return kind == InputKind::Content ? err::kFileEmpty : err::kMemory;
    case platform::FileError::Open:
    case platform::FileError::Read:
    case platform::FileError::Write: break;
  }
  return err::kOpenFile;
}

int32_t ExportOutput::Open(std::string_view path, std::string_view inputPath) {
  if (path.empty() || platform::IsDirectory(path)) return err::kOpenFile;
  if (!inputPath.empty() && platform::SameFile(path, inputPath)) return err::kParameter;
  writer_ = std::make_unique<platform::AtomicFileWriter>(path);
  return writer_->ok() ? err::kSuccess : err::kOpenFile;
}

int32_t ExportOutput::Write(const void* data, size_t size) {
  return writer_ && writer_->Write(data, size) ? err::kSuccess : err::kOpenFile;
}

int32_t ExportOutput::Commit() { return writer_ && writer_->Commit() ? err::kSuccess : err::kOpenFile; }

int32_t WriteOutputFile(std::string_view path, std::string_view inputPath, std::string_view text) {
  ExportOutput output;
  int32_t code = output.Open(path, inputPath);
  if (code == err::kSuccess) code = output.Write(text);
  if (code == err::kSuccess) code = output.Commit();
  return code;
}

}  // namespace sablin
