#include "update/settings.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace nerova::update {
namespace {

using json = nlohmann::json;

constexpr std::string_view PROGRAM_PUBKEY =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMUQ2OEExNDM3MEQxMUMzRApSV1E5SE5Gd1E2Rm9IZU"
    "x0a1FGWlJRUkpnYlBYSnM2"
    "SVN6blFHWXpDOHBrK3ptTjFHdE9sMWFUZgo=";

json with_pubkey(json object) {
  object["pubkey"] = "key";
  return object;
}

TEST(UpdaterSettings, AcceptsTheProgramsOwnObject) {
  const json value = {
      {"endpoints", {"https://vault.nerova.group/nerova-vault-linux.json"}},
      {"pubkey", PROGRAM_PUBKEY},
      {"requireSignedVersion", true},
      {"windows", {{"installMode", "passive"}}},
  };
  ASSERT_EQ(PROGRAM_PUBKEY.size(), 152U);
  const auto settings = read_updater_settings(value);
  ASSERT_TRUE(settings.has_value()) << settings.error().describe();
  ASSERT_EQ(settings->endpoints.size(), 1U);
  EXPECT_EQ(settings->endpoints[0].href(), "https://vault.nerova.group/nerova-vault-linux.json");
  EXPECT_EQ(settings->pubkey, PROGRAM_PUBKEY);
  EXPECT_TRUE(settings->require_signed_version);
  EXPECT_FALSE(settings->allow_downgrades);
  EXPECT_FALSE(settings->dangerous_insecure_transport_protocol);
  EXPECT_FALSE(settings->dangerous_accept_invalid_certs);
  EXPECT_FALSE(settings->dangerous_accept_invalid_hostnames);
  EXPECT_EQ(settings->windows.install_mode, InstallMode::Passive);
  EXPECT_TRUE(settings->windows.installer_args.empty());
}

TEST(UpdaterSettings, FillsDefaultsAndIgnoresUnknownMembers) {
  const auto settings = read_updater_settings(
      with_pubkey({{"unknown", {1, 2}}, {"RequireSignedVersion", "ignored: names are exact"}}));
  ASSERT_TRUE(settings.has_value()) << settings.error().describe();
  EXPECT_TRUE(settings->endpoints.empty());
  EXPECT_EQ(settings->pubkey, "key");
  EXPECT_FALSE(settings->require_signed_version);
  EXPECT_FALSE(settings->allow_downgrades);
  EXPECT_FALSE(settings->dangerous_insecure_transport_protocol);
  EXPECT_FALSE(settings->dangerous_accept_invalid_certs);
  EXPECT_FALSE(settings->dangerous_accept_invalid_hostnames);
  EXPECT_EQ(settings->windows.install_mode, InstallMode::Passive);
  EXPECT_TRUE(settings->windows.installer_args.empty());

  const auto empty_windows = read_updater_settings(with_pubkey({{"windows", {{"other", true}}}}));
  ASSERT_TRUE(empty_windows.has_value()) << empty_windows.error().describe();
  EXPECT_EQ(empty_windows->windows.install_mode, InstallMode::Passive);
}

TEST(UpdaterSettings, ReadsEachFlagUnderItsNameAndItsAlias) {
  struct Case {
    std::string_view name, alias;
    bool UpdaterSettings::*field;
  };
  const Case cases[] = {
      {"requireSignedVersion", "require-signed-version", &UpdaterSettings::require_signed_version},
      {"allowDowngrades", "allow-downgrades", &UpdaterSettings::allow_downgrades},
      {"dangerousInsecureTransportProtocol", "dangerous-insecure-transport-protocol",
       &UpdaterSettings::dangerous_insecure_transport_protocol},
      {"dangerousAcceptInvalidCerts", "dangerous-accept-invalid-certs",
       &UpdaterSettings::dangerous_accept_invalid_certs},
      {"dangerousAcceptInvalidHostnames", "dangerous-accept-invalid-hostnames",
       &UpdaterSettings::dangerous_accept_invalid_hostnames},
  };
  for (const Case& c : cases) {
    for (std::string_view spelling : {c.name, c.alias}) {
      for (bool value : {true, false}) {
        SCOPED_TRACE(std::string(spelling) + (value ? " true" : " false"));
        json object = with_pubkey(json::object());
        object[std::string(spelling)] = value;
        const auto settings = read_updater_settings(object);
        ASSERT_TRUE(settings.has_value()) << settings.error().describe();
        EXPECT_EQ((*settings).*(c.field), value);
      }
    }
  }
}

TEST(UpdaterSettings, ReadsWindowsMembersUnderTheirNamesAndAliases) {
  struct Case {
    json windows;
    InstallMode mode;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {{{"installMode", "basicUi"}}, InstallMode::BasicUi, {}},
      {{{"installMode", "quiet"}}, InstallMode::Quiet, {}},
      {{{"install-mode", "passive"}}, InstallMode::Passive, {}},
      {{{"install-mode", "quiet"}, {"installerArgs", {"/S", "/D=C:\\Vault"}}},
       InstallMode::Quiet,
       {"/S", "/D=C:\\Vault"}},
      {{{"installer-args", json::array()}}, InstallMode::Passive, {}},
      {{{"installer-args", {""}}}, InstallMode::Passive, {""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.windows.dump());
    const auto settings = read_updater_settings(with_pubkey({{"windows", c.windows}}));
    ASSERT_TRUE(settings.has_value()) << settings.error().describe();
    EXPECT_EQ(settings->windows.install_mode, c.mode);
    EXPECT_EQ(settings->windows.installer_args, c.args);
    EXPECT_EQ(to_string(c.mode), to_string(settings->windows.install_mode));
  }
}

TEST(UpdaterSettings, RejectsWithAMessageNamingTheMember) {
  struct Case {
    json value;
    SettingsError kind;
    std::string_view named;  // must appear in the message
  };
  const Case cases[] = {
      {json::array(), SettingsError::NotAnObject, "object"},
      {nullptr, SettingsError::NotAnObject, "object"},
      {"https://vault.nerova.group/", SettingsError::NotAnObject, "object"},
      {json::object(), SettingsError::MissingPubkey, "\"pubkey\""},
      {{{"endpoints", json::array()}}, SettingsError::MissingPubkey, "\"pubkey\""},
      {{{"pubkey", 152}}, SettingsError::WrongType, "\"pubkey\""},
      {{{"pubkey", nullptr}}, SettingsError::WrongType, "\"pubkey\""},
      {with_pubkey({{"endpoints", "https://vault.nerova.group/"}}), SettingsError::WrongType,
       "\"endpoints\""},
      {with_pubkey({{"endpoints", {"https://a.example/", 7}}}), SettingsError::WrongType,
       "\"endpoints[1]\""},
      {with_pubkey({{"requireSignedVersion", "true"}}), SettingsError::WrongType,
       "\"requireSignedVersion\""},
      {with_pubkey({{"require-signed-version", 1}}), SettingsError::WrongType,
       "\"require-signed-version\""},
      {with_pubkey({{"allowDowngrades", nullptr}}), SettingsError::WrongType,
       "\"allowDowngrades\""},
      {with_pubkey({{"dangerous-accept-invalid-certs", json::object()}}), SettingsError::WrongType,
       "\"dangerous-accept-invalid-certs\""},
      {with_pubkey({{"windows", true}}), SettingsError::WrongType, "\"windows\""},
      {with_pubkey({{"windows", json::array()}}), SettingsError::WrongType, "\"windows\""},
      {with_pubkey({{"windows", {{"installMode", 1}}}}), SettingsError::WrongType,
       "\"windows.installMode\""},
      {with_pubkey({{"windows", {{"installerArgs", "/S"}}}}), SettingsError::WrongType,
       "\"windows.installerArgs\""},
      {with_pubkey({{"windows", {{"installer-args", {"/S", false}}}}}), SettingsError::WrongType,
       "\"windows.installer-args[1]\""},
      {with_pubkey({{"windows", {{"installMode", "silent"}}}}), SettingsError::InvalidInstallMode,
       "\"silent\""},
      {with_pubkey({{"windows", {{"install-mode", "Passive"}}}}), SettingsError::InvalidInstallMode,
       "\"windows.install-mode\""},
      {with_pubkey({{"windows", {{"installMode", "basicui"}}}}), SettingsError::InvalidInstallMode,
       "basicUi"},
      {with_pubkey({{"endpoints", {"not a url"}}}), SettingsError::InvalidEndpoint,
       "\"endpoints[0]\""},
      {with_pubkey({{"endpoints", {""}}}), SettingsError::InvalidEndpoint, "\"endpoints[0]\""},
      {with_pubkey({{"endpoints", {"/nerova-vault-linux.json"}}}), SettingsError::InvalidEndpoint,
       "\"endpoints[0]\""},
      {with_pubkey({{"endpoints", {"https://a.example/", "https://exa mple.com/"}}}),
       SettingsError::InvalidEndpoint, "\"endpoints[1]\""},
      {with_pubkey({{"endpoints", {"https://[::1/"}}}), SettingsError::InvalidEndpoint,
       "\"endpoints[0]\""},
      // A URL that does not parse is reported before any scheme is looked at.
      {with_pubkey({{"endpoints", {"http://a.example/", "https://:443/"}}}),
       SettingsError::InvalidEndpoint, "\"endpoints[1]\""},
      {with_pubkey({{"allowDowngrades", true}, {"allow-downgrades", true}}),
       SettingsError::AmbiguousMember, "\"allow-downgrades\""},
      {with_pubkey({{"dangerousInsecureTransportProtocol", false},
                    {"dangerous-insecure-transport-protocol", true}}),
       SettingsError::AmbiguousMember, "\"dangerousInsecureTransportProtocol\""},
      {with_pubkey({{"windows", {{"installMode", "quiet"}, {"install-mode", "quiet"}}}}),
       SettingsError::AmbiguousMember, "\"windows.install-mode\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.dump());
    const auto settings = read_updater_settings(c.value);
    ASSERT_FALSE(settings.has_value());
    EXPECT_EQ(settings.error().code_as<SettingsError>(), c.kind) << settings.error().describe();
    EXPECT_NE(settings.error().describe().find(c.named), std::string::npos)
        << settings.error().describe();
    EXPECT_TRUE(settings.error().describe().starts_with("update: "));
  }
}

TEST(UpdaterSettings, EndpointsMustBeHttpsUnlessInsecureTransportIsAllowed) {
  struct Case {
    json value;
    bool accepted;
  };
  const Case cases[] = {
      {with_pubkey({{"endpoints", {"http://vault.nerova.group/nerova-vault-linux.json"}}}), false},
      {with_pubkey({{"endpoints", {"https://a.example/", "http://b.example/"}}}), false},
      {with_pubkey({{"endpoints", {"ftp://a.example/"}}}), false},
      {with_pubkey({{"endpoints", {"file:///tmp/manifest.json"}}}), false},
      {with_pubkey(
           {{"endpoints", {"https://a.example/"}}, {"dangerousInsecureTransportProtocol", false}}),
       true},
      {with_pubkey({{"endpoints", {"HTTPS://A.example/"}}}), true},
      {with_pubkey(
           {{"endpoints", {"http://a.example/"}}, {"dangerousInsecureTransportProtocol", false}}),
       false},
      {with_pubkey(
           {{"endpoints", {"http://a.example/"}}, {"dangerousInsecureTransportProtocol", true}}),
       true},
      {with_pubkey({{"endpoints", {"http://a.example/", "file:///m.json"}},
                    {"dangerous-insecure-transport-protocol", true}}),
       true},
      // Other relaxations do not open plain transport.
      {with_pubkey({{"endpoints", {"http://a.example/"}},
                    {"dangerousAcceptInvalidCerts", true},
                    {"dangerousAcceptInvalidHostnames", true}}),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.dump());
    const auto settings = read_updater_settings(c.value);
    ASSERT_EQ(settings.has_value(), c.accepted) << (settings ? "" : settings.error().describe());
    if (!settings) {
      EXPECT_EQ(settings.error().code_as<SettingsError>(), SettingsError::InsecureEndpoint);
      EXPECT_EQ(settings.error().message,
                "The configured updater endpoint must use a secure protocol like `https`.");
      EXPECT_EQ(settings.error().describe(), "update: " + settings.error().message);
    }
  }
}

}  // namespace
}  // namespace nerova::update
