#include "config/permissions.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/utf.hpp"

namespace nerova::config {
namespace {

constexpr std::string_view VAULT_PAGE = "https://vault.nerova.group/passwords";
constexpr std::string_view LOCAL_PAGE = "nerova://localhost/index.html";

desktop::BridgeRequest request(std::string command, std::string_view page, bool local) {
  return desktop::BridgeRequest{std::move(command), "vault", "vault", std::string(page), local};
}

struct Case {
  std::string command;
  std::string reply;
};

class BridgeRefusal : public testing::TestWithParam<Case> {};

// The same answer whether the page is the remote vault or the local start page.
TEST_P(BridgeRefusal, SameForRemoteAndLocalPages) {
  const PagePermissions permissions = PagePermissions::compiled_in();
  for (const bool local : {false, true}) {
    const auto reply = answer_bridge_request(
        permissions, request(GetParam().command, local ? LOCAL_PAGE : VAULT_PAGE, local));
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.body, GetParam().reply) << (local ? "local" : "remote");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Catalogued, BridgeRefusal,
    testing::Values(Case{"app:version", "Command app:version not allowed by ACL"},
                    Case{"updater:check", "Command updater:check not allowed by ACL"},
                    Case{"updater:download", "Command updater:download not allowed by ACL"},
                    Case{"updater:install", "Command updater:install not allowed by ACL"},
                    Case{"updater:download_and_install",
                         "Command updater:download_and_install not allowed by ACL"},
                    Case{"window:start_dragging",
                         "Command window:start_dragging not allowed by ACL"},
                    Case{"window:close", "Command window:close not allowed by ACL"},
                    Case{"event:listen", "Command event:listen not allowed by ACL"},
                    Case{"resources:close", "Command resources:close not allowed by ACL"}));

INSTANTIATE_TEST_SUITE_P(
    Unknown, BridgeRefusal,
    testing::Values(Case{"lock_vault", "Command lock_vault not found"},
                    Case{"", "Command  not found"}, Case{"window:", "Command window: not found"},
                    Case{"window:no_such_operation", "Command window:no_such_operation not found"},
                    Case{"App:version", "Command App:version not found"},
                    Case{"app:version ", "Command app:version  not found"},
                    Case{"app:version:x", "Command app:version:x not found"},
                    Case{"updater|check", "Command updater|check not found"}));

TEST(BridgeRequest, FetchChunkSkipsTheGrantLookupAndFindsNothing) {
  const auto reply = answer_bridge_request(
      PagePermissions::compiled_in(), request(std::string(FETCH_CHUNK_COMMAND), VAULT_PAGE, false));
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.body.rfind("Command bridge:fetch_chunk ", 0), 0u) << reply.body;
  EXPECT_EQ(reply.body.find("ACL"), std::string::npos);
  EXPECT_EQ(reply.body.find("not found"), std::string::npos);
}

TEST(BridgeRequest, AnyBytesInTheNameGiveValidText) {
  const std::string names[] = {std::string("app:\xff\xfe", 6), std::string("x\0y", 3),
                               std::string(100000, 'a'), "\xc3\x28:version"};
  for (const std::string& name : names) {
    const auto reply =
        answer_bridge_request(PagePermissions::compiled_in(), request(name, VAULT_PAGE, false));
    EXPECT_FALSE(reply.ok);
    EXPECT_TRUE(utf::is_valid_utf8(reply.body));
    EXPECT_TRUE(reply.body.ends_with(" not found"));
  }
}

TEST(PagePermissionsRecord, CatalogueOnlyNothingGranted) {
  const PagePermissions permissions = PagePermissions::compiled_in();
  std::vector<std::string_view> groups;
  for (const OperationGroup& group : permissions.catalogue()) {
    groups.push_back(group.name);
    EXPECT_FALSE(group.operations.empty()) << group.name;
  }
  EXPECT_EQ(groups,
            (std::vector<std::string_view>{"app", "event", "image", "menu", "path", "resources",
                                           "tray", "webview", "window", "updater"}));
  EXPECT_TRUE(permissions.capabilities().empty());
  const ResolvedTables& tables = permissions.resolved();
  EXPECT_TRUE(tables.allowed.empty());
  EXPECT_TRUE(tables.denied.empty());
  EXPECT_TRUE(tables.command_scopes.empty());
  EXPECT_TRUE(tables.global_scopes.empty());
  EXPECT_FALSE(tables.program_permission_manifest);
}

}  // namespace
}  // namespace nerova::config
