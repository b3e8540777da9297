#pragma once
// A mutex around one value that remembers when a holder left by exception.
// Every later lock of a poisoned mutex reports it, so a half-written value is
// never read as if it were whole.
#include <exception>
#include <expected>
#include <mutex>
#include <utility>

namespace nerova {

struct PoisonedLock {};

template <class T>
class PoisonMutex {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : m_owner(std::exchange(other.m_owner, nullptr)),
          m_lock(std::move(other.m_lock)),
          m_exceptions(other.m_exceptions) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (m_owner && std::uncaught_exceptions() > m_exceptions) m_owner->m_poisoned = true;
    }

    T& operator*() { return m_owner->m_value; }
    T* operator->() { return &m_owner->m_value; }

   private:
    friend class PoisonMutex;
    Guard(PoisonMutex& owner, std::unique_lock<std::mutex> lock)
        : m_owner(&owner), m_lock(std::move(lock)), m_exceptions(std::uncaught_exceptions()) {}

    PoisonMutex* m_owner;
    std::unique_lock<std::mutex> m_lock;
    int m_exceptions;
  };

  PoisonMutex() = default;
  explicit PoisonMutex(T value) : m_value(std::move(value)) {}
  PoisonMutex(const PoisonMutex&) = delete;
  PoisonMutex& operator=(const PoisonMutex&) = delete;

  [[nodiscard]] std::expected<Guard, PoisonedLock> lock() {
    std::unique_lock lock(m_mutex);
    if (m_poisoned) return std::unexpected(PoisonedLock{});
    return Guard(*this, std::move(lock));
  }

  [[nodiscard]] bool is_poisoned() {
    std::lock_guard lock(m_mutex);
    return m_poisoned;
  }

 private:
  std::mutex m_mutex;
  bool m_poisoned = false;
  T m_value{};
};

}  // namespace nerova
