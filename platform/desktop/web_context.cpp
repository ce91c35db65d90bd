#include "desktop/web_context.h"

#include <libsoup/soup.h>

#include <string>
#include <utility>

#include "desktop/webview_log.h"

namespace quorvel::desktop {

namespace {

// Serves one scheme request from the asset table; owned by the web context's registration.
struct SchemeServer {
  AssetSource assets;
  std::vector<Header> page_headers;
};

void finish(WebKitURISchemeRequest* request, const AssetResponse& response) {
  GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* reply = webkit_uri_scheme_response_new(stream, static_cast<gint64>(response.body.size()));
  webkit_uri_scheme_response_set_status(reply, static_cast<guint>(response.status), nullptr);
  webkit_uri_scheme_response_set_content_type(reply, response.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
  soup_message_headers_append(headers, "Content-Type", response.content_type.c_str());
  for (const auto& [name, value] : response.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(reply, headers);
  webkit_uri_scheme_request_finish_with_response(request, reply);
  g_object_unref(reply);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// The title of the window whose page sent the request, for the log.
std::string requester(WebKitURISchemeRequest* request) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  GtkWidget* top = view ? gtk_widget_get_toplevel(GTK_WIDGET(view)) : nullptr;
  const char* title = top && GTK_IS_WINDOW(top) ? gtk_window_get_title(GTK_WINDOW(top)) : nullptr;
  return title ? title : "(unknown)";
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  auto* server = static_cast<SchemeServer*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  AssetResponse response = serve_asset_request(server->assets, uri ? uri : "", server->page_headers);
  if (response.status != 200) {
    kWebviewLog.warn("Window {} asked for {}: {}", requester(request), uri ? uri : "", response.body);
  }
  finish(request, response);
}

void serve_local_file(WebKitURISchemeRequest* request, gpointer data) {
  const auto* files = static_cast<const LocalFileSource*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const std::string path = local_file_path(uri ? uri : "");
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* range = headers ? soup_message_headers_get_one(headers, "Range") : nullptr;
  AssetResponse response = (*files)(path, range ? range : "");
  if (response.status >= 400) kWebviewLog.warn("Window {} was refused the local file {}", requester(request), path);
  finish(request, response);
}

void register_scheme(WebKitWebContext* context, std::string_view scheme, WebKitURISchemeRequestCallback callback,
                     gpointer data, GDestroyNotify destroy) {
  const std::string name(scheme);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
  webkit_web_context_register_uri_scheme(context, name.c_str(), callback, data, destroy);
}

}  // namespace

WebKitWebContext* new_app_web_context(const std::optional<std::filesystem::path>& data_dir, AssetSource assets,
                                      std::vector<Header> page_headers, LocalFileSource local_files) {
  WebKitWebContext* context = nullptr;
  if (data_dir) {
    const std::string data = (*data_dir / "data").string();
    const std::string cache = (*data_dir / "cache").string();
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
  } else {
    context = webkit_web_context_new();
  }
  // The pages come from memory: no page cache, no memory cache of resources.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_scheme(
      context, kAssetScheme, serve, new SchemeServer{std::move(assets), std::move(page_headers)},
      [](gpointer data) { delete static_cast<SchemeServer*>(data); });
  if (local_files) {
    register_scheme(
        context, kLocalFileScheme, serve_local_file, new LocalFileSource(std::move(local_files)),
        [](gpointer data) { delete static_cast<LocalFileSource*>(data); });
  }
  return context;
}

}  // namespace quorvel::desktop
