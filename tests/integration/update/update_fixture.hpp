#pragma once
// The update client against the real stand-in server: one test CA and one
// server per test suite, routes set per case.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "servers.hpp"
#include "update/client.hpp"

namespace nerova::update {

using nlohmann::json;
using testing::Route;

class UpdateIntegration : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_folder = std::make_unique<testing::TempDir>();
    s_pki = testing::make_test_pki(s_folder->path());
    if (s_pki) s_server = std::make_unique<testing::UpdateServer>(s_folder->path(), *s_pki);
  }
  static void TearDownTestSuite() {
    s_server.reset();
    s_folder.reset();
  }

  void SetUp() override {
    ASSERT_TRUE(s_pki.has_value()) << "openssl could not make the test CA";
    ASSERT_TRUE(s_server && s_server->ok()) << "the update server did not start";
    server().set_routes({});
    server().clear_log();
  }

  static testing::UpdateServer& server() { return *s_server; }
  static const testing::TestPki& pki() { return *s_pki; }
  static const std::filesystem::path& folder() { return s_folder->path(); }

  // A release for this build (linux-x86_64) whose package lives at /pkg.
  static json manifest(std::string_view version = "v0.2.0", std::string_view signature = "c2ln") {
    return {{"version", version},
            {"notes", "Faster unlock"},
            {"pub_date", "2024-05-01T10:00:00Z"},
            {"platforms",
             {{"linux-x86_64", {{"url", server().https_url("/pkg")}, {"signature", signature}}},
              {"windows-x86_64", {{"url", "https://elsewhere.example/w"}, {"signature", "w"}}}}}};
  }

  static Route json_route(const json& value, int status = 200) {
    return Route{status, value.dump(), std::nullopt, {{"Content-Type", "application/json"}}, 0, 0};
  }

  static UpdateOptions test_options() {
    UpdateOptions options;
    options.timeout = std::chrono::seconds(10);  // bounds every case; the program uses 30 s
    options.relaunch_after_install = false;
    options.test_trusted_ca_file = pki().ca_cert;
    return options;
  }

  static UpdateResult<std::optional<AvailableUpdate>> check(
      const std::vector<std::string>& endpoints, UpdateOptions options = test_options(),
      json extra_settings = json::object()) {
    json settings = {{"endpoints", endpoints},
                     {"pubkey", testing::test_pubkey()},
                     {"requireSignedVersion", true}};
    settings.update(extra_settings);
    auto read = read_updater_settings(settings);
    EXPECT_TRUE(read.has_value()) << (read ? "" : read.error().describe());
    if (!read) return std::unexpected(UpdateFailure{UpdateError::Http, "settings", {}, 0, {}});
    auto client = UpdateClient::build(
        *std::move(read), std::move(options), "Nerova Vault", Version::parse("0.1.0").value(),
        linux_platform(),
        [] { return std::optional<std::filesystem::path>("/opt/nerova-vault/nerova-vault"); });
    if (!client) return std::unexpected(client.error());
    return client->check();
  }

  // "update <version>", "none", or the error kind's text.
  static std::string outcome(const UpdateResult<std::optional<AvailableUpdate>>& result) {
    if (!result) return std::string(to_string(result.error().kind));
    return *result ? "update " + (*result)->version : "none";
  }

 private:
  static inline std::unique_ptr<testing::TempDir> s_folder;
  static inline std::optional<testing::TestPki> s_pki;
  static inline std::unique_ptr<testing::UpdateServer> s_server;
};

}  // namespace nerova::update
