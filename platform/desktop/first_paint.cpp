#include "desktop/first_paint.h"

#include "desktop/webview_log.h"

namespace quorvel::desktop {

namespace {

// Resolves after the second animation frame: the first has been drawn by then.
constexpr const char* kTwoFrames =
    "return new Promise(done => requestAnimationFrame(() => requestAnimationFrame(() => done(true))));";

void on_painted(GObject* view, GAsyncResult* result, gpointer data) {
  auto* label = static_cast<std::string*>(data);
  GError* error = nullptr;
  if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error)) {
    kWebviewLog.info("Window {} painted its page", *label);
    g_object_unref(value);
  } else {
    kWebviewLog.warn("Window {} could not report its first paint: {}", *label, error ? error->message : "");
    g_clear_error(&error);
  }
  delete label;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  const auto* label = static_cast<const std::string*>(data);
  webkit_web_view_call_async_javascript_function(view, kTwoFrames, -1, nullptr, nullptr, nullptr, nullptr, on_painted,
                                                 new std::string(*label));
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_load_changed), data);
}

}  // namespace

void report_first_paint(WebKitWebView* view, std::string label) {
  g_signal_connect_data(view, "load-changed", G_CALLBACK(on_load_changed), new std::string(std::move(label)),
                        [](gpointer data, GClosure*) { delete static_cast<std::string*>(data); }, static_cast<GConnectFlags>(0));
}

}  // namespace quorvel::desktop
