#pragma once
// Errors are values: a Result<T> holds either the value or one message for the user.

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace hx {

// Marks a failure; converts to any Result<T>.
struct Failure {
  std::string message;
};

inline Failure fail(std::string message) { return Failure{std::move(message)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Failure f) : v_(std::in_place_index<1>, std::move(f.message)) {}
  template <class U>
    requires(std::is_constructible_v<T, U &&> && !std::is_same_v<std::decay_t<U>, T> &&
             !std::is_same_v<std::decay_t<U>, Failure> &&
             !std::is_same_v<std::decay_t<U>, Result>)
  Result(U&& value) : v_(std::in_place_index<0>, T(std::forward<U>(value))) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const std::string& error() const { return std::get<1>(v_); }
  // The failure, to pass on unchanged from a function of another result type.
  Failure failure() const { return Failure{error()}; }

 private:
  std::variant<T, std::string> v_;
};

struct Unit {
  bool operator==(const Unit&) const = default;
};

// A step that yields nothing but may fail.
using Status = Result<Unit>;
inline Status ok() { return Unit{}; }

}  // namespace hx

// Propagate a failure: HX_TRY(auto x, expr) binds x to the value or returns the failure.
#define HX_CONCAT_(a, b) a##b
#define HX_CONCAT(a, b) HX_CONCAT_(a, b)
#define HX_TRY_IMPL(tmp, decl, expr) \
  auto tmp = (expr);                 \
  if (!tmp.ok()) return tmp.failure(); \
  decl = std::move(tmp).value()
#define HX_TRY(decl, expr) HX_TRY_IMPL(HX_CONCAT(hx_try_, __LINE__), decl, expr)
// Propagate a failure of a Status (or any result whose value is not needed).
#define HX_CHECK(expr)                                  \
  do {                                                  \
    auto hx_check_ = (expr);                            \
    if (!hx_check_.ok()) return hx_check_.failure();    \
  } while (0)
