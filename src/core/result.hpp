/*
 * Stores the outcome in a variant whose index tells success from failure; the void form uses a
 * flag and an error instead. Accessors assert the matching state, so callers test before they
 * read.
 */
#pragma once
// Expected failures as values. `Result<T, E>` holds a T or an E (by default the error's
// readable text, which is what reaches the user). `Result<void, E>` carries only success.
//
//   Result<int> parse(std::string_view s);
//   auto r = parse("12");
//   if (!r) return Err(r.error());
//   use(*r);

#include <cassert>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace corvane {

template <class E>
struct Err {
  E error;
  explicit Err(E e) : error(std::move(e)) {}
};
// Makes Err("text") an Err<std::string> that owns its text, instead of one holding a bare pointer.
Err(const char*)->Err<std::string>;

template <class T, class E = std::string>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  // Constructing by index keeps the two sides apart even when T and E are the same type, as in
  // Result<std::string>. The constraint removes this overload for arguments T can't be built from.
  template <class U = T, class = std::enable_if_t<std::is_constructible_v<T, U&&>>>
  Result(U&& value) : state_(std::in_place_index<0>, std::forward<U>(value)) {}
  template <class G, class = std::enable_if_t<std::is_constructible_v<E, G&&>>>
  Result(Err<G> err) : state_(std::in_place_index<1>, std::move(err.error)) {}

  bool has_value() const { return state_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  // With NDEBUG the assert is gone and std::get throws std::bad_variant_access on a failure.
  T& value() & {
    assert(has_value());
    return std::get<0>(state_);
  }
  const T& value() const& {
    assert(has_value());
    return std::get<0>(state_);
  }
  T&& value() && {
    assert(has_value());
    return std::get<0>(std::move(state_));
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  // Inside the method *this is an lvalue, so the std::move is needed to pick the && overload of
  // value().
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & {
    assert(!has_value());
    return std::get<1>(state_);
  }
  const E& error() const& {
    assert(!has_value());
    return std::get<1>(state_);
  }
  E&& error() && {
    assert(!has_value());
    return std::get<1>(std::move(state_));
  }

  // Copies the held value; the fallback argument is evaluated by the caller even on success.
  template <class U>
  T value_or(U&& fallback) const& {
    return has_value() ? value() : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  std::variant<T, E> state_;
};

// A variant can't hold void, hence this form. The separate flag lets a failure carry an empty
// error text and still count as a failure.
template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  Result() = default;
  template <class G, class = std::enable_if_t<std::is_constructible_v<E, G&&>>>
  Result(Err<G> err) : error_(std::move(err.error)), failed_(true) {}

  bool has_value() const { return !failed_; }
  explicit operator bool() const { return has_value(); }
  const E& error() const& {
    assert(failed_);
    return error_;
  }
  E&& error() && {
    assert(failed_);
    return std::move(error_);
  }

 private:
  // Present on success as well, so E must be default constructible.
  E error_{};
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace corvane
