#include "update/manifest.hpp"

#include <nlohmann/json.hpp>
#include <utility>

namespace nerova::update {
namespace {

using Json = nlohmann::json;

std::unexpected<ManifestError> bad(std::string message) {
  return std::unexpected(ManifestError{std::move(message)});
}

// The member, or nullptr when it is absent or null.
const Json* member(const Json& object, std::string_view name) {
  const auto found = object.find(name);
  if (found == object.end() || found->is_null()) return nullptr;
  return &*found;
}

std::expected<std::optional<std::string>, ManifestError> optional_string(const Json& object,
                                                                         std::string_view name) {
  const Json* value = member(object, name);
  if (value == nullptr) return std::nullopt;
  if (!value->is_string()) return bad("\"" + std::string(name) + "\" is not a string");
  return value->get<std::string>();
}

std::expected<PlatformEntry, ManifestError> read_entry(const Json& object, std::string_view where) {
  const std::string at = where.empty() ? std::string() : " of \"" + std::string(where) + "\"";
  const Json* url = member(object, "url");
  const Json* signature = member(object, "signature");
  if (url == nullptr) return bad("\"url\"" + at + " is missing");
  if (signature == nullptr) return bad("\"signature\"" + at + " is missing");
  if (!url->is_string()) return bad("\"url\"" + at + " is not a string");
  if (!signature->is_string()) return bad("\"signature\"" + at + " is not a string");
  auto parsed = net::Url::parse(url->get<std::string>());
  if (!parsed) {
    return bad("\"url\"" + at + " is not an absolute URL (" +
               std::string(net::to_string(parsed.error())) + ")");
  }
  return PlatformEntry{*std::move(parsed), signature->get<std::string>()};
}

std::expected<Version, ManifestError> read_version(const Json& object) {
  std::string_view name = "version";
  const Json* value = member(object, name);
  if (value == nullptr) {
    name = "name";
    value = member(object, name);
  }
  if (value == nullptr) return bad("\"version\" is missing");
  if (!value->is_string()) return bad("\"" + std::string(name) + "\" is not a string");
  const auto text = value->get<std::string>();
  auto version = Version::parse_lenient(text);
  if (!version) {
    return bad("\"" + std::string(name) + "\" is not a semantic version: " + text + " (" +
               std::string(to_string(version.error())) + ")");
  }
  return *std::move(version);
}

}  // namespace

std::string_view kind_name(PackageKind kind) {
  switch (kind) {
    case PackageKind::Deb:
      return "deb";
    case PackageKind::Rpm:
      return "rpm";
    case PackageKind::AppImage:
      return "appimage";
    case PackageKind::Msi:
      return "msi";
    case PackageKind::Nsis:
      return "nsis";
    case PackageKind::Pacman:
    case PackageKind::Unrecognised:
      return "unknown";
  }
  return "unknown";
}

std::optional<std::string_view> kind_suffix(PackageKind kind) {
  if (kind == PackageKind::Pacman || kind == PackageKind::Unrecognised) return std::nullopt;
  return kind_name(kind);
}

PackageKind kind_from_stamp(std::string_view stamp) {
  static constexpr std::pair<std::string_view, PackageKind> STAMPS[] = {
      {"deb", PackageKind::Deb},           {"rpm", PackageKind::Rpm},
      {"appimage", PackageKind::AppImage}, {"pacman", PackageKind::Pacman},
      {"msi", PackageKind::Msi},           {"nsis", PackageKind::Nsis},
  };
  for (const auto& [text, kind] : STAMPS) {
    if (stamp == text) return kind;
  }
  return PackageKind::Unrecognised;
}

Platform windows_nsis_platform() {
  return {"windows", "x86_64", PackageKind::Nsis};
}

Platform linux_platform(PackageKind kind) {
  return {"linux", "x86_64", kind};
}

std::expected<UpdateManifest, ManifestError> read_manifest(const Json& value) {
  if (!value.is_object()) return bad("the manifest is not a JSON object");
  UpdateManifest manifest;
  auto version = read_version(value);
  if (!version) return std::unexpected(version.error());
  manifest.version = *std::move(version);

  auto notes = optional_string(value, "notes");
  if (!notes) return std::unexpected(notes.error());
  manifest.notes = *std::move(notes);

  auto pub_date = optional_string(value, "pub_date");
  if (!pub_date) return std::unexpected(pub_date.error());
  if (*pub_date) {
    auto parsed = Timestamp::parse(**pub_date);
    if (!parsed) {
      return bad("\"pub_date\" is not an RFC 3339 date-time: " + **pub_date + " (" +
                 std::string(to_string(parsed.error())) + ")");
    }
    manifest.pub_date = *parsed;
  }

  if (const Json* platforms = member(value, "platforms")) {
    if (!platforms->is_object()) return bad("\"platforms\" is not an object");
    auto& entries = manifest.platforms.emplace();
    for (const auto& [key, entry] : platforms->items()) {
      if (!entry.is_object()) return bad("platform \"" + key + "\" is not an object");
      auto read = read_entry(entry, key);
      if (!read) return std::unexpected(read.error());
      entries.emplace(key, *std::move(read));
    }
    return manifest;
  }
  auto everywhere = read_entry(value, "");
  if (!everywhere) {
    return bad("no \"platforms\", and the single download is unusable: " +
               everywhere.error().message);
  }
  manifest.everywhere = *std::move(everywhere);
  return manifest;
}

std::vector<std::string> candidate_keys(const Platform& platform,
                                        const std::optional<std::string>& explicit_key) {
  if (explicit_key) return {*explicit_key};
  const std::string base = platform.os + "-" + platform.arch;
  std::vector<std::string> keys;
  if (const auto suffix = kind_suffix(platform.kind))
    keys.push_back(base + "-" + std::string(*suffix));
  keys.push_back(base);
  return keys;
}

std::optional<SelectedEntry> select_entry(const UpdateManifest& manifest,
                                          const std::vector<std::string>& candidates) {
  for (const std::string& key : candidates) {
    if (manifest.platforms) {
      const auto found = manifest.platforms->find(key);
      if (found != manifest.platforms->end()) return SelectedEntry{key, &found->second};
    } else if (manifest.everywhere) {
      return SelectedEntry{key, &*manifest.everywhere};
    }
  }
  return std::nullopt;
}

}  // namespace nerova::update
