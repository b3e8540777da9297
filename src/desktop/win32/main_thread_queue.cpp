#include "desktop/win32/main_thread_queue.hpp"

#include <utility>

#include "desktop/win32/com_object.hpp"

namespace nerova::desktop::win32 {
namespace {

constexpr wchar_t QUEUE_CLASS[] = L"NerovaVaultMainThreadQueue";
constexpr UINT WM_RUN_TASKS = WM_APP + 1;

HINSTANCE this_module() {
  return GetModuleHandleW(nullptr);
}

}  // namespace

MainThreadQueue::~MainThreadQueue() {
  if (m_window != nullptr) {
    SetWindowLongPtrW(m_window, GWLP_USERDATA, 0);
    DestroyWindow(m_window);
  }
}

Result<void> MainThreadQueue::attach() {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = window_procedure;
  window_class.hInstance = this_module();
  window_class.lpszClassName = QUEUE_CLASS;
  if (RegisterClassExW(&window_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return fail_system(static_cast<int>(GetLastError()), "RegisterClassExW (task queue) failed");
  }
  HWND window = CreateWindowExW(0, QUEUE_CLASS, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                this_module(), nullptr);
  if (window == nullptr) {
    return fail_system(static_cast<int>(GetLastError()), "CreateWindowExW (task queue) failed");
  }
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  bool wake = false;
  {
    std::lock_guard lock(m_mutex);
    m_window = window;
    wake = !m_tasks.empty() && !m_wake_pending;
    m_wake_pending = m_wake_pending || wake;
  }
  if (wake && !PostMessageW(window, WM_RUN_TASKS, 0, 0)) m_stranded = true;
  return {};
}

void MainThreadQueue::push(Task task) {
  Task refused;  // a task that comes after the loop dies here, outside the lock
  HWND wake = nullptr;
  {
    std::lock_guard lock(m_mutex);
    if (m_closed) {
      refused = std::move(task);
    } else {
      m_tasks.push_back(std::move(task));
      if (m_window != nullptr && !m_wake_pending) {
        m_wake_pending = true;
        wake = m_window;
      }
    }
  }
  if (wake != nullptr && !PostMessageW(wake, WM_RUN_TASKS, 0, 0)) {
    // The thread's message queue is full, so the loop is busy and will look
    // at the queue after its next message.
    {
      std::lock_guard lock(m_mutex);
      m_wake_pending = false;
    }
    m_stranded = true;
  }
}

void MainThreadQueue::drain() {
  m_stranded = false;
  std::deque<Task> batch;
  {
    std::lock_guard lock(m_mutex);
    batch.swap(m_tasks);
    m_wake_pending = false;
  }
  while (!batch.empty()) {
    Task task = std::move(batch.front());
    batch.pop_front();
    try {
      if (task) task();
    } catch (...) {
      report_callback_failure("dispatched task");
    }
  }
}

void MainThreadQueue::close() {
  std::deque<Task> dropped;
  {
    std::lock_guard lock(m_mutex);
    m_closed = true;
    dropped.swap(m_tasks);
  }
}

LRESULT CALLBACK MainThreadQueue::window_procedure(HWND hwnd, UINT message, WPARAM wparam,
                                                   LPARAM lparam) noexcept {
  if (message == WM_RUN_TASKS) {
    auto* queue = reinterpret_cast<MainThreadQueue*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (queue != nullptr) {
      // Keeps the queue alive while its tasks run, whatever they do to the backend.
      try {
        const std::shared_ptr<MainThreadQueue> self = queue->shared_from_this();
        self->drain();
      } catch (...) {
        report_callback_failure("task queue");
      }
    }
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace nerova::desktop::win32
