#include "desktop/headless/headless_backend.hpp"

namespace nerova::desktop {

HeadlessBackend::HeadlessBackend(std::shared_ptr<Record> record, Result<void> start_result)
    : m_record(std::move(record)), m_start_result(std::move(start_result)) {}

Result<void> HeadlessBackend::start(const ShellContext& context) {
  if (!m_start_result) return m_start_result;
  m_record->started = true;
  m_record->context = context;
  return {};
}

Result<WindowId> HeadlessBackend::create_window(const WindowOptions& options) {
  if (m_record->fail_window_creation) {
    return fail(DesktopError::WindowCreation, "window creation refused");
  }
  const WindowId id = m_next_id++;
  auto& window = m_record->windows[id];
  window.options = options;
  if (auto loaded = load(window, options.url); !loaded) return std::unexpected(loaded.error());
  return id;
}

Result<void> HeadlessBackend::load(WindowState& window, const net::Url& url) {
  const auto& check = window.options.navigation_check;
  if (check && !check(url)) {
    window.refused.push_back(url.href());
  } else {
    window.navigations.push_back(url.href());
  }
  return {};
}

Result<void> HeadlessBackend::navigate(WindowId id, const net::Url& url) {
  auto it = m_record->windows.find(id);
  if (it == m_record->windows.end() || !it->second.open) {
    return fail(DesktopError::WindowNotFound, "no such window");
  }
  return load(it->second, url);
}

Result<void> HeadlessBackend::request_close(WindowId id) {
  if (!m_record->windows.contains(id)) return fail(DesktopError::WindowNotFound, "no such window");
  user_closes(id);
  return {};
}

Result<void> HeadlessBackend::unminimize(WindowId id) {
  auto it = m_record->windows.find(id);
  if (it == m_record->windows.end()) return fail(DesktopError::WindowNotFound, "no such window");
  ++it->second.unminimize_calls;
  it->second.minimized = false;
  return {};
}

Result<void> HeadlessBackend::set_focus(WindowId id, std::string_view activation_token) {
  auto it = m_record->windows.find(id);
  if (it == m_record->windows.end()) return fail(DesktopError::WindowNotFound, "no such window");
  ++it->second.focus_calls;
  it->second.focus_tokens.emplace_back(activation_token);
  if (!it->second.minimized) it->second.focused = true;
  return {};
}

void HeadlessBackend::dispatch(std::function<void()> task) {
  m_queue.push_back(std::move(task));
}

int HeadlessBackend::run(BackendListener& listener) {
  m_listener = &listener;
  if (!m_record->ready) {
    m_record->ready = true;
    listener.on_ready();
  }
  while (!m_quit && !m_queue.empty()) {
    auto task = std::move(m_queue.front());
    m_queue.pop_front();
    task();
  }
  m_listener = nullptr;
  return m_quit ? m_record->quit_code.value_or(0) : IDLE;
}

void HeadlessBackend::quit(int code) {
  m_quit = true;
  m_record->quit_code = code;
}

void HeadlessBackend::user_closes(WindowId id) {
  dispatch([this, id] {
    auto it = m_record->windows.find(id);
    if (it == m_record->windows.end() || !it->second.open || m_listener == nullptr) return;
    m_listener->on_close_requested(id);
    it->second.open = false;
    m_listener->on_window_destroyed(id);
  });
}

void HeadlessBackend::user_chooses_menu_item(WindowId id, std::string item_id) {
  dispatch([this, id, item = std::move(item_id)] {
    if (m_listener != nullptr) m_listener->on_menu_event(id, item);
  });
}

void HeadlessBackend::user_minimizes(WindowId id) {
  dispatch([this, id] {
    auto it = m_record->windows.find(id);
    if (it == m_record->windows.end()) return;
    it->second.minimized = true;
    it->second.focused = false;
  });
}

}  // namespace nerova::desktop
