#pragma once
// Tasks handed to the UI thread from any thread. A hidden message-only window
// on the UI thread is woken with one posted message per batch; each task runs
// exactly once, in order, and tasks that arrive after the loop has ended are
// dropped where they were handed in.
#include <windows.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "base/error.hpp"

namespace nerova::desktop::win32 {

class MainThreadQueue : public std::enable_shared_from_this<MainThreadQueue> {
 public:
  using Task = std::function<void()>;

  MainThreadQueue() = default;
  ~MainThreadQueue();
  MainThreadQueue(const MainThreadQueue&) = delete;
  MainThreadQueue& operator=(const MainThreadQueue&) = delete;

  // On the UI thread, once: makes the wake-up window. Tasks handed in before
  // then wait for it.
  Result<void> attach();
  // Any thread.
  void push(Task task);
  // UI thread: runs what is queued. Called by the window, and by the loop in
  // case a wake-up could not be posted.
  void drain();
  [[nodiscard]] bool stranded() const noexcept { return m_stranded.load(); }
  // UI thread: no more tasks; those still queued are dropped here.
  void close();

 private:
  static LRESULT CALLBACK window_procedure(HWND hwnd, UINT message, WPARAM wparam,
                                           LPARAM lparam) noexcept;

  std::mutex m_mutex;
  std::deque<Task> m_tasks;
  HWND m_window = nullptr;
  bool m_wake_pending = false;
  bool m_closed = false;
  std::atomic<bool> m_stranded{false};
};

}  // namespace nerova::desktop::win32
