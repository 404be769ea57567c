#pragma once
// One operation in several forms (kernels), of which a processor may run only some: the forms it
// runs, fastest first, found once; the one in use, which tests change to run each in turn.
#include <atomic>
#include <utility>
#include <vector>

namespace platform {

template <class Kernel>
class KernelChoice {
 public:
  // `available` must not be empty; its first form is used until Use.
  explicit KernelChoice(std::vector<Kernel> available) : available_(std::move(available)) {}

  const std::vector<Kernel>& Available() const { return available_; }
  const Kernel& Active() const {
    const Kernel* kernel = active_.load(std::memory_order_relaxed);
    return kernel ? *kernel : available_.front();
  }
  // Test hook: every later call runs this form (one of Available()).
  void Use(const Kernel& kernel) { active_.store(&kernel, std::memory_order_relaxed); }

 private:
  std::vector<Kernel> available_;
  std::atomic<const Kernel*> active_{nullptr};
};

}  // namespace platform
