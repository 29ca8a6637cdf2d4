#pragma once
// How a call that can fail answers: its value, or the reason it failed, never both. The reason is
// a text for the log or the page; a caller that needs to tell failures apart reads `code`.
//
//   Result<Prefs> p = Prefs::load(path);
//   if (!p) return fail("Einstellungen nicht lesbar: " + p.error());
//   use(p.value());
//
// `Result<void>` is the form for a call that only succeeds or fails.
#include <cstdlib>
#include <string>
#include <utility>
#include <variant>

namespace velmoran {

struct Failure {
  std::string why;
  int code = 0;  // 0 unless the caller's domain numbers its failures (an HTTP status, an errno)
};

inline Failure fail(std::string why, int code = 0) { return Failure{std::move(why), code}; }

template <typename T>
class [[nodiscard]] Result {
 public:
  // Implicit on purpose: `return value;` and `return fail(...);` both make a Result.
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Failure failure) : state_(std::in_place_index<1>, std::move(failure)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // Reading the value of a failure, or the failure of a value, is a fault of the caller.
  T& value() & { return checked_value(); }
  const T& value() const& { return const_cast<Result*>(this)->checked_value(); }
  T&& value() && { return std::move(checked_value()); }
  T value_or(T fallback) const& { return ok() ? std::get<0>(state_) : std::move(fallback); }

  const Failure& failure() const {
    if (ok()) std::abort();
    return std::get<1>(state_);
  }
  const std::string& error() const { return failure().why; }
  int code() const { return failure().code; }

 private:
  T& checked_value() {
    if (!ok()) std::abort();
    return std::get<0>(state_);
  }
  std::variant<T, Failure> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  // Implicit on purpose, as above.
  Result(Failure failure) : failed_(true), failure_(std::move(failure)) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }

  const Failure& failure() const {
    if (!failed_) std::abort();
    return failure_;
  }
  const std::string& error() const { return failure().why; }
  int code() const { return failure().code; }

 private:
  bool failed_ = false;
  Failure failure_;
};

inline Result<void> succeeded() { return {}; }

}  // namespace velmoran
