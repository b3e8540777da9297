// The runtime DLL's one export, as a loader calls it, and the reading of the program's options.
//
// This DLL is a test fixture standing in for Microsoft's EmbeddedBrowserWebView.dll, which does not
// run under Wine. It is never shipped.
#include <cwchar>

#include "standin_environment.hpp"

using namespace nerova::standin;

namespace nerova::standin {

namespace {

constexpr wchar_t FAILURE_VARIABLE[] = L"NEROVA_WEBVIEW2_STANDIN_FAIL";
constexpr UINT32 MAX_SCHEME_REGISTRATIONS = 256;

// A string the program handed us must come from CoTaskMemAlloc: freeing anything else would
// corrupt the heap, so check with the allocator before freeing, and record the mistake.
class ReceivedStrings {
 public:
  ReceivedStrings() { CoGetMalloc(1, m_allocator.put()); }

  void take(JsonObject& values, const char* name, HRESULT hr, LPWSTR text) {
    if (FAILED(hr)) {
      m_errors.str(name, hresult_text(hr));
      values.null(name);
      return;
    }
    values.str_or_null(name, text);
    release(name, text);
  }

  void release(const char* name, void* memory) {
    if (!memory) {
      return;
    }
    if (m_allocator && m_allocator->DidAlloc(memory) == 0) {
      m_foreign.str(name);
      return;
    }
    CoTaskMemFree(memory);
  }

  JsonObject& errors() { return m_errors; }
  const JsonArray& foreign() const { return m_foreign; }

 private:
  ComPtr<IMalloc> m_allocator;
  JsonObject m_errors;
  JsonArray m_foreign;
};

// Calls one getter of the program's object and records its value (or its failure). The getter
// runs before the value is read: never both in one argument list.
template <class Value, class Getter>
void read_value(JsonObject& values, JsonObject& errors, const char* name, Getter&& getter) {
  Value value{};
  const HRESULT hr = getter(&value);
  if (FAILED(hr)) {
    errors.str(name, hresult_text(hr));
    values.null(name);
  } else if constexpr (std::is_same_v<Value, BOOL>) {
    values.boolean(name, value != FALSE);
  } else {
    values.number(name, static_cast<std::int64_t>(value));
  }
}

template <class Getter>
void read_string(JsonObject& values, ReceivedStrings& strings, const char* name, Getter&& getter) {
  LPWSTR text = nullptr;
  const HRESULT hr = getter(&text);
  strings.take(values, name, hr, text);
}

JsonObject read_registration(wv2::ICoreWebView2CustomSchemeRegistration* registration,
                             ReceivedStrings& strings) {
  JsonObject out;
  read_string(out, strings, "SchemeName",
              [&](LPWSTR* v) { return registration->get_SchemeName(v); });
  read_value<BOOL>(out, strings.errors(), "TreatAsSecure",
                   [&](BOOL* v) { return registration->get_TreatAsSecure(v); });
  read_value<BOOL>(out, strings.errors(), "HasAuthorityComponent",
                   [&](BOOL* v) { return registration->get_HasAuthorityComponent(v); });
  UINT32 count = 0;
  LPWSTR* origins = nullptr;
  JsonArray list;
  if (SUCCEEDED(registration->GetAllowedOrigins(&count, &origins)) && origins) {
    for (UINT32 i = 0; i < count && i < MAX_SCHEME_REGISTRATIONS; ++i) {
      list.str(origins[i] ? std::wstring_view(origins[i]) : std::wstring_view());
      strings.release("AllowedOrigins", origins[i]);
    }
    strings.release("AllowedOrigins", origins);
  }
  return out.array("AllowedOrigins", list);
}

}  // namespace

InjectedFailure injected_failure() {
  wchar_t buffer[128] = {};
  const DWORD length = GetEnvironmentVariableW(FAILURE_VARIABLE, buffer, 128);
  if (length == 0 || length >= 128) {
    return {};
  }
  const std::wstring_view text(buffer, length);
  const std::wstring_view point = text.substr(0, text.find(L':'));
  InjectedFailure failure;
  if (point == L"create") {
    failure = {FailurePoint::create, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)};
  } else if (point == L"environment") {
    failure = {FailurePoint::environment, E_FAIL};
  } else if (point == L"controller") {
    failure = {FailurePoint::controller, E_ABORT};
  } else {
    return {};
  }
  if (const auto colon = text.find(L':'); colon != std::wstring_view::npos) {
    const std::wstring code(text.substr(colon + 1));
    wchar_t* end = nullptr;
    const unsigned long value = std::wcstoul(code.c_str(), &end, 16);
    if (end && *end == L'\0' && value != 0) {
      failure.error = static_cast<HRESULT>(value);
    }
  }
  return failure;
}

JsonObject read_environment_options(IUnknown* options) {
  JsonObject values;
  JsonArray missing;
  ReceivedStrings strings;
  auto& errors = strings.errors();
  const auto object = ComPtr<IUnknown>::retain(options);

  if (const auto o = object.query<wv2::ICoreWebView2EnvironmentOptions>()) {
    read_string(values, strings, "AdditionalBrowserArguments",
                [&](LPWSTR* v) { return o->get_AdditionalBrowserArguments(v); });
    read_string(values, strings, "Language", [&](LPWSTR* v) { return o->get_Language(v); });
    read_string(values, strings, "TargetCompatibleBrowserVersion",
                [&](LPWSTR* v) { return o->get_TargetCompatibleBrowserVersion(v); });
    read_value<BOOL>(values, errors, "AllowSingleSignOnUsingOSPrimaryAccount",
                     [&](BOOL* v) { return o->get_AllowSingleSignOnUsingOSPrimaryAccount(v); });
  } else {
    missing.number(1);
  }
  if (const auto o = object.query<wv2::ICoreWebView2EnvironmentOptions2>()) {
    read_value<BOOL>(values, errors, "ExclusiveUserDataFolderAccess",
                     [&](BOOL* v) { return o->get_ExclusiveUserDataFolderAccess(v); });
  } else {
    missing.number(2);
  }
  if (const auto o = object.query<wv2::ICoreWebView2EnvironmentOptions3>()) {
    read_value<BOOL>(values, errors, "IsCustomCrashReportingEnabled",
                     [&](BOOL* v) { return o->get_IsCustomCrashReportingEnabled(v); });
  } else {
    missing.number(3);
  }
  if (const auto o = object.query<wv2::ICoreWebView2EnvironmentOptions4>()) {
    UINT32 count = 0;
    wv2::ICoreWebView2CustomSchemeRegistration** registrations = nullptr;
    const HRESULT hr = o->GetCustomSchemeRegistrations(&count, &registrations);
    JsonArray list;
    if (FAILED(hr)) {
      errors.str("CustomSchemeRegistrations", hresult_text(hr));
    } else if (registrations) {
      for (UINT32 i = 0; i < count && i < MAX_SCHEME_REGISTRATIONS; ++i) {
        if (registrations[i]) {
          list.object(read_registration(registrations[i], strings));
          registrations[i]->Release();
        }
      }
      strings.release("CustomSchemeRegistrations", registrations);
    }
    values.array("CustomSchemeRegistrations", list);
  } else {
    missing.number(4);
  }
  if (const auto o = object.query<wv2::ICoreWebView2EnvironmentOptions5>()) {
    read_value<BOOL>(values, errors, "EnableTrackingPrevention",
                     [&](BOOL* v) { return o->get_EnableTrackingPrevention(v); });
  } else {
    missing.number(5);
  }
  if (const auto o = object.query<wv2::ICoreWebView2EnvironmentOptions6>()) {
    read_value<BOOL>(values, errors, "AreBrowserExtensionsEnabled",
                     [&](BOOL* v) { return o->get_AreBrowserExtensionsEnabled(v); });
  } else {
    missing.number(6);
  }
  if (const auto o = object.query<wv2::ICoreWebView2EnvironmentOptions7>()) {
    read_value<wv2::ChannelSearchKind>(
        values, errors, "ChannelSearchKind",
        [&](wv2::ChannelSearchKind* v) { return o->get_ChannelSearchKind(v); });
    read_value<wv2::ReleaseChannels>(
        values, errors, "ReleaseChannels",
        [&](wv2::ReleaseChannels* v) { return o->get_ReleaseChannels(v); });
  } else {
    missing.number(7);
  }
  if (const auto o = object.query<wv2::ICoreWebView2EnvironmentOptions8>()) {
    read_value<wv2::ScrollbarStyle>(values, errors, "ScrollBarStyle", [&](wv2::ScrollbarStyle* v) {
      return o->get_ScrollBarStyle(v);
    });
  } else {
    missing.number(8);
  }
  return JsonObject()
      .object("values", values)
      .array("missing_revisions", missing)
      .object("getter_errors", errors)
      .array("not_cotaskmem", strings.foreign());
}

}  // namespace nerova::standin

extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE
    CreateWebViewEnvironmentWithOptionsInternal(
        bool unknown, wv2::RuntimeType runtime_type, PCWSTR user_data_folder, IUnknown* options,
        wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  return guarded([&] {
    // Loaders free the runtime DLL right after this call; our objects and window outlive it.
    HMODULE self = nullptr;
    const bool pinned = GetModuleHandleExW(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
        reinterpret_cast<LPCWSTR>(&CreateWebViewEnvironmentWithOptionsInternal), &self);
    APTTYPE apartment = APTTYPE_CURRENT;
    APTTYPEQUALIFIER qualifier = APTTYPEQUALIFIER_NONE;
    const bool sta = SUCCEEDED(CoGetApartmentType(&apartment, &qualifier)) &&
                     (apartment == APTTYPE_STA || apartment == APTTYPE_MAINSTA);

    LogLine line("create-environment");
    line.boolean("unknown_flag", unknown)
        .number("runtime_type", static_cast<std::int32_t>(runtime_type))
        .str_or_null("user_data_folder", user_data_folder)
        .boolean("pinned", pinned)
        .boolean("sta", sta);
    if (options) {
      line.object("options", read_environment_options(options));
    } else {
      line.null("options");
    }
    const InjectedFailure failure = injected_failure();
    HRESULT result = S_OK;
    if (!handler) {
      result = E_POINTER;
    } else if (!sta) {
      result = RPC_E_CHANGED_MODE;
    } else if (failure.point == FailurePoint::create) {
      result = failure.error;
    } else {
      result = Runtime::instance().attach_to_calling_thread();
    }
    line.str("result", hresult_text(result)).write();
    if (FAILED(result)) {
      return result;
    }

    const auto kept =
        ComPtr<wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>::retain(handler);
    const std::wstring folder = user_data_folder ? user_data_folder : L"";
    const bool posted = Runtime::instance().post([kept, folder, failure] {
      ComPtr<Environment> environment;
      HRESULT outcome = S_OK;
      if (failure.point == FailurePoint::environment) {
        outcome = failure.error;
      } else {
        environment = make_com<Environment>(folder);
      }
      LogLine("environment-created").str("result", hresult_text(outcome)).write();
      const HRESULT handler_result = kept->Invoke(outcome, environment.get());
      LogLine("environment-handler-returned")
          .str("handler_result", hresult_text(handler_result))
          .write();
    });
    return posted ? S_OK : E_FAIL;
  });
}

static_assert(std::is_same_v<decltype(&CreateWebViewEnvironmentWithOptionsInternal),
                             wv2::CreateEnvironmentExport>,
              "the export must match what the loader calls");

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    Runtime::instance().set_module(module);
    DisableThreadLibraryCalls(module);
  }
  return TRUE;
}
