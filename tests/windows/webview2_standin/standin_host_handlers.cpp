#include "standin_host_handlers.hpp"

namespace nerova::standin_host {

HRESULT copy_string(std::wstring_view text, LPWSTR* out) noexcept {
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

SchemeRegistration::SchemeRegistration(std::wstring scheme, std::vector<std::wstring> origins)
    : m_scheme(std::move(scheme)), m_origins(std::move(origins)) {
  ++g_live_objects;
}

HRESULT SchemeRegistration::QueryInterface(REFIID riid, void** out) {
  if (!out) {
    return E_POINTER;
  }
  const bool known = wv2::iid_equal(riid, wv2::iid_of<IUnknown>) ||
                     wv2::iid_equal(riid, wv2::iid_of<wv2::ICoreWebView2CustomSchemeRegistration>);
  *out = known ? static_cast<wv2::ICoreWebView2CustomSchemeRegistration*>(this) : nullptr;
  if (!known) {
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG SchemeRegistration::Release() {
  const ULONG left = --m_references;
  if (left == 0) {
    delete this;
  }
  return left;
}

HRESULT SchemeRegistration::get_SchemeName(LPWSTR* name) {
  return copy_string(m_scheme, name);
}

HRESULT SchemeRegistration::get_TreatAsSecure(BOOL* value) {
  if (!value) {
    return E_POINTER;
  }
  *value = m_secure;
  return S_OK;
}

HRESULT SchemeRegistration::put_TreatAsSecure(BOOL value) {
  m_secure = value;
  return S_OK;
}

HRESULT SchemeRegistration::GetAllowedOrigins(UINT32* count, LPWSTR** origins) {
  if (!count || !origins) {
    return E_POINTER;
  }
  *count = 0;
  *origins = static_cast<LPWSTR*>(CoTaskMemAlloc(sizeof(LPWSTR) * (m_origins.size() + 1)));
  if (!*origins) {
    return E_OUTOFMEMORY;
  }
  for (std::size_t i = 0; i < m_origins.size(); ++i) {
    if (FAILED(copy_string(m_origins[i], &(*origins)[i]))) {
      for (std::size_t j = 0; j < i; ++j) {
        CoTaskMemFree((*origins)[j]);
      }
      CoTaskMemFree(*origins);
      *origins = nullptr;
      return E_OUTOFMEMORY;
    }
  }
  *count = static_cast<UINT32>(m_origins.size());
  return S_OK;
}

HRESULT SchemeRegistration::SetAllowedOrigins(UINT32 count, LPCWSTR* origins) {
  try {
    m_origins.assign(origins, origins + count);
    return S_OK;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

HRESULT SchemeRegistration::get_HasAuthorityComponent(BOOL* value) {
  if (!value) {
    return E_POINTER;
  }
  *value = m_authority;
  return S_OK;
}

HRESULT SchemeRegistration::put_HasAuthorityComponent(BOOL value) {
  m_authority = value;
  return S_OK;
}

EnvironmentOptions::~EnvironmentOptions() {
  for (auto* scheme : m_schemes) {
    scheme->Release();
  }
  --g_live_objects;
}

HRESULT EnvironmentOptions::QueryInterface(REFIID riid, void** out) {
  if (!out) {
    return E_POINTER;
  }
  *out = nullptr;
  if (wv2::iid_equal(riid, wv2::iid_of<IUnknown>) ||
      wv2::iid_equal(riid, wv2::iid_of<wv2::ICoreWebView2EnvironmentOptions>)) {
    *out = static_cast<wv2::ICoreWebView2EnvironmentOptions*>(this);
  } else if (wv2::iid_equal(riid, wv2::iid_of<wv2::ICoreWebView2EnvironmentOptions2>)) {
    *out = static_cast<wv2::ICoreWebView2EnvironmentOptions2*>(this);
  } else if (wv2::iid_equal(riid, wv2::iid_of<wv2::ICoreWebView2EnvironmentOptions3>)) {
    *out = static_cast<wv2::ICoreWebView2EnvironmentOptions3*>(this);
  } else if (wv2::iid_equal(riid, wv2::iid_of<wv2::ICoreWebView2EnvironmentOptions4>)) {
    *out = static_cast<wv2::ICoreWebView2EnvironmentOptions4*>(this);
  } else if (wv2::iid_equal(riid, wv2::iid_of<wv2::ICoreWebView2EnvironmentOptions5>)) {
    *out = static_cast<wv2::ICoreWebView2EnvironmentOptions5*>(this);
  } else if (wv2::iid_equal(riid, wv2::iid_of<wv2::ICoreWebView2EnvironmentOptions6>)) {
    *out = static_cast<wv2::ICoreWebView2EnvironmentOptions6*>(this);
  } else if (wv2::iid_equal(riid, wv2::iid_of<wv2::ICoreWebView2EnvironmentOptions7>)) {
    *out = static_cast<wv2::ICoreWebView2EnvironmentOptions7*>(this);
  } else if (wv2::iid_equal(riid, wv2::iid_of<wv2::ICoreWebView2EnvironmentOptions8>)) {
    *out = static_cast<wv2::ICoreWebView2EnvironmentOptions8*>(this);
  } else {
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG EnvironmentOptions::Release() {
  const ULONG left = --m_references;
  if (left == 0) {
    delete this;
  }
  return left;
}

HRESULT EnvironmentOptions::get_AdditionalBrowserArguments(LPWSTR* v) {
  return copy_string(m_arguments, v);
}
HRESULT EnvironmentOptions::get_Language(LPWSTR* v) {
  static wchar_t foreign[] = L"xx-FOREIGN";
  if (m_foreign_language && v) {
    *v = foreign;
    return S_OK;
  }
  return copy_string(m_language, v);
}
HRESULT EnvironmentOptions::get_TargetCompatibleBrowserVersion(LPWSTR* v) {
  return copy_string(m_target_version, v);
}

HRESULT EnvironmentOptions::store(std::wstring& field, LPCWSTR value) noexcept {
  try {
    field = value ? value : L"";
    return S_OK;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

HRESULT EnvironmentOptions::GetCustomSchemeRegistrations(
    UINT32* count, wv2::ICoreWebView2CustomSchemeRegistration*** registrations) {
  if (!count || !registrations) {
    return E_POINTER;
  }
  *count = 0;
  *registrations = nullptr;
  if (m_schemes.empty()) {
    return S_OK;
  }
  auto** array = static_cast<wv2::ICoreWebView2CustomSchemeRegistration**>(
      CoTaskMemAlloc(sizeof(void*) * m_schemes.size()));
  if (!array) {
    return E_OUTOFMEMORY;
  }
  for (std::size_t i = 0; i < m_schemes.size(); ++i) {
    array[i] = m_schemes[i];
    array[i]->AddRef();
  }
  *registrations = array;
  *count = static_cast<UINT32>(m_schemes.size());
  return S_OK;
}

HRESULT EnvironmentOptions::SetCustomSchemeRegistrations(
    UINT32 count, wv2::ICoreWebView2CustomSchemeRegistration** registrations) {
  try {
    std::vector<wv2::ICoreWebView2CustomSchemeRegistration*> next;
    for (UINT32 i = 0; i < count; ++i) {
      if (registrations[i]) {
        registrations[i]->AddRef();
        next.push_back(registrations[i]);
      }
    }
    for (auto* scheme : m_schemes) {
      scheme->Release();
    }
    m_schemes = std::move(next);
    return S_OK;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace nerova::standin_host
