#pragma once
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "net/http.hpp"
#include "update/settings.hpp"

namespace nerova::update {

// How the update client talks to servers; the package download repeats the
// manifest request's choices.
struct RequestSettings {
  net::Headers headers;                  // extra headers sent with every request
  std::chrono::milliseconds timeout{0};  // the whole exchange; 0 = none
  std::optional<std::string> proxy;      // explicit proxy URL; else the environment decides
  bool no_proxy = false;                 // connect directly whatever is configured
  // Test hook, see net::TlsOptions: the program never sets it.
  std::optional<std::filesystem::path> test_trusted_ca_file;
};

// A newer release found by the check, with what download, verification and
// installation need again: the client that found it is gone by then.
struct AvailableUpdate {
  std::string version;          // canonical text
  std::string current_version;  // the running program's version
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // RFC 3339, canonical text
  std::string download_url;
  std::string signature;
  nlohmann::json manifest;  // as received

  std::string platform_key;  // the manifest entry that was chosen
  RequestSettings request;
  UpdaterSettings settings;
  std::string product_name;
  // The configuration's installerArgs followed by the client's own.
  std::vector<std::string> installer_args;
  bool relaunch_after_install = true;
};

}  // namespace nerova::update
