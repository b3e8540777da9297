#pragma once
// Which shell operations page script may call through the request bridge.
// This program grants none: the catalogue lists what a grant could name, the
// capability list is empty, and so are the tables resolved from it.
#include <map>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/types.hpp"

namespace nerova::config {

// Commands are named "<group>:<operation>", e.g. "window:toggle_maximize".
struct OperationGroup {
  std::string_view name;
  std::span<const std::string_view> operations;
};

// The bridge's own request that collects a reply sent back to the page in
// pieces. It is not a shell operation, so the grant tables never see it.
inline constexpr std::string_view FETCH_CHUNK_COMMAND = "bridge:fetch_chunk";

enum class PageKind { Local, Remote };

// A grant declared by the program: windows/web views by label ("*" for any),
// the pages it covers and the permissions ("<group>:<operation>") it gives.
struct Capability {
  std::string identifier;
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  PageKind pages = PageKind::Local;
  std::vector<std::string>
      remote_url_patterns;  // for remote pages; "*" at the end matches any tail
  std::vector<std::string> permissions;
};

// One resolved grant of a command.
struct ResolvedGrant {
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  PageKind pages = PageKind::Local;
  std::vector<std::string> remote_url_patterns;
};

using GrantTable = std::map<std::string, std::vector<ResolvedGrant>, std::less<>>;

struct ResolvedTables {
  GrantTable allowed;
  GrantTable denied;
  std::map<std::string, nlohmann::json, std::less<>> command_scopes;
  std::map<std::string, nlohmann::json, std::less<>> global_scopes;
  bool program_permission_manifest = false;  // the program defines no permissions of its own
};

class PagePermissions {
 public:
  // The record built into this program.
  [[nodiscard]] static PagePermissions compiled_in();

  [[nodiscard]] std::span<const OperationGroup> catalogue() const;
  [[nodiscard]] const std::vector<Capability>& capabilities() const { return m_capabilities; }
  [[nodiscard]] const ResolvedTables& resolved() const { return m_resolved; }

  // Whether `command` is an operation of the shell's or the updater's groups.
  [[nodiscard]] bool is_catalogued(std::string_view command) const;
  // A grant of `request.command` to the page, window and web view that sent
  // it; null when none applies or a denial covers the request.
  [[nodiscard]] const ResolvedGrant* find_grant(const desktop::BridgeRequest& request) const;

 private:
  PagePermissions() = default;
  std::vector<Capability> m_capabilities;
  ResolvedTables m_resolved;
};

// The answer to a page's request. With nothing granted, every request is
// refused; the command name is untrusted and may hold any bytes.
[[nodiscard]] desktop::BridgeReply answer_bridge_request(const PagePermissions& permissions,
                                                         const desktop::BridgeRequest& request);

}  // namespace nerova::config
