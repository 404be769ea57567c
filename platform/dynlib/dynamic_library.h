#pragma once
// A shared library loaded by its ANSI path, in place of LoadLibraryA / GetProcAddress / FreeLibrary.
// Loaded with RTLD_NOW | RTLD_LOCAL, so that two libraries exporting the same names never bind each
// other's functions; released when the object goes.
#include <memory>
#include <string_view>

namespace platform {

class DynamicLibrary {
 public:
  // Nothing for an empty path (dlopen("") would hand back the program itself) or a library that
  // does not load. The path is used as given: a name without "/" goes through the loader's search.
  static std::unique_ptr<DynamicLibrary> Load(std::string_view ansiPath);

  ~DynamicLibrary();
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;

  // The address of an exported function or object of this library (or of what it depends on), or
  // null.
  void* Symbol(const char* name) const;

 private:
  explicit DynamicLibrary(void* handle) : handle_(handle) {}
  void* handle_;
};

}  // namespace platform
