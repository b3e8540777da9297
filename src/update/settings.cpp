#include "update/settings.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

namespace nerova::update {
namespace {

using json = nlohmann::json;

std::unexpected<Error> reject(SettingsError kind, std::string message) {
  return fail(kind, "updater settings: " + std::move(message));
}

std::string in_quotes(std::string_view name) {
  return "\"" + std::string(name) + "\"";
}

// A member of `object` under its name or its alias. Both at once is refused
// rather than resolved: a config that says "allowDowngrades": false and
// "allow-downgrades": true has no obvious meaning, and picking either one
// silently could switch on a dangerous option the author meant to leave off.
struct Member {
  const json* value = nullptr;
  std::string_view spelled;  // the name as written, for messages
};

Result<Member> find_member(const json& object, std::string_view prefix, std::string_view name,
                           std::string_view alias = {}) {
  const auto by_name = object.find(name);
  const auto by_alias = alias.empty() ? object.end() : object.find(alias);
  if (by_name != object.end() && by_alias != object.end()) {
    return reject(SettingsError::AmbiguousMember,
                  in_quotes(std::string(prefix) + std::string(name)) + " and its alias " +
                      in_quotes(std::string(prefix) + std::string(alias)) + " are both given");
  }
  if (by_name != object.end()) {
    return Member{&*by_name, name};
  }
  if (by_alias != object.end()) {
    return Member{&*by_alias, alias};
  }
  return Member{};
}

std::string_view type_name(const json& value) {
  return value.type_name();
}

std::unexpected<Error> wrong_type(std::string_view path, std::string_view expected,
                                  const json& found) {
  return reject(SettingsError::WrongType, in_quotes(path) + " must be " + std::string(expected) +
                                              ", not " + std::string(type_name(found)));
}

Result<std::optional<bool>> read_bool(const json& object, std::string_view name,
                                      std::string_view alias) {
  const auto member = find_member(object, "", name, alias);
  if (!member) {
    return std::unexpected(member.error());
  }
  if (member->value == nullptr) {
    return std::optional<bool>{};
  }
  if (!member->value->is_boolean()) {
    return wrong_type(member->spelled, "a boolean", *member->value);
  }
  return std::optional<bool>{member->value->get<bool>()};
}

Result<std::vector<std::string>> read_strings(const json& array, const std::string& path) {
  if (!array.is_array()) {
    return wrong_type(path, "an array of strings", array);
  }
  std::vector<std::string> out;
  out.reserve(array.size());
  for (std::size_t i = 0; i < array.size(); ++i) {
    if (!array[i].is_string()) {
      return wrong_type(path + "[" + std::to_string(i) + "]", "a string", array[i]);
    }
    out.push_back(array[i].get<std::string>());
  }
  return out;
}

Result<WindowsSettings> read_windows(const json& object) {
  WindowsSettings out;
  const auto mode = find_member(object, "windows.", "installMode", "install-mode");
  if (!mode) {
    return std::unexpected(mode.error());
  }
  if (mode->value != nullptr) {
    const std::string path = "windows." + std::string(mode->spelled);
    if (!mode->value->is_string()) {
      return wrong_type(path, "a string", *mode->value);
    }
    const auto& text = mode->value->get_ref<const std::string&>();
    if (text == "basicUi") {
      out.install_mode = InstallMode::BasicUi;
    } else if (text == "quiet") {
      out.install_mode = InstallMode::Quiet;
    } else if (text == "passive") {
      out.install_mode = InstallMode::Passive;
    } else {
      return reject(SettingsError::InvalidInstallMode,
                    in_quotes(path) + " must be \"basicUi\", \"quiet\" or \"passive\", not " +
                        in_quotes(text));
    }
  }
  const auto args = find_member(object, "windows.", "installerArgs", "installer-args");
  if (!args) {
    return std::unexpected(args.error());
  }
  if (args->value != nullptr) {
    auto strings = read_strings(*args->value, "windows." + std::string(args->spelled));
    if (!strings) {
      return std::unexpected(strings.error());
    }
    out.installer_args = std::move(*strings);
  }
  return out;
}

Result<std::vector<net::Url>> read_endpoints(const json& object) {
  const auto member = find_member(object, "", "endpoints");
  if (!member) {
    return std::unexpected(member.error());
  }
  if (member->value == nullptr) {
    return std::vector<net::Url>{};
  }
  auto texts = read_strings(*member->value, "endpoints");
  if (!texts) {
    return std::unexpected(texts.error());
  }
  std::vector<net::Url> out;
  out.reserve(texts->size());
  for (std::size_t i = 0; i < texts->size(); ++i) {
    auto url = net::Url::parse((*texts)[i]);
    if (!url) {
      return reject(SettingsError::InvalidEndpoint,
                    "\"endpoints[" + std::to_string(i) + "]\" " + in_quotes((*texts)[i]) +
                        " is not a valid URL (" + std::string(net::to_string(url.error())) + ")");
    }
    out.push_back(std::move(*url));
  }
  return out;
}

struct BoolMember {
  bool UpdaterSettings::*field;
  std::string_view name;
  std::string_view alias;
};

constexpr BoolMember BOOL_MEMBERS[] = {
    {&UpdaterSettings::require_signed_version, "requireSignedVersion", "require-signed-version"},
    {&UpdaterSettings::allow_downgrades, "allowDowngrades", "allow-downgrades"},
    {&UpdaterSettings::dangerous_insecure_transport_protocol, "dangerousInsecureTransportProtocol",
     "dangerous-insecure-transport-protocol"},
    {&UpdaterSettings::dangerous_accept_invalid_certs, "dangerousAcceptInvalidCerts",
     "dangerous-accept-invalid-certs"},
    {&UpdaterSettings::dangerous_accept_invalid_hostnames, "dangerousAcceptInvalidHostnames",
     "dangerous-accept-invalid-hostnames"},
};

}  // namespace

std::string_view to_string(InstallMode mode) {
  switch (mode) {
    case InstallMode::BasicUi:
      return "basicUi";
    case InstallMode::Quiet:
      return "quiet";
    case InstallMode::Passive:
      return "passive";
  }
  return "passive";
}

Result<UpdaterSettings> read_updater_settings(const nlohmann::json& value) {
  if (!value.is_object()) {
    return reject(SettingsError::NotAnObject,
                  "must be a JSON object, not " + std::string(type_name(value)));
  }
  UpdaterSettings out;

  auto endpoints = read_endpoints(value);
  if (!endpoints) {
    return std::unexpected(endpoints.error());
  }
  out.endpoints = std::move(*endpoints);

  const auto pubkey = find_member(value, "", "pubkey");
  if (!pubkey) {
    return std::unexpected(pubkey.error());
  }
  if (pubkey->value == nullptr) {
    return reject(SettingsError::MissingPubkey, "\"pubkey\" is required");
  }
  if (!pubkey->value->is_string()) {
    return wrong_type("pubkey", "a string", *pubkey->value);
  }
  out.pubkey = pubkey->value->get<std::string>();

  for (const BoolMember& member : BOOL_MEMBERS) {
    const auto flag = read_bool(value, member.name, member.alias);
    if (!flag) {
      return std::unexpected(flag.error());
    }
    out.*member.field = flag->value_or(false);
  }

  const auto windows = find_member(value, "", "windows");
  if (!windows) {
    return std::unexpected(windows.error());
  }
  if (windows->value != nullptr) {
    if (!windows->value->is_object()) {
      return wrong_type("windows", "a JSON object", *windows->value);
    }
    auto windows_settings = read_windows(*windows->value);
    if (!windows_settings) {
      return std::unexpected(windows_settings.error());
    }
    out.windows = std::move(*windows_settings);
  }

  // Checked only once every member has been read, so that the transport switch
  // applies wherever it appears in the object.
  if (!out.dangerous_insecure_transport_protocol) {
    for (const net::Url& endpoint : out.endpoints) {
      if (endpoint.scheme() != "https") {
        return fail(SettingsError::InsecureEndpoint, std::string(INSECURE_ENDPOINT_MESSAGE));
      }
    }
  }
  return out;
}

}  // namespace nerova::update
