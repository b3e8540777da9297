#pragma once
// The error vocabulary shared by every layer: whatever crosses a module
// boundary fails with an `Error`. Each module keeps its own enum of failure
// kinds and its own domain; the domain travels with the code, so a code can
// only be read back as the enum it was made from.
#include <concepts>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace nerova {

// A family of error codes. Each module defines its own beside its enum, so
// this layer names none of the modules above it; a domain is the one object
// of its name, compared by address, never copied.
class ErrorDomain {
 public:
  // `name` is what an error's description starts with.
  explicit constexpr ErrorDomain(std::string_view name) : m_name(name) {}
  ErrorDomain(const ErrorDomain&) = delete;
  ErrorDomain& operator=(const ErrorDomain&) = delete;

  [[nodiscard]] constexpr std::string_view name() const { return m_name; }
  friend bool operator==(const ErrorDomain& a, const ErrorDomain& b) { return &a == &b; }

 private:
  std::string_view m_name;
};

// The operating system's own error numbers (errno, GetLastError()).
inline constexpr ErrorDomain SYSTEM_ERRORS{"system"};

// An error enum names its domain with a `const ErrorDomain& error_domain(Enum)`
// declared beside it (found by argument-dependent lookup).
template <class E>
concept ErrorCode = std::is_enum_v<E> && requires(E code) {
  { error_domain(code) } -> std::same_as<const ErrorDomain&>;
};

class Error {
 public:
  template <ErrorCode E>
  Error(E code, std::string text)
      : message(std::move(text)), m_domain(&error_domain(code)), m_code(std::to_underlying(code)) {}

  // An operating-system error number (errno, GetLastError()).
  [[nodiscard]] static Error system(int code, std::string text) {
    return Error(SYSTEM_ERRORS, code, std::move(text));
  }

  [[nodiscard]] const ErrorDomain& domain() const { return *m_domain; }

  // The code as `E`; nothing when the error is of another domain.
  template <ErrorCode E>
  [[nodiscard]] std::optional<E> code_as() const {
    if (m_domain != &error_domain(E{})) return std::nullopt;
    return static_cast<E>(m_code);
  }
  template <ErrorCode E>
  [[nodiscard]] bool is(E code) const {
    return code_as<E>() == code;
  }
  [[nodiscard]] std::optional<int> system_code() const {
    if (m_domain != &SYSTEM_ERRORS) return std::nullopt;
    return static_cast<int>(m_code);
  }

  [[nodiscard]] std::string describe() const {
    return std::string(m_domain->name()) + ": " + message;
  }

  std::string message;  // human-readable description

 private:
  Error(const ErrorDomain& domain, long long code, std::string text)
      : message(std::move(text)), m_domain(&domain), m_code(code) {}

  const ErrorDomain* m_domain;
  long long m_code;
};

template <class T>
using Result = std::expected<T, Error>;

template <ErrorCode E>
[[nodiscard]] std::unexpected<Error> fail(E code, std::string message) {
  return std::unexpected(Error(code, std::move(message)));
}

[[nodiscard]] inline std::unexpected<Error> fail_system(int code, std::string message) {
  return std::unexpected(Error::system(code, std::move(message)));
}

}  // namespace nerova
