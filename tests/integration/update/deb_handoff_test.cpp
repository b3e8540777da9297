// The .deb hand-off between real processes. A stand-in pkexec, first on
// PATH (tests/package/standin/pkexec), records its argument vector and its
// parent, waits until the test lets it go, and then installs the package
// with the real dpkg into a scratch root. The package is the real
// nerova-vault .deb when NEROVA_TEST_DEB names one (tests/package/
// test_deb.sh does), else a small one made here with the real dpkg-deb.
#include "update/posix/deb_handoff.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

#include "support/test_support.hpp"
#include "update/installer.hpp"

namespace nerova::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path STANDIN = fs::path(NEROVA_SOURCE_DIR) / "tests/package/standin/pkexec";

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool wait_for(const std::function<bool()>& condition, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

class DebHandoff : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto* folder :
         {"root/var/lib/dpkg/info", "root/var/lib/dpkg/updates", "record", "bin"})
      fs::create_directories(m_tmp.path() / folder);
    std::ofstream(m_tmp.path() / "root/var/lib/dpkg/status").close();
    fs::create_symlink(STANDIN, m_tmp.path() / "bin/pkexec");

    const char* path = std::getenv("PATH");
    m_saved_path = path != nullptr ? std::optional<std::string>(path) : std::nullopt;
    set("PATH", (m_tmp.path() / "bin").string() + ":" + m_saved_path.value_or("/usr/bin:/bin"));
    set("NEROVA_PKEXEC_RECORD", record().string());
    set("NEROVA_PKEXEC_GO", (m_tmp.path() / "go").string());
    set("NEROVA_DPKG_ROOT", root().string());
    set("NEROVA_PKEXEC_REFUSE", std::nullopt);

    if (const char* real = std::getenv("NEROVA_TEST_DEB"); real != nullptr && *real != '\0') {
      m_deb = real;
      m_package_name = "nerova-vault";
    } else {
      make_probe_package();
    }
  }
  void TearDown() override {
    for (const auto& [name, value] : m_saved) testing::set_environment(name, value);
  }

  void set(const std::string& name, const std::optional<std::string>& value) {
    const char* old = std::getenv(name.c_str());
    m_saved.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
    testing::set_environment(name, value);
  }

  void make_probe_package() {
    const fs::path tree = m_tmp.path() / "probe";
    fs::create_directories(tree / "DEBIAN");
    fs::create_directories(tree / "usr/share/nerova-handoff-probe");
    std::ofstream(tree / "DEBIAN/control")
        << "Package: nerova-handoff-probe\nVersion: 0.2.0\n"
           "Architecture: all\nMaintainer: Tests <t@example.org>\n"
           "Description: hand-off probe\n";
    std::ofstream(tree / "usr/share/nerova-handoff-probe/marker") << "installed\n";
    m_deb = m_tmp.path() / "probe.deb";
    ASSERT_EQ(testing::run_program({"dpkg-deb", "--root-owner-group", "-Zgzip", "--build",
                                    tree.string(), m_deb.string()}),
              0);
    m_package_name = "nerova-handoff-probe";
  }

  // As the install operation writes it: a new private folder, a new file.
  InstallerCommand write_package() {
    auto folder = create_update_folder(m_tmp.path(), update_folder_prefix("Nerova Vault", "0.2.0"));
    EXPECT_TRUE(folder.has_value());
    const auto file = *folder / installer_file_name("Nerova Vault", "0.2.0", InstallerKind::Deb);
    const std::string bytes = testing::read_file(m_deb);
    EXPECT_TRUE(
        write_new_file(file, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}));
    return installer_command(InstallerKind::Deb, InstallMode::Passive, {}, file, std::nullopt);
  }

  // Hands over from a process of its own that ends as soon as the call
  // returns, as the program does; its exit status, once it has ended.
  static int hand_over_and_end(const InstallerCommand& command, pid_t& program) {
    program = ::fork();
    if (program == 0) ::_exit(hand_over_deb(command) ? 0 : 1);
    int status = 0;
    ::waitpid(program, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  void let_go() { std::ofstream(m_tmp.path() / "go").close(); }
  [[nodiscard]] fs::path record() const { return m_tmp.path() / "record"; }
  [[nodiscard]] fs::path root() const { return m_tmp.path() / "root"; }

  testing::TempDir m_tmp;
  std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
  std::optional<std::string> m_saved_path;
  fs::path m_deb;
  std::string m_package_name;
};

TEST_F(DebHandoff, TheProgramEndsWhileTheAgentAsksAndAptGetsTheFile) {
  const auto command = write_package();
  pid_t program = 0;
  ASSERT_EQ(hand_over_and_end(command, program), 0);

  // The program has ended; pkexec runs and has not been answered yet.
  ASSERT_TRUE(wait_for([&] { return fs::exists(record() / "argv"); }, 10s));
  EXPECT_TRUE(fs::exists(command.package)) << "the package must outlive the program";
  const std::string argv = read_text(record() / "argv");
  EXPECT_TRUE(argv.starts_with((m_tmp.path() / "bin/pkexec").string() + "\n")) << argv;
  EXPECT_EQ(argv.substr(argv.find('\n') + 1),
            "--disable-internal-agent\n/usr/bin/apt-get\ninstall\n-y\n" + command.package.string() +
                "\n");
  const pid_t parent = std::stoi(read_text(record() / "parent"));
  EXPECT_NE(parent, program);
  EXPECT_NE(parent, ::getpid());

  let_go();
  ASSERT_TRUE(wait_for([&] { return !fs::exists(command.package.parent_path()); }, 60s))
      << "the watcher removes the package and its folder once pkexec has ended";
  EXPECT_EQ(read_text(record() / "parent-after"), "alive\n")
      << "pkexec's parent outlives the answer";
  const std::string installed = read_text(record() / "installed");
  EXPECT_TRUE(installed.starts_with(m_package_name + " ") &&
              installed.ends_with(" install ok installed\n"))
      << installed << read_text(record() / "dpkg.out");
}

TEST_F(DebHandoff, WithoutAnAgentNothingIsInstalledAndThePackageIsRemoved) {
  set("NEROVA_PKEXEC_REFUSE", "1");
  const auto command = write_package();
  pid_t program = 0;
  ASSERT_EQ(hand_over_and_end(command, program), 0);
  let_go();
  ASSERT_TRUE(wait_for([&] { return !fs::exists(command.package.parent_path()); }, 30s));
  EXPECT_TRUE(fs::exists(record() / "argv"));
  EXPECT_FALSE(fs::exists(record() / "installed"));
  EXPECT_EQ(fs::file_size(root() / "var/lib/dpkg/status"), 0u);
}

TEST_F(DebHandoff, WithoutPkexecNothingStartsAndThePackageIsLeftToTheCaller) {
  set("PATH", (m_tmp.path() / "record").string() + ":/nonexistent");
  const auto command = write_package();
  const auto started = hand_over_deb(command);
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().code_as<InstallError>(), InstallError::StartFailed);
  EXPECT_TRUE(fs::exists(command.package));
  EXPECT_TRUE(fs::is_empty(record()));
}

TEST(FindProgram, OnlyAbsoluteFoldersAndExecutableFiles) {
  testing::TempDir tmp;
  const fs::path a = tmp.path() / "a";
  const fs::path b = tmp.path() / "b";
  fs::create_directories(a);
  fs::create_directories(b);
  fs::create_directories(a / "tool");  // a folder by that name is skipped
  std::ofstream(b / "plain").close();  // not executable
  std::ofstream(b / "tool").close();
  fs::permissions(b / "tool", fs::perms::owner_all);
  const std::string both = a.string() + ":" + b.string();
  EXPECT_EQ(find_program("tool", both), b / "tool");
  EXPECT_EQ(find_program("tool", ":relative:" + b.string()), b / "tool");
  EXPECT_EQ(find_program("plain", both), std::nullopt);
  EXPECT_EQ(find_program("tool", ""), std::nullopt);
  EXPECT_EQ(find_program("b/tool", tmp.path().string()), std::nullopt);
  const fs::path saved = fs::current_path();
  fs::current_path(b);
  EXPECT_EQ(find_program("tool", "."), std::nullopt) << "the working folder is never searched";
  fs::current_path(saved);
}

}  // namespace
}  // namespace nerova::update
