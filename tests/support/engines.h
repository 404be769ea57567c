#pragma once
// Runs a test body once with each form of an operation that this processor runs (SM3, SM4,
// Base64), then puts back the form that was in use.
#include <cstddef>

#include <gtest/gtest.h>

namespace testsupport {

template <class Engine, class Body>
void ForEachEngine(const Engine* (*available)(size_t*), const Engine& (*active)(), void (*use)(const Engine&),
                   Body body) {
  const Engine& original = active();
  size_t count = 0;
  const Engine* engines = available(&count);
  for (size_t i = 0; i < count; ++i) {
    SCOPED_TRACE(engines[i].name);
    use(engines[i]);
    body();
  }
  use(original);
}

}  // namespace testsupport
