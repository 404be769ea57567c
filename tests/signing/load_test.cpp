// The shared library as a caller sees it: loaded by path, exports bound by name.
#include <dlfcn.h>

#include <string>

#include <gtest/gtest.h>

TEST(SablinLibrary, LoadsAndAnswersThroughItsExports) {
  void* lib = ::dlopen(SABLIN_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << ::dlerror();
  auto getErrorCode = reinterpret_cast<int (*)()>(::dlsym(lib, "GetErrorCode"));
  auto genRandom = reinterpret_cast<void (*)(int, std::string&)>(::dlsym(lib, "GenRandom"));
  ASSERT_NE(getErrorCode, nullptr);
  ASSERT_NE(genRandom, nullptr);
  EXPECT_EQ(getErrorCode(), 0);
  std::string hex;
  genRandom(8, hex);
  EXPECT_EQ(hex.size(), 16u);
  genRandom(0, hex);
  EXPECT_EQ(getErrorCode(), -10101001);
  // Internals stay hidden.
  EXPECT_EQ(::dlsym(lib, "_ZN6sablin5StateEv"), nullptr);
  // Left loaded, as its callers leave it: the library keeps a few process-lifetime objects.
}
