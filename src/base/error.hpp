#pragma once
// The error vocabulary shared by every layer. Each module keeps its own enum
// of failure kinds and converts to `Error` at its boundary.
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace nerova {

struct Error {
  std::string domain;   // module that failed, e.g. "desktop", "config"
  int code = 0;         // the module's enum value, or a system error code
  std::string message;  // human-readable description

  [[nodiscard]] std::string describe() const {
    return domain.empty() ? message : domain + ": " + message;
  }
};

template <class T>
using Result = std::expected<T, Error>;

template <class Enum>
[[nodiscard]] std::unexpected<Error> fail(std::string_view domain, Enum code, std::string message) {
  return std::unexpected(Error{std::string(domain), static_cast<int>(code), std::move(message)});
}

}  // namespace nerova
