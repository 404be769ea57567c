#pragma once
// Runs a test body once with each form of an operation that this processor runs (SM3, SM4,
// Base64), then puts back the form that was in use.
#include <gtest/gtest.h>

#include "platform/kernels.h"

namespace testsupport {

template <class Engine, class Body>
void ForEachEngine(platform::KernelChoice<Engine>& engines, Body body) {
  const Engine& original = engines.Active();
  for (const Engine& engine : engines.Available()) {
    SCOPED_TRACE(engine.name);
    engines.Use(engine);
    body();
  }
  engines.Use(original);
}

}  // namespace testsupport
