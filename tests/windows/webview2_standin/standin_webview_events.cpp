// Raising the five events the program handles, and recording what its handlers decided.
#include <memory>

#include "standin_environment.hpp"
#include "standin_events.hpp"

namespace nerova::standin {

namespace {

// Calls each handler in order with the same sender and args, and returns how many returned a
// failing HRESULT. A failure does not stop the loop, so three handlers where the second fails
// still all run and give 1. An empty list gives 0.
template <class Handler, class Args>
std::int64_t invoke_all(const std::vector<ComPtr<Handler>>& handlers, wv2::ICoreWebView2* sender,
                        Args* args) {
  std::int64_t failures = 0;
  for (const auto& handler : handlers) {
    // The runtime ignores what handlers return; we count failures for the log.
    if (FAILED(handler->Invoke(sender, args))) {
      ++failures;
    }
  }
  return failures;
}

// Clears the reply collector however the handler call ends.
class ReplyCollection {
 public:
  // Points the caller's slot at the local replies array for as long as this object lives, and the
  // destructor nulls the slot again. The slot therefore never outlives the array, even if a
  // handler call leaves by an exception. Copying is deleted so that only one object resets the
  // slot.
  ReplyCollection(JsonArray*& slot, JsonArray& replies) : m_slot(slot) { m_slot = &replies; }
  ~ReplyCollection() { m_slot = nullptr; }
  ReplyCollection(const ReplyCollection&) = delete;
  ReplyCollection& operator=(const ReplyCollection&) = delete;

 private:
  // This is a reference to the caller's pointer member, so the constructor and destructor write
  // that member itself.
  JsonArray*& m_slot;
};

}  // namespace

// Draws a fresh navigation id from the runtime singleton and runs the handlers on a single args
// object. Only when no handler cancelled and the view is not closed does the source change and the
// view window get repainted. The log's "source" field is read afterwards, so on a cancel it still
// shows the previous page.
Reply WebView::fire_navigation_starting(const std::wstring& uri, std::string_view trigger,
                                        bool user_initiated) {
  const UINT64 navigation_id = Runtime::instance().next_navigation_id();
  const auto args = make_com<NavigationStartingArgs>(uri, user_initiated, navigation_id);
  // `auto` deduces a value, so handlers added or removed during the calls do not change this loop.
  const auto handlers = m_navigation_starting.snapshot();
  const std::int64_t failures = invoke_all(handlers, this, args.get());
  const bool cancelled = args->cancelled();
  if (!cancelled && !m_closed) {
    m_source = uri;
    if (m_view_window) {
      // A null rectangle with TRUE erases and repaints the whole client area.
      InvalidateRect(m_view_window, nullptr, TRUE);
    }
  }
  LogLine("navigation-starting")
      .str("uri", uri)
      .str("trigger", trigger)
      .boolean("user_initiated", user_initiated)
      .number("navigation_id", static_cast<std::int64_t>(navigation_id))
      .number("handlers", static_cast<std::int64_t>(handlers.size()))
      .number("handler_failures", failures)
      .boolean("cancelled", cancelled)
      .str("source", m_source)
      .write();
  return cancelled ? Reply::intervened : Reply::passed;
}

Reply WebView::fire_new_window_requested(const std::wstring& uri) {
  const auto args = make_com<NewWindowRequestedArgs>(uri);
  const auto handlers = m_new_window_requested.snapshot();
  const std::int64_t failures = invoke_all(handlers, this, args.get());
  const auto count = static_cast<std::int64_t>(handlers.size());
  // Shared, because with a deferral the outcome is read after this function has returned.
  const auto intervened = std::make_shared<bool>(false);
  // The callback holds its own ComPtr to args, keeping them alive until it runs. A false result
  // means a deferral is outstanding and the outcome arrives later. On true, the code reads the
  // shared flag at once, so the callback has run by then. Intervened means a handler marked the
  // request handled or supplied a new window.
  const bool now = args->gate().handlers_returned([args, uri, count, failures, intervened] {
    *intervened = args->handled() || args->new_window_set();
    // Neither handled nor given a web view: the real runtime opens its own popup window.
    LogLine("new-window-requested")
        .str("uri", uri)
        .number("handlers", count)
        .number("handler_failures", failures)
        .boolean("handled", args->handled())
        .boolean("new_window_set", args->new_window_set())
        .boolean("runtime_popup", !*intervened)
        .write();
  });
  if (!now) {
    LogLine("event-deferred").str("of", "new-window-requested").str("uri", uri).write();
    return Reply::deferred;
  }
  return *intervened ? Reply::intervened : Reply::passed;
}

// Logs the message as the string form when text is present, otherwise as JSON. If web messages are
// disabled, it returns passed without calling any handler.
Reply WebView::fire_web_message(const std::wstring& json, const std::optional<std::wstring>& text) {
  LogLine line("web-message");
  line.str("kind", text ? "string" : "json");
  if (text) {
    line.str("message", *text);
  } else {
    line.str("message", json);
  }
  // With web messages off the page's postMessage never reaches the shell.
  if (!m_settings->web_messages_enabled()) {
    line.boolean("delivered", false).write();
    return Reply::passed;
  }
  const auto args = make_com<WebMessageReceivedArgs>(m_source, json, text);
  const auto handlers = m_web_message_received.snapshot();
  JsonArray replies;
  std::int64_t failures = 0;
  {
    const ReplyCollection collecting(m_collected_replies, replies);
    failures = invoke_all(handlers, this, args.get());
  }
  line.boolean("delivered", true)
      .str("source", m_source)
      .number("handlers", static_cast<std::int64_t>(handlers.size()))
      .number("handler_failures", failures)
      .array("replies", replies)
      .write();
  // Any reply posted by a handler during delivery counts as intervening.
  return replies.empty() ? Reply::passed : Reply::intervened;
}

Reply WebView::fire_web_resource_requested(const std::wstring& method, const std::wstring& uri,
                                           wv2::WebResourceContext context) {
  std::wstring filter;
  // Also fills `filter` with the matching filter, which is logged on the matched path.
  if (!filter_matches(uri, context, &filter)) {
    // Without a matching filter the runtime goes to the network and the program hears nothing.
    LogLine("web-resource-request")
        .str("method", method)
        .str("uri", uri)
        .number("context", static_cast<std::int32_t>(context))
        .boolean("matched", false)
        .write();
    return Reply::passed;
  }
  const auto args = make_com<WebResourceRequestedArgs>(uri, method, context);
  const auto handlers = m_web_resource_requested.snapshot();
  const std::int64_t failures = invoke_all(handlers, this, args.get());
  const auto count = static_cast<std::int64_t>(handlers.size());
  // Uses the same deferral scheme as new-window: the flag is shared because the callback may run
  // after this function has returned.
  const auto response_put = std::make_shared<bool>(false);
  const bool now = args->gate().handlers_returned(
      [args, method, uri, context, filter, count, failures, response_put] {
        *response_put = args->response_put();
        LogLine line("web-resource-request");
        line.str("method", method)
            .str("uri", uri)
            .number("context", static_cast<std::int32_t>(context))
            .boolean("matched", true)
            .str("filter", filter)
            .number("handlers", count)
            .number("handler_failures", failures)
            .boolean("response_set", *response_put);
        if (*response_put) {
          // The response is only described when a handler put one, so `response()` is not read
          // otherwise.
          line.object("response", describe_response(args->response()));
        }
        line.write();
      });
  if (!now) {
    LogLine("event-deferred").str("of", "web-resource-request").str("uri", uri).write();
    return Reply::deferred;
  }
  return *response_put ? Reply::intervened : Reply::passed;
}

Reply WebView::fire_context_menu_requested(const std::vector<std::wstring>& item_names) {
  const auto args = make_com<ContextMenuRequestedArgs>(item_names);
  // Item names are captured as JSON text before any handler runs, to detect edits by comparing
  // strings.
  const std::string before = args->items().names().text();
  const auto handlers = m_context_menu_requested.snapshot();
  const std::int64_t failures = invoke_all(handlers, this, args.get());
  const auto count = static_cast<std::int64_t>(handlers.size());
  const auto intervened = std::make_shared<bool>(false);
  const bool now =
      args->gate().handlers_returned([args, item_names, before, count, failures, intervened] {
        const JsonArray after = args->items().names();
        *intervened = args->handled() || args->selected() != -1 || after.text() != before;
        // "items_before" is rebuilt from the caller's names, which match the menu as it was before
        // the handlers ran.
        JsonArray offered;
        for (const auto& name : item_names) {
          offered.str(name);
        }
        LogLine("context-menu")
            .number("handlers", count)
            .number("handler_failures", failures)
            .array("items_before", offered)
            .array("items_after", after)
            .boolean("handled", args->handled())
            .number("selected_command_id", args->selected())
            .write();
      });
  if (!now) {
    // A context menu has no URI, so only the event name is logged.
    LogLine("event-deferred").str("of", "context-menu").write();
    return Reply::deferred;
  }
  return *intervened ? Reply::intervened : Reply::passed;
}

}  // namespace nerova::standin
