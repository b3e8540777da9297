// Small RAII holders for COM references and CoTaskMem strings, shared by the stand-in runtime and
// the programs that drive it. Test-fixture code, never shipped.
#pragma once

#include <cstddef>
#include <string_view>
#include <utility>

#include "webview2_abi.hpp"

namespace nerova::standin {

// Owns one reference. adopt() takes over a reference the caller already holds (an out parameter,
// a fresh object); retain() adds one.
template <class T>
class ComPtr {
 public:
  ComPtr() noexcept = default;
  ComPtr(std::nullptr_t) noexcept {}
  ComPtr(const ComPtr& other) noexcept : m_ptr(other.m_ptr) { add_ref(); }
  ComPtr(ComPtr&& other) noexcept : m_ptr(std::exchange(other.m_ptr, nullptr)) {}
  template <class U>
  ComPtr(const ComPtr<U>& other) noexcept : m_ptr(other.get()) {
    add_ref();
  }
  ~ComPtr() { reset(); }

  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(m_ptr, other.m_ptr);
    return *this;
  }

  static ComPtr adopt(T* ptr) noexcept {
    ComPtr result;
    result.m_ptr = ptr;
    return result;
  }

  static ComPtr retain(T* ptr) noexcept {
    ComPtr result;
    result.m_ptr = ptr;
    result.add_ref();
    return result;
  }

  T* get() const noexcept { return m_ptr; }
  T* operator->() const noexcept { return m_ptr; }
  explicit operator bool() const noexcept { return m_ptr != nullptr; }

  // For out parameters: drops the current reference first.
  T** put() noexcept {
    reset();
    return &m_ptr;
  }

  // Hands the reference to the caller (an out parameter of ours).
  T* detach() noexcept { return std::exchange(m_ptr, nullptr); }

  void reset() noexcept {
    if (T* old = std::exchange(m_ptr, nullptr)) {
      old->Release();
    }
  }

  template <class U>
  ComPtr<U> query() const noexcept {
    ComPtr<U> result;
    if (m_ptr) {
      m_ptr->QueryInterface(desktop::win32::wv2::iid_of<U>, reinterpret_cast<void**>(result.put()));
    }
    return result;
  }

 private:
  void add_ref() noexcept {
    if (m_ptr) {
      m_ptr->AddRef();
    }
  }

  T* m_ptr = nullptr;
};

// A string handed out through LPWSTR*: CoTaskMemAlloc'd, freed by whoever received it.
class CoTaskString {
 public:
  CoTaskString() noexcept = default;
  CoTaskString(const CoTaskString&) = delete;
  CoTaskString& operator=(const CoTaskString&) = delete;
  ~CoTaskString() { CoTaskMemFree(m_text); }

  LPWSTR* put() noexcept {
    CoTaskMemFree(m_text);
    m_text = nullptr;
    return &m_text;
  }

  const wchar_t* get() const noexcept { return m_text; }
  std::wstring_view view() const noexcept {
    return m_text ? std::wstring_view(m_text) : std::wstring_view();
  }
  explicit operator bool() const noexcept { return m_text != nullptr; }

 private:
  LPWSTR m_text = nullptr;
};

}  // namespace nerova::standin
