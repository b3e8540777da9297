// Reference counting, QueryInterface and the exception wall shared by every object the stand-in
// hands out. Test fixture only.
#pragma once

#include <atomic>
#include <new>
#include <string_view>

#include "com_ptr.hpp"
#include "json_log.hpp"

namespace nerova::standin {

namespace wv2 = desktop::win32::wv2;

// Objects alive in this process; dump-state reports it so leaks show up in tests.
inline std::atomic<long> g_live_objects{0};

// Implements IUnknown for Derived, which implements Primary. Aliases are the interfaces Primary
// derives from (earlier revisions): they share Primary's vtable, so one pointer answers them all.
template <class Derived, class Primary, class... Aliases>
class ComObject : public Primary {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) {
      return E_POINTER;
    }
    *out = nullptr;
    if (!answers(riid)) {
      return E_NOINTERFACE;
    }
    *out = static_cast<Primary*>(this);
    AddRef();
    return S_OK;
  }

  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }

  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --m_references;
    if (left == 0) {
      delete static_cast<Derived*>(this);
    }
    return left;
  }

  static bool answers(REFIID riid) noexcept {
    return wv2::iid_equal(riid, wv2::iid_of<IUnknown>) ||
           wv2::iid_equal(riid, wv2::iid_of<Primary>) ||
           (false || ... || wv2::iid_equal(riid, wv2::iid_of<Aliases>));
  }

 protected:
  ComObject() noexcept { ++g_live_objects; }
  ~ComObject() { --g_live_objects; }

 private:
  std::atomic<ULONG> m_references{1};
};

// The first reference belongs to the returned holder.
template <class T, class... Args>
ComPtr<T> make_com(Args&&... args) {
  return ComPtr<T>::adopt(new T(std::forward<Args>(args)...));
}

// No C++ exception may cross the COM boundary.
template <class F>
HRESULT guarded(F&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

// Strings we hand out are the receiver's to CoTaskMemFree.
inline HRESULT hand_out(std::wstring_view text, LPWSTR* out) noexcept {
  if (!out) {
    return E_POINTER;
  }
  *out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (!*out) {
    return E_OUTOFMEMORY;
  }
  text.copy(*out, text.size());
  (*out)[text.size()] = L'\0';
  return S_OK;
}

template <class T, class U>
HRESULT hand_out(const ComPtr<U>& object, T** out) noexcept {
  if (!out) {
    return E_POINTER;
  }
  T* const pointer = object.get();
  if (pointer) {
    pointer->AddRef();
  }
  *out = pointer;
  return S_OK;
}

template <class T>
HRESULT hand_out_value(T value, T* out) noexcept {
  if (!out) {
    return E_POINTER;
  }
  *out = value;
  return S_OK;
}

// A method the stand-in does not model: visible in the log, honest in its result.
inline HRESULT unsupported(std::string_view method) noexcept {
  try {
    LogLine("unsupported").str("method", method).write();
  } catch (...) {
  }
  return E_NOTIMPL;
}

}  // namespace nerova::standin
