// A value that a test changes for its own length only: the guard keeps a
// copy of what was there and puts it back when it goes out of scope, so a
// failing assertion cannot leave the change behind for the next test.
#ifndef TESTS_SUPPORT_SCOPED_SETTING_H_
#define TESTS_SUPPORT_SCOPED_SETTING_H_

#include <utility>

namespace test_support {

template <typename T>
class ScopedSetting {
 public:
  // Keeps place as it is; the test may then change it freely.
  explicit ScopedSetting(T& place) : place_(place), saved_(place) {}
  // Sets place to value for the guard's lifetime.
  ScopedSetting(T& place, T value) : place_(place), saved_(place) {
    place_ = std::move(value);
  }
  ~ScopedSetting() { place_ = std::move(saved_); }

  ScopedSetting(const ScopedSetting&) = delete;
  ScopedSetting& operator=(const ScopedSetting&) = delete;

 private:
  T& place_;
  T saved_;
};

}  // namespace test_support

#endif  // TESTS_SUPPORT_SCOPED_SETTING_H_
