#pragma once
// The error vocabulary shared by every layer. Each module keeps its own enum
// of failure kinds; the enum's domain travels with the code, so a code can
// only be read back as the enum it was made from.
#include <concepts>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace nerova {

// One value per error enum, plus the operating system's own error numbers.
enum class ErrorDomain : std::uint8_t {
  System,      // errno or GetLastError(), as the system gave it
  Desktop,     // desktop::DesktopError
  Config,      // config::ConfigError
  Http,        // net::HttpError
  Settings,    // update::SettingsErrorKind
  Signature,   // update::SignatureErrorKind
  Update,      // update::UpdateErrorKind
  Installer,   // update::InstallError
  Updater,     // update::UpdaterError
  Frame,       // instance::FrameError
  RuntimeDir,  // instance::RuntimeDirError
};

// The name an error's description starts with.
[[nodiscard]] constexpr std::string_view to_string(ErrorDomain domain) {
  switch (domain) {
    case ErrorDomain::System:
      return "system";
    case ErrorDomain::Desktop:
      return "desktop";
    case ErrorDomain::Config:
      return "config";
    case ErrorDomain::Http:
      return "http";
    case ErrorDomain::Settings:
      return "update";
    case ErrorDomain::Signature:
      return "signature";
    case ErrorDomain::Update:
      return "update";
    case ErrorDomain::Installer:
      return "installer";
    case ErrorDomain::Updater:
      return "updater";
    case ErrorDomain::Frame:
      return "instance";
    case ErrorDomain::RuntimeDir:
      return "instance";
  }
  return "error";
}

// An error enum names its domain with a `constexpr ErrorDomain
// error_domain(Enum)` declared beside it (found by argument-dependent lookup).
template <class E>
concept ErrorCode = std::is_enum_v<E> && requires(E code) {
  { error_domain(code) } -> std::same_as<ErrorDomain>;
};

class Error {
 public:
  template <ErrorCode E>
  Error(E code, std::string text)
      : message(std::move(text)), m_domain(error_domain(code)), m_code(std::to_underlying(code)) {}

  // An operating-system error number (errno, GetLastError()).
  [[nodiscard]] static Error system(int code, std::string text) {
    return Error(ErrorDomain::System, code, std::move(text));
  }

  [[nodiscard]] ErrorDomain domain() const { return m_domain; }

  // The code as `E`; nothing when the error is of another domain.
  template <ErrorCode E>
  [[nodiscard]] std::optional<E> code_as() const {
    if (m_domain != error_domain(E{})) return std::nullopt;
    return static_cast<E>(m_code);
  }
  template <ErrorCode E>
  [[nodiscard]] bool is(E code) const {
    return code_as<E>() == code;
  }
  [[nodiscard]] std::optional<int> system_code() const {
    if (m_domain != ErrorDomain::System) return std::nullopt;
    return static_cast<int>(m_code);
  }

  [[nodiscard]] std::string describe() const {
    return std::string(to_string(m_domain)) + ": " + message;
  }

  std::string message;  // human-readable description

 private:
  Error(ErrorDomain domain, long long code, std::string text)
      : message(std::move(text)), m_domain(domain), m_code(code) {}

  ErrorDomain m_domain;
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
