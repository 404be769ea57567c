/*
 * Loads a shared library through dlopen after turning its ANSI path into the file system's form
 * with FsPath. Symbol looks names up with dlsym, and the destructor releases the handle with
 * dlclose.
 */
#include "platform/dynlib/dynamic_library.h"

#include <dlfcn.h>

#include "platform/files.h"

namespace platform {

std::unique_ptr<DynamicLibrary> DynamicLibrary::Load(std::string_view ansiPath) {
  std::optional<std::string> path = FsPath(ansiPath);
  // An empty path is refused before dlopen is reached, as is a path that does not convert.
  if (ansiPath.empty() || !path) return nullptr;
  void* handle = ::dlopen(path->c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return nullptr;
  return std::unique_ptr<DynamicLibrary>(new DynamicLibrary(handle));
}

DynamicLibrary::~DynamicLibrary() { ::dlclose(handle_); }

void* DynamicLibrary::Symbol(const char* name) const { return ::dlsym(handle_, name); }

}  // namespace platform
