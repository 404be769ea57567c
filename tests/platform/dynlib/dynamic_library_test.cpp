/*
 * Checks platform::DynamicLibrary against two fake libraries that export the same FakeName symbol
 * and report different names. The tests cover four things: symbols resolve only within their own
 * handle, none reach the process's global lookup, the library is unloaded when its object is
 * destroyed, and paths that name no loadable library are refused. Load returns a pointer-like
 * value that is null on failure.
 */
#include "platform/dynlib/dynamic_library.h"

#include <dlfcn.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/text.h"
#include "tests/support/support.h"

using platform::DynamicLibrary;

namespace {

using NameFn = const char* (*)();

// Looks up FakeName in this one library and calls it. A missing symbol yields an empty string, so
// a comparison fails plainly instead of calling through a null pointer.
std::string NameOf(const DynamicLibrary& lib) {
  auto fn = reinterpret_cast<NameFn>(lib.Symbol("FakeName"));
  return fn ? fn() : "";
}

// With RTLD_NOLOAD, dlopen only returns a handle if the library is already in the process, and
// never loads it. The extra reference taken by the check is dropped at once, so the check itself
// does not keep the library loaded.
bool IsLoaded(const std::string& path) {
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle) ::dlclose(handle);
  return handle != nullptr;
}

}  // namespace

TEST(DynamicLibrary, TwoLibrariesWithTheSameNamesStayApart) {
  auto one = DynamicLibrary::Load(FAKE_ONE);
  auto two = DynamicLibrary::Load(FAKE_TWO);
  ASSERT_TRUE(one && two);
  EXPECT_EQ(NameOf(*one), "one");
  EXPECT_EQ(NameOf(*two), "two");
  EXPECT_NE(one->Symbol("OnlyInOne"), nullptr);
  EXPECT_EQ(two->Symbol("OnlyInOne"), nullptr);
  EXPECT_EQ(two->Symbol("NoSuchFunction"), nullptr);
  // Nothing leaked into the global namespace.
  EXPECT_EQ(::dlsym(RTLD_DEFAULT, "FakeName"), nullptr);
}

TEST(DynamicLibrary, ReleasedWhenDestroyed) {
  // Confirms that FAKE_TWO is not loaded at the start, so the false result at the end can only
  // come from destroying lib.
  ASSERT_FALSE(IsLoaded(FAKE_TWO));
  {
    auto lib = DynamicLibrary::Load(FAKE_TWO);
    ASSERT_TRUE(lib);
    EXPECT_TRUE(IsLoaded(FAKE_TWO));
  }
  EXPECT_FALSE(IsLoaded(FAKE_TWO));
}

TEST(DynamicLibrary, RefusesWhatIsNoLibrary) {
  testsupport::TempDir dir;
  testsupport::WriteFile(dir / "text.so", "not a library");
  EXPECT_EQ(DynamicLibrary::Load(""), nullptr);  // dlopen("") would be the program itself
  EXPECT_EQ(DynamicLibrary::Load((dir / "missing.so").string()), nullptr);
  EXPECT_EQ(DynamicLibrary::Load((dir / "text.so").string()), nullptr);
  EXPECT_EQ(DynamicLibrary::Load(dir.path().string()), nullptr);
  // The embedded NUL would cut a C string back to FAKE_ONE, so Load must refuse the whole string
  // rather than open that prefix.
  EXPECT_EQ(DynamicLibrary::Load(std::string(FAKE_ONE) + std::string(1, '\0') + "x"), nullptr);
}

TEST(DynamicLibrary, LoadsByAnsiPath) {
  testsupport::TempDir dir;
  std::filesystem::copy_file(FAKE_ONE, dir / "设备库.so");
  // The copy has a Chinese name on disk, and Load receives its GBK spelling, so Load must convert
  // the name before opening it.
  auto lib = DynamicLibrary::Load(platform::Gbk((dir / "设备库.so").string()));
  ASSERT_TRUE(lib);
  EXPECT_EQ(NameOf(*lib), "one");
}
