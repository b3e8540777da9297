#pragma once
// The release manifest an update endpoint answers with, and the choice of the
// download that fits this copy of the program.
#include <expected>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/url.hpp"
#include "update/timestamp.hpp"
#include "update/version.hpp"

namespace nerova::update {

// How this copy of the program was packaged; fixed when the package is built.
enum class PackageKind { Deb, Rpm, AppImage, Pacman, Msi, Nsis, Unrecognised };

// The kind as the request URL's {{bundle_type}} names it ("unknown" for the
// kinds we do not publish separately).
[[nodiscard]] std::string_view kind_name(PackageKind kind);
// The suffix of the kind's platform key, if the kind has one.
[[nodiscard]] std::optional<std::string_view> kind_suffix(PackageKind kind);
// The kind a packaging step stamped into the program: "deb", "rpm",
// "appimage", "pacman", "msi" or "nsis", exactly; anything else is
// Unrecognised.
[[nodiscard]] PackageKind kind_from_stamp(std::string_view stamp);

struct Platform {
  std::string os;    // "windows", "linux"
  std::string arch;  // "x86_64"
  PackageKind kind = PackageKind::Unrecognised;
};

// The two builds' platforms.
[[nodiscard]] Platform windows_nsis_platform();
[[nodiscard]] Platform linux_platform(PackageKind kind = PackageKind::Unrecognised);

struct PlatformEntry {
  net::Url url;           // absolute
  std::string signature;  // base64 text of a minisign signature file
};

struct UpdateManifest {
  Version version;
  std::optional<std::string> notes;
  std::optional<Timestamp> pub_date;
  // One of the two is set: the per-platform entries, or the single download
  // that serves every platform (only read when "platforms" is absent).
  std::optional<std::map<std::string, PlatformEntry, std::less<>>> platforms;
  std::optional<PlatformEntry> everywhere;
};

struct ManifestError {
  std::string message;  // names the member at fault
};

// Interprets a JSON value as a manifest. Members we do not know are ignored;
// a null counts as an absent optional member; anything else doubtful makes
// the manifest unusable, so a release is never taken from a half-read file.
[[nodiscard]] std::expected<UpdateManifest, ManifestError> read_manifest(
    const nlohmann::json& value);

// The keys looked up, in order: the explicit key alone when there is one,
// else "<os>-<arch>-<suffix>" (kinds with a suffix) then "<os>-<arch>".
[[nodiscard]] std::vector<std::string> candidate_keys(
    const Platform& platform, const std::optional<std::string>& explicit_key);

struct SelectedEntry {
  std::string key;
  const PlatformEntry* entry = nullptr;  // points into the manifest
};

// The first candidate the manifest serves; nullopt when none fits.
[[nodiscard]] std::optional<SelectedEntry> select_entry(const UpdateManifest& manifest,
                                                        const std::vector<std::string>& candidates);

}  // namespace nerova::update
