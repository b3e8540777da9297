#include <chrono>
#include <cstdint>
#include <random>

#include "update_fixture.hpp"

namespace nerova::update {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

class Download : public UpdateIntegration {
 protected:
  static Bytes package(std::size_t size) {
    std::mt19937 random(7);
    Bytes bytes(size);
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
    return bytes;
  }

  // Publishes `bytes` at /pkg (or `package_url`) with a signature over
  // `signed_bytes` naming `signed_version`, and returns the checked update.
  std::optional<AvailableUpdate> publish(const Bytes& bytes, const Bytes& signed_bytes,
                                         std::string_view signed_version = "0.2.0",
                                         std::optional<std::string> package_url = std::nullopt,
                                         UpdateOptions options = test_options()) {
    const auto file = folder() / "package.bin";
    testing::write_file(file, bytes);
    const std::string signature =
        testing::minisign_sign(signed_bytes, "timestamp:1714557600\tfile:package.bin\tversion:" +
                                                 std::string(signed_version));
    EXPECT_FALSE(signature.empty()) << "minisign failed";
    json release = manifest("v0.2.0", testing::base64(signature));
    if (package_url) release["platforms"]["linux-x86_64"]["url"] = *package_url;
    server().set_routes(
        {{"/m", json_route(release)},
         {"/pkg", Route{200, "", file, {}, 0, 0}},
         {"/forbidden", Route{403, "no", std::nullopt, {}, 0, 0}},
         {"/broken", Route{500, "oops", std::nullopt, {}, 0, 0}},
         {"/stall", Route{200, "", file, {}, 0, 30}},
         {"/via-plain",
          Route{302, "", std::nullopt, {{"Location", server().http_url("/pkg")}}, 0, 0}},
         {"/huge", Route{200,
                         "",
                         file,
                         {{"Content-Length", std::to_string(MAX_PACKAGE_BYTES + 1)},
                          {"Connection", "close"}},
                         0,
                         0}}});
    auto result = check({server().https_url("/m")}, std::move(options));
    EXPECT_TRUE(result.has_value() && result->has_value());
    server().clear_log();
    return result && *result ? **result : std::optional<AvailableUpdate>();
  }

  testing::NoProxyEnvironment m_direct;
};

TEST_F(Download, ReturnsTheVerifiedPackageReadIntoOneBuffer) {
  const Bytes bytes = package(3 * 1024 * 1024 + 17);
  const auto update = publish(bytes, bytes);
  ASSERT_TRUE(update.has_value());

  std::size_t received = 0;
  std::size_t chunks = 0;
  std::optional<std::uint64_t> expected;
  int completed = 0;
  DownloadCallbacks callbacks;
  callbacks.on_chunk = [&](std::size_t chunk, std::optional<std::uint64_t> total) {
    received += chunk;
    ++chunks;
    expected = total;
    EXPECT_EQ(completed, 0);
  };
  callbacks.on_complete = [&] { ++completed; };
  const auto downloaded = download_update(*update, callbacks);
  ASSERT_TRUE(downloaded.has_value()) << downloaded.error().message;
  EXPECT_EQ(*downloaded, bytes);
  EXPECT_EQ(received, bytes.size());
  EXPECT_GT(chunks, 1U);
  EXPECT_EQ(expected, bytes.size());
  EXPECT_EQ(completed, 1);

  const auto requests = server().requests();
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0].path, "/pkg");
  EXPECT_EQ(requests[0].headers.value("Accept", ""), "application/octet-stream");
  EXPECT_EQ(requests[0].headers.value("User-Agent", ""), "nerova-vault-updater/0.1.0");
}

TEST_F(Download, PlainHttpPackageUrlsAreAccepted) {
  const Bytes bytes = package(4096);
  const auto update = publish(bytes, bytes, "0.2.0", server().http_url("/pkg"));
  ASSERT_TRUE(update.has_value());
  const auto downloaded = download_update(*update);
  ASSERT_TRUE(downloaded.has_value()) << downloaded.error().message;
  EXPECT_EQ(*downloaded, bytes);
  const auto requests = server().requests();
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0].scheme, "http");
}

TEST_F(Download, ARedirectToPlainHttpIsFollowedForThePackage) {
  const Bytes bytes = package(4096);
  const auto update = publish(bytes, bytes, "0.2.0", server().https_url("/via-plain"));
  ASSERT_TRUE(update.has_value());
  const auto downloaded = download_update(*update);
  ASSERT_TRUE(downloaded.has_value()) << downloaded.error().message;
  EXPECT_EQ(*downloaded, bytes);
  EXPECT_EQ(server().requested_paths(), (std::vector<std::string>{"/via-plain", "/pkg"}));
}

TEST_F(Download, APackageAnnouncedOverTheCeilingIsRefusedBeforeItsBody) {
  const Bytes bytes = package(4096);
  const auto update = publish(bytes, bytes, "0.2.0", server().https_url("/huge"));
  ASSERT_TRUE(update.has_value());
  bool completed = false;
  const auto downloaded = download_update(*update, {nullptr, [&] { completed = true; }});
  ASSERT_FALSE(downloaded.has_value());
  EXPECT_EQ(downloaded.error().kind, UpdateError::Http);
  EXPECT_NE(downloaded.error().message.find(net::to_string(net::HttpError::TooLarge)),
            std::string::npos)
      << downloaded.error().message;
  EXPECT_FALSE(completed);
}

TEST_F(Download, FailuresAreErrorsAndReturnNoBytes) {
  const Bytes bytes = package(64 * 1024);
  Bytes altered = bytes;
  altered[1000] ^= 0x01;
  struct Case {
    std::string_view name;
    std::string path;
    Bytes signed_bytes;
    std::string_view signed_version;
    UpdateError kind;
    int status;
    std::optional<SignatureError> signature;
  };
  const Case cases[] = {
      {"403", "/forbidden", bytes, "0.2.0", UpdateError::DownloadStatus, 403, std::nullopt},
      {"500", "/broken", bytes, "0.2.0", UpdateError::DownloadStatus, 500, std::nullopt},
      {"404", "/nowhere", bytes, "0.2.0", UpdateError::DownloadStatus, 404, std::nullopt},
      {"other bytes signed", "/pkg", altered, "0.2.0", UpdateError::Signature, 0,
       SignatureError::Verification},
      {"other version signed", "/pkg", bytes, "0.2.1", UpdateError::Signature, 0,
       SignatureError::SignedVersionMismatch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto update = publish(bytes, c.signed_bytes, c.signed_version, server().https_url(c.path));
    ASSERT_TRUE(update.has_value());
    bool completed = false;
    const auto downloaded = download_update(*update, {nullptr, [&] { completed = true; }});
    ASSERT_FALSE(downloaded.has_value());
    EXPECT_EQ(downloaded.error().kind, c.kind);
    EXPECT_EQ(downloaded.error().status, c.status);
    EXPECT_EQ(completed, c.kind == UpdateError::Signature);
    if (c.signature) {
      ASSERT_TRUE(downloaded.error().signature.has_value());
      EXPECT_EQ(downloaded.error().signature->code_as<SignatureError>(), *c.signature);
    }
  }
}

TEST_F(Download, AStalledDownloadTimesOut) {
  const Bytes bytes = package(256 * 1024);
  UpdateOptions options = test_options();
  options.timeout = 500ms;
  const auto update = publish(bytes, bytes, "0.2.0", server().https_url("/stall"), options);
  ASSERT_TRUE(update.has_value());
  const auto started = std::chrono::steady_clock::now();
  const auto downloaded = download_update(*update);
  ASSERT_FALSE(downloaded.has_value());
  EXPECT_EQ(downloaded.error().kind, UpdateError::Http);
  EXPECT_NE(downloaded.error().message.find("timed out"), std::string::npos)
      << downloaded.error().message;
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);  // the server stalls for 30 s
}

}  // namespace
}  // namespace nerova::update
