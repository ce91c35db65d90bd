#pragma once

// Answers the webviews' requests on the application's own URL scheme from its asset table.
// A path that names no asset falls back, in order, to path + ".html", path + "/index.html" and
// finally the main page "/index.html", so client-side routes load the application.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel::desktop {

// The scheme the pages are served under: quorvel://localhost/<path>.
inline constexpr std::string_view kAssetScheme = "quorvel";
inline constexpr std::string_view kAssetOrigin = "quorvel://localhost";

// The scheme of the pages' local files (the recordings they play):
// asset://localhost/<escaped absolute path>.
inline constexpr std::string_view kLocalFileScheme = "asset";

// The served bytes of the asset at `path` (which begins with "/"), or none.
using AssetSource = std::function<std::optional<std::string>(std::string_view path)>;

// A response header: name and value.
using Header = std::pair<std::string, std::string>;

struct AssetResponse {
  int status = 200;
  std::string content_type;
  std::string body;
  // The asset that answered (with its leading "/"), empty when none did.
  std::string served_path;
  std::vector<Header> headers;
};

// The reply for the local file at an absolute `path`, given the request's Range header (empty
// when it has none); the source decides which files it serves.
using LocalFileSource = std::function<AssetResponse(std::string_view path, std::string_view range)>;

// The local file a request URI of the local-file scheme names: its decoded path without the
// leading "/" of the URI's path.
std::string local_file_path(std::string_view uri);

// The content type for a file name by its extension; "application/octet-stream" when unknown.
std::string content_type_for(std::string_view path);

// The path part of a request URI: what follows scheme and host, cut at "?" or "#", one trailing
// "/" removed, percent escapes decoded.
std::string request_path(std::string_view uri);

// "scheme://host[:port]" of an absolute URI, lower-cased scheme and host; empty when the URI has
// no "scheme://" or no host.
std::string uri_origin(std::string_view uri);

// `page_headers` go with every page (text/html), such as the content security policy.
AssetResponse serve_asset_request(const AssetSource& assets, std::string_view uri,
                                  const std::vector<Header>& page_headers = {});

}  // namespace quorvel::desktop
