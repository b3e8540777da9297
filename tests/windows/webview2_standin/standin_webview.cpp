/*
 * Implements the web view's COM methods on top of the shared Runtime. Each public method runs its
 * body through ui_call under its interface-qualified name, usually refuses with CLOSED_ERROR once
 * close() has run, checks its arguments and writes a LogLine. Work the caller expects later, such
 * as NavigationStarting after Navigate or Reload and script completion handlers, is posted to the
 * Runtime's message loop with the view or handler retained. Scripts and resource filters are kept
 * in m_scripts and m_filters. filter_matches tests a URI against the filters with a
 * case-insensitive '*' match, and dump_state logs all this state as one JSON line.
 */
#include <cwctype>

#include "standin_environment.hpp"

namespace nerova::standin {

// Registers with the Runtime singleton as soon as the view exists. Each web view gets its own
// Settings object, which get_Settings hands out and dump_state describes.
WebView::WebView(ComPtr<Environment> environment)
    : m_environment(std::move(environment)), m_settings(make_com<Settings>()) {
  Runtime::instance().add_web_view(this);
}

// Unregisters here as well, so a view released without close() does not stay registered. For a
// view already closed, this is the second remove_web_view call for the same pointer.
WebView::~WebView() {
  Runtime::instance().remove_web_view(this);
}

// A second call returns at once, so the handlers are cleared and web-view-closed is logged only
// once. Scripts, filters and m_source are left in place, so dump_state still shows them after
// close.
void WebView::close() {
  if (m_closed) {
    return;
  }
  // Set first so that tasks already posted by Navigate or Reload see the flag when they run and
  // skip firing NavigationStarting.
  m_closed = true;
  m_view_window = nullptr;
  Runtime::instance().remove_web_view(this);
  // Clearing the lists releases the references taken when each handler was added. Later remove_
  // calls then log found=false but still return S_OK.
  m_navigation_starting.clear();
  m_new_window_requested.clear();
  m_web_message_received.clear();
  m_web_resource_requested.clear();
  m_context_menu_requested.clear();
  LogLine("web-view-closed").write();
}

HRESULT WebView::get_Settings(wv2::ICoreWebView2Settings** settings) {
  // Refuses once closed, while get_Source and get_Environment still answer after close.
  return ui_call("ICoreWebView2::get_Settings",
                 [&] { return m_closed ? CLOSED_ERROR : hand_out(m_settings, settings); });
}

HRESULT WebView::get_Source(LPWSTR* uri) {
  // No closed check, so the last source can be read even after close; it starts as about:blank.
  return ui_call("ICoreWebView2::get_Source", [&] { return hand_out(m_source, uri); });
}

HRESULT WebView::Navigate(LPCWSTR uri) {
  return ui_call("ICoreWebView2::Navigate", [&] {
    if (m_closed) {
      return CLOSED_ERROR;
    }
    // Both a null pointer and an empty string are rejected. NavigateToString below rejects only
    // null.
    if (!uri || !*uri) {
      return E_INVALIDARG;
    }
    LogLine("navigate").str("uri", std::wstring_view(uri)).write();
    // NavigationStarting comes later from the message loop, never inside Navigate.
    const auto self = ComPtr<WebView>::retain(this);
    // Copied because the caller's uri buffer need not outlive this call, while the task runs
    // later.
    const std::wstring target = uri;
    // If posting fails, Navigate reports E_FAIL and no NavigationStarting is fired for this URI.
    if (!Runtime::instance().post([self, target] {
          if (!self->m_closed) {
            self->fire_navigation_starting(target, "navigate", false);
          }
        })) {
      return E_FAIL;
    }
    return S_OK;
  });
}

// Only logs the HTML. No event is posted and m_source is left unchanged.
HRESULT WebView::NavigateToString(LPCWSTR html) {
  return ui_call("ICoreWebView2::NavigateToString", [&] {
    if (m_closed) {
      return CLOSED_ERROR;
    }
    if (!html) {
      return E_INVALIDARG;
    }
    LogLine("navigate-to-string").str("html", std::wstring_view(html)).write();
    return S_OK;
  });
}

HRESULT WebView::Reload() {
  return ui_call("ICoreWebView2::Reload", [&] {
    if (m_closed) {
      return CLOSED_ERROR;
    }
    LogLine("reload").str("uri", m_source).write();
    // The task reads m_source when it runs, not now. A navigation that changes the source before
    // then makes Reload fire with the newer URI.
    const auto self = ComPtr<WebView>::retain(this);
    Runtime::instance().post([self] {
      if (!self->m_closed) {
        self->fire_navigation_starting(self->m_source, "reload", false);
      }
    });
    return S_OK;
  });
}

HRESULT WebView::AddScriptToExecuteOnDocumentCreated(
    LPCWSTR script,
    wv2::ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) {
  return ui_call("ICoreWebView2::AddScriptToExecuteOnDocumentCreated", [&] {
    if (m_closed) {
      return CLOSED_ERROR;
    }
    if (!script) {
      return E_INVALIDARG;
    }
    // The id comes from the Runtime's shared counter rather than from this view. The same id is
    // stored, logged and later given to the handler.
    const std::wstring id = Runtime::instance().next_script_id();
    // Stored before the handler is considered, so the script stays in m_scripts even when posting
    // fails and E_FAIL is returned.
    m_scripts.emplace_back(id, script);
    LogLine("add-script").str("id", id).str("script", std::wstring_view(script)).write();
    const auto kept =
        ComPtr<wv2::ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>::retain(
            handler);
    // A null handler is allowed: nothing is posted and the call succeeds at once. Otherwise the
    // handler receives S_OK and the id from the message loop, after this call has returned.
    if (kept && !Runtime::instance().post([kept, id] {
          const HRESULT result = kept->Invoke(S_OK, id.c_str());
          LogLine("script-added").str("id", id).str("handler_result", hresult_text(result)).write();
        })) {
      return E_FAIL;
    }
    return S_OK;
  });
}

HRESULT WebView::RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) {
  return ui_call("ICoreWebView2::RemoveScriptToExecuteOnDocumentCreated", [&] {
    if (!id) {
      return E_INVALIDARG;
    }
    // Removes every entry with that id and has no closed check. An unknown id still gives S_OK,
    // with found=false in the log.
    const auto removed =
        std::erase_if(m_scripts, [&](const auto& entry) { return entry.first == id; });
    LogLine("remove-script").str("id", std::wstring_view(id)).boolean("found", removed > 0).write();
    return S_OK;
  });
}

// No page runs here, so a script evaluates to nothing: the runtime reports
// that as the JSON text "null". The result arrives from the message loop.
HRESULT WebView::ExecuteScript(LPCWSTR script,
                               wv2::ICoreWebView2ExecuteScriptCompletedHandler* handler) {
  return ui_call("ICoreWebView2::ExecuteScript", [&] {
    if (m_closed) {
      return CLOSED_ERROR;
    }
    if (!script) {
      return E_INVALIDARG;
    }
    LogLine("execute-script")
        .str("script", std::wstring_view(script))
        .boolean("during_event", m_collected_replies != nullptr)
        .write();
    // Inside a WebMessageReceived handler the script is also recorded as a reply of kind script,
    // so the command's reply lists it next to posted messages.
    if (m_collected_replies) {
      m_collected_replies->object(
          JsonObject().str("kind", "script").str("message", std::wstring_view(script)));
    }
    const auto kept = ComPtr<wv2::ICoreWebView2ExecuteScriptCompletedHandler>::retain(handler);
    // Unlike AddScriptToExecuteOnDocumentCreated, the task is posted even with a null handler, so
    // script-executed is logged either way.
    if (!Runtime::instance().post([kept] {
          constexpr wchar_t RESULT[] = L"null";
          LogLine line("script-executed");
          line.str("result", std::wstring_view(RESULT));
          if (kept) {
            line.str("handler_result", hresult_text(kept->Invoke(S_OK, RESULT)));
          }
          line.write();
        })) {
      return E_FAIL;
    }
    return S_OK;
  });
}

// Backs PostWebMessageAsJson (kind json) and PostWebMessageAsString (kind string). The message is
// only logged, and collected as a reply while a WebMessageReceived handler runs. The text is not
// parsed, so malformed JSON is accepted.
HRESULT WebView::post_web_message(const char* kind, LPCWSTR message) noexcept {
  return ui_call("ICoreWebView2::PostWebMessage", [&] {
    if (m_closed) {
      return CLOSED_ERROR;
    }
    if (!message) {
      return E_INVALIDARG;
    }
    LogLine("post-web-message")
        .str("kind", kind)
        .str("message", std::wstring_view(message))
        .boolean("during_event", m_collected_replies != nullptr)
        .write();
    if (m_collected_replies) {
      m_collected_replies->object(
          JsonObject().str("kind", kind).str("message", std::wstring_view(message)));
    }
    return S_OK;
  });
}

HRESULT WebView::add_NavigationStarting(wv2::ICoreWebView2NavigationStartingEventHandler* h,
                                        EventRegistrationToken* t) {
  // Registration is refused after close, but the matching remove_ method has no closed check, so
  // unregistering after close still returns S_OK.
  return ui_call("ICoreWebView2::add_NavigationStarting",
                 [&] { return m_closed ? CLOSED_ERROR : m_navigation_starting.add(h, t); });
}

HRESULT WebView::remove_NavigationStarting(EventRegistrationToken t) {
  return ui_call("ICoreWebView2::remove_NavigationStarting",
                 [&] { return m_navigation_starting.remove(t); });
}

HRESULT WebView::add_WebMessageReceived(wv2::ICoreWebView2WebMessageReceivedEventHandler* h,
                                        EventRegistrationToken* t) {
  return ui_call("ICoreWebView2::add_WebMessageReceived",
                 [&] { return m_closed ? CLOSED_ERROR : m_web_message_received.add(h, t); });
}

HRESULT WebView::remove_WebMessageReceived(EventRegistrationToken t) {
  return ui_call("ICoreWebView2::remove_WebMessageReceived",
                 [&] { return m_web_message_received.remove(t); });
}

HRESULT WebView::add_NewWindowRequested(wv2::ICoreWebView2NewWindowRequestedEventHandler* h,
                                        EventRegistrationToken* t) {
  return ui_call("ICoreWebView2::add_NewWindowRequested",
                 [&] { return m_closed ? CLOSED_ERROR : m_new_window_requested.add(h, t); });
}

HRESULT WebView::remove_NewWindowRequested(EventRegistrationToken t) {
  return ui_call("ICoreWebView2::remove_NewWindowRequested",
                 [&] { return m_new_window_requested.remove(t); });
}

HRESULT WebView::add_WebResourceRequested(wv2::ICoreWebView2WebResourceRequestedEventHandler* h,
                                          EventRegistrationToken* t) {
  return ui_call("ICoreWebView2::add_WebResourceRequested",
                 [&] { return m_closed ? CLOSED_ERROR : m_web_resource_requested.add(h, t); });
}

HRESULT WebView::remove_WebResourceRequested(EventRegistrationToken t) {
  return ui_call("ICoreWebView2::remove_WebResourceRequested",
                 [&] { return m_web_resource_requested.remove(t); });
}

HRESULT WebView::add_ContextMenuRequested(wv2::ICoreWebView2ContextMenuRequestedEventHandler* h,
                                          EventRegistrationToken* t) {
  return ui_call("ICoreWebView2_11::add_ContextMenuRequested",
                 [&] { return m_closed ? CLOSED_ERROR : m_context_menu_requested.add(h, t); });
}

HRESULT WebView::remove_ContextMenuRequested(EventRegistrationToken t) {
  return ui_call("ICoreWebView2_11::remove_ContextMenuRequested",
                 [&] { return m_context_menu_requested.remove(t); });
}

// Duplicates are kept. Adding the same URI and context twice stores two entries, and one
// RemoveWebResourceRequestedFilter call erases both.
HRESULT WebView::AddWebResourceRequestedFilter(LPCWSTR uri, wv2::WebResourceContext context) {
  return ui_call("ICoreWebView2::AddWebResourceRequestedFilter", [&] {
    if (m_closed) {
      return CLOSED_ERROR;
    }
    if (!uri) {
      return E_INVALIDARG;
    }
    m_filters.push_back({uri, context});
    LogLine("add-web-resource-filter")
        .str("uri", std::wstring_view(uri))
        .number("context", static_cast<std::int32_t>(context))
        .write();
    return S_OK;
  });
}

HRESULT WebView::RemoveWebResourceRequestedFilter(LPCWSTR uri, wv2::WebResourceContext context) {
  return ui_call("ICoreWebView2::RemoveWebResourceRequestedFilter", [&] {
    if (!uri) {
      return E_INVALIDARG;
    }
    // Only an exact match of pattern and context is removed. A filter added with context all is
    // not removed by a call naming a specific context.
    const auto removed = std::erase_if(m_filters, [&](const WebResourceFilter& f) {
      return f.uri == uri && f.context == context;
    });
    LogLine("remove-web-resource-filter")
        .str("uri", std::wstring_view(uri))
        .number("context", static_cast<std::int32_t>(context))
        .boolean("found", removed > 0)
        .write();
    // Unlike RemoveScriptToExecuteOnDocumentCreated, an unknown filter is reported as an error
    // here.
    return removed > 0 ? S_OK : E_INVALIDARG;
  });
}

HRESULT WebView::get_Environment(wv2::ICoreWebView2Environment** environment) {
  return ui_call("ICoreWebView2_2::get_Environment",
                 [&] { return hand_out(m_environment, environment); });
}

namespace {

// '*' matches any run of characters; letters compare without case, as URIs are matched.
bool wildcard_match(std::wstring_view pattern, std::wstring_view text) {
  // Greedy scan that backtracks to the last '*' seen: star holds that '*''s pattern position and
  // resume the text position it swallows up to. On a mismatch the '*' takes one more character and
  // matching restarts after it. Example: pattern *b against ab records the star, fails b against
  // a, lets the star swallow a, then matches b and uses up the pattern.
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t star = std::wstring_view::npos;
  std::size_t resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == L'*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && std::towlower(pattern[p]) == std::towlower(text[t])) {
      ++p;
      ++t;
    } else if (star != std::wstring_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  // Trailing stars match an empty rest, so a* matches a. An empty pattern matches only empty text.
  while (p < pattern.size() && pattern[p] == L'*') {
    ++p;
  }
  return p == pattern.size();
}

}  // namespace

bool WebView::filter_matches(const std::wstring& uri, wv2::WebResourceContext context,
                             std::wstring* matched) const {
  // Filters are tried in the order added and the first match wins. A filter with context all
  // matches any requested context. Only on a match is the pattern written to *matched, which must
  // not be null.
  for (const auto& filter : m_filters) {
    if ((filter.context == wv2::WebResourceContext::all || filter.context == context) &&
        wildcard_match(filter.uri, uri)) {
      *matched = filter.uri;
      return true;
    }
  }
  return false;
}

void WebView::dump_state() const {
  // Scripts are listed by id and length only, since add-script already logged their text.
  JsonArray scripts;
  for (const auto& [id, text] : m_scripts) {
    scripts.object(
        JsonObject().str("id", id).number("length", static_cast<std::int64_t>(text.size())));
  }
  JsonArray filters;
  for (const auto& filter : m_filters) {
    filters.object(JsonObject()
                       .str("uri", filter.uri)
                       .number("context", static_cast<std::int32_t>(filter.context)));
  }
  // After close the five handler counts are zero, while source, scripts and filters keep their
  // last values.
  LogLine("state")
      .str("source", m_source)
      .boolean("closed", m_closed)
      .object("settings", m_settings->describe())
      .array("scripts", scripts)
      .array("filters", filters)
      .object("handlers", JsonObject()
                              .number("NavigationStarting",
                                      static_cast<std::int64_t>(m_navigation_starting.size()))
                              .number("NewWindowRequested",
                                      static_cast<std::int64_t>(m_new_window_requested.size()))
                              .number("WebMessageReceived",
                                      static_cast<std::int64_t>(m_web_message_received.size()))
                              .number("WebResourceRequested",
                                      static_cast<std::int64_t>(m_web_resource_requested.size()))
                              .number("ContextMenuRequested",
                                      static_cast<std::int64_t>(m_context_menu_requested.size())))
      .number("live_objects", g_live_objects.load())
      .write();
}

}  // namespace nerova::standin
