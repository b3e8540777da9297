#include "desktop/gtk/gtk_backend.hpp"

#include <climits>
#include <cstdlib>
#include <string_view>

#include "base/diagnostics.hpp"
#include "desktop/gtk/gtk_internal.hpp"
#include "desktop/native_backend.hpp"
#include "desktop/page_scripts.hpp"

namespace nerova::desktop {

namespace gtk {
namespace {

constexpr std::string_view TARGET = "desktop";

bool automation_requested() {
  const char* value = std::getenv("NEROVA_AUTOMATION");
  return value != nullptr && std::string_view(value) == "true";
}

void set_default_icon(const Icon& icon) {
  const bool fits = icon.width > 0 && icon.height > 0 && icon.width <= INT_MAX / 4 &&
                    icon.height <= INT_MAX / 4 &&
                    icon.rgba.size() == std::size_t{icon.width} * icon.height * 4;
  if (!fits) {
    diag::warn(TARGET, "the default window icon is malformed and was not set");
    return;
  }
  const GBytesPtr bytes(g_bytes_new(icon.rgba.data(), icon.rgba.size()));
  const int width = static_cast<int>(icon.width);
  const auto pixbuf = adopt_object(gdk_pixbuf_new_from_bytes(
      bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, width, static_cast<int>(icon.height), width * 4));
  gtk_window_set_default_icon(pixbuf.get());
}

std::string below(const char* base, const std::string& name) {
  const GCharPtr path(g_build_filename(base, name.c_str(), nullptr));
  return path.get();
}

gboolean run_task(gpointer data) {
  guarded("dispatch", [data] { (*static_cast<std::function<void()>*>(data))(); });
  return G_SOURCE_REMOVE;
}

void free_task(gpointer data) {
  delete static_cast<std::function<void()>*>(data);
}

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) noexcept {
  // The session drives the window the program made; it never gets one of its own.
  WebKitWebView* view = nullptr;
  guarded("create-web-view", [&] { view = static_cast<GtkBackend*>(data)->newest_web_view(); });
  return view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                           gpointer data) noexcept {
  guarded("automation-started", [&] {
    auto* backend = static_cast<GtkBackend*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, backend->context().product_name.c_str());
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), backend);
  });
}

}  // namespace

void report_callback_failure(const char* where) noexcept {
  try {
    diag::error(TARGET, std::string("a handler failed inside a GTK callback: ") + where);
  } catch (...) {
  }
}

GtkBackend::GtkBackend() : m_alive(std::make_shared<GtkBackend*>(this)) {}

GtkBackend::~GtkBackend() {
  // Widgets may outlive us (their owner is GTK); nothing of theirs may reach
  // the freed records.
  for (auto& [id, window] : m_windows) disconnect_window(*window);
}

Result<void> GtkBackend::start(const ShellContext& context) {
  if (m_started) return fail(DesktopError::Unsupported, "the backend has already started");
  if (!context.product_name.empty()) g_set_application_name(context.product_name.c_str());
  // GDK takes DESKTOP_STARTUP_ID out of the environment when it opens an X11
  // display; a later launch passes it on to the running instance.
  for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
    const char* value = g_getenv(name);
    if (m_launch_token.empty() && value != nullptr) m_launch_token = value;
  }
  if (gtk_init_check(nullptr, nullptr) == FALSE) {
    return fail(DesktopError::BackendUnavailable, "GTK could not open a display");
  }
  diag::step("toolkit ready");
  // GTK 3 reads only DESKTOP_STARTUP_ID; the other token is the launch's
  // alone and must not reach the web processes or a browser we start.
  g_unsetenv("XDG_ACTIVATION_TOKEN");
  m_context = context;
  if (m_context.default_window_icon) set_default_icon(*m_context.default_window_icon);

  m_invoke_key = generate_invoke_key();
  m_started = true;
  return {};
}

WebKitWebContext* GtkBackend::web_context() {
  // Made with the first window, not at start: a launch that only hands over to
  // the running instance never pays for the web engine's processes.
  if (m_web_context) return m_web_context.get();
  GObjectPtr<WebKitWebsiteDataManager> data_manager;
  if (!m_context.identifier.empty()) {
    const std::string data_dir = below(g_get_user_data_dir(), m_context.identifier);
    const std::string cache_dir = below(g_get_user_cache_dir(), m_context.identifier);
    data_manager = adopt_object(
        webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                        "base-cache-directory", cache_dir.c_str(), nullptr));
    // WebKit keeps cookies in memory only unless told where to store them;
    // a sign-in must survive a restart like the rest of the profile.
    webkit_cookie_manager_set_persistent_storage(
        webkit_website_data_manager_get_cookie_manager(data_manager.get()),
        below(data_dir.c_str(), "cookies.sqlite").c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  } else {
    data_manager = adopt_object(webkit_website_data_manager_new(nullptr));
  }
  m_web_context =
      adopt_object(webkit_web_context_new_with_website_data_manager(data_manager.get()));
  // Must precede the first web process.
  webkit_web_context_set_sandbox_enabled(m_web_context.get(), TRUE);
  register_shell_scheme(*this, m_web_context.get());
  if (automation_requested()) start_automation();
  diag::step("web context created");
  return m_web_context.get();
}

void GtkBackend::start_automation() {
  m_automation = true;
  webkit_web_context_set_automation_allowed(m_web_context.get(), TRUE);
  g_signal_connect(m_web_context.get(), "automation-started", G_CALLBACK(on_automation_started),
                   this);
}

void GtkBackend::dispatch(std::function<void()> task) {
  // An idle source rather than g_main_context_invoke: the latter runs the task
  // at once when called on the main thread, and callers rely on a later turn.
  auto* heap = new std::function<void()>(std::move(task));
  g_idle_add_full(G_PRIORITY_DEFAULT, run_task, heap, free_task);
}

void GtkBackend::dispatch_here(std::function<void()> task) {
  std::weak_ptr<GtkBackend*> alive = m_alive;
  dispatch([alive = std::move(alive), task = std::move(task)] {
    if (!alive.expired()) task();
  });
}

int GtkBackend::run(BackendListener& listener) {
  m_listener = &listener;
  if (m_quit_before_run) return m_exit_code;
  dispatch_here([this] {
    diag::step("main loop running");
    if (m_listener != nullptr) m_listener->on_ready();
  });
  gtk_main();
  return m_exit_code;
}

void GtkBackend::quit(int code) {
  m_exit_code = code;
  if (gtk_main_level() > 0) {
    gtk_main_quit();
  } else {
    m_quit_before_run = true;
  }
}

NativeWindow* GtkBackend::find(WindowId id) const {
  const auto found = m_windows.find(id);
  return found == m_windows.end() ? nullptr : found->second.get();
}

WebKitWebView* GtkBackend::newest_web_view() const {
  return m_windows.empty() ? nullptr : m_windows.rbegin()->second->web_view;
}

void GtkBackend::retire(WindowId id) {
  const auto found = m_windows.find(id);
  if (found == m_windows.end()) return;
  m_retired.push_back(std::move(found->second));
  m_windows.erase(found);
}

}  // namespace gtk

std::unique_ptr<Backend> make_gtk_backend() {
  return std::make_unique<gtk::GtkBackend>();
}

std::unique_ptr<Backend> make_native_backend() {
  return make_gtk_backend();
}

}  // namespace nerova::desktop
