#include "net/transfer.h"

#include <cstring>
#include <utility>

namespace quorvel::net {

namespace {

bool is_redirect_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

std::string curl_text(CURLcode code, const char* detail) {
  std::string text = curl_easy_strerror(code);
  if (detail != nullptr && detail[0] != '\0') {
    std::string_view d = trim(detail);
    text += ": ";
    text += d;
  }
  return text;
}

}  // namespace

Transfer::Transfer(HttpRequest request, TransferHandlers handlers)
    : request_(std::move(request)), handlers_(std::move(handlers)) {}

Transfer::~Transfer() {
  if (easy_ != nullptr) curl_easy_cleanup(easy_);
  if (mime_ != nullptr) curl_mime_free(mime_);
  if (header_list_ != nullptr) curl_slist_free_all(header_list_);
}

HttpResult<std::shared_ptr<Transfer>> Transfer::create(HttpRequest request, const HttpClientOptions& options,
                                                       const std::string& no_proxy, TransferHandlers handlers) {
  if (const auto& invalid = request.invalid()) return HttpError{HttpErrorKind::InvalidRequest, *invalid, 0};
  std::shared_ptr<Transfer> transfer(new Transfer(std::move(request), std::move(handlers)));
  transfer->easy_ = curl_easy_init();
  if (transfer->easy_ == nullptr) return HttpError{HttpErrorKind::Network, "curl_easy_init failed", 0};
  if (auto problem = transfer->configure(options, no_proxy)) return HttpError{HttpErrorKind::Network, *problem, 0};
  return transfer;
}

std::optional<std::string> Transfer::configure(const HttpClientOptions& options, const std::string& no_proxy) {
  CURL* e = easy_;
  CURLcode rc = CURLE_OK;
  auto set = [&](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(e, option, value);
  };
  set(CURLOPT_PRIVATE, static_cast<void*>(this));
  set(CURLOPT_ERRORBUFFER, error_buffer_);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_URL, request_.url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_FOLLOWLOCATION, 0L);  // redirects are followed by the client, which drops credentials across origins
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  if (options.extra_ca_file) set(CURLOPT_CAINFO, options.extra_ca_file->c_str());
  set(CURLOPT_NOPROXY, no_proxy.c_str());
  set(CURLOPT_BUFFERSIZE, 256L * 1024);  // fewer, larger reads: large downloads keep up with the curl tool
  set(CURLOPT_USERAGENT, options.user_agent.c_str());
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request_.connect_timeout.value_or(options.connect_timeout).count()));
  if (request_.timeout) set(CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(1, request_.timeout->count())));
  set(CURLOPT_MAXAGE_CONN, static_cast<long>(options.idle_connection_lifetime.count()));
  set(CURLOPT_TCP_KEEPALIVE, 1L);
  set(CURLOPT_TCP_KEEPIDLE, static_cast<long>(options.tcp_keepalive_idle.count()));
  set(CURLOPT_HEADERFUNCTION, &Transfer::header_callback);
  set(CURLOPT_HEADERDATA, static_cast<void*>(this));
  set(CURLOPT_WRITEFUNCTION, &Transfer::write_callback);
  set(CURLOPT_WRITEDATA, static_cast<void*>(this));
  set(CURLOPT_XFERINFOFUNCTION, &Transfer::progress_callback);
  set(CURLOPT_XFERINFODATA, static_cast<void*>(this));
  set(CURLOPT_NOPROGRESS, 0L);

  const std::string& method = request_.method;
  if (auto* text = std::get_if<std::string>(&request_.body)) {
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(text->size()));
    set(CURLOPT_POSTFIELDS, text->data());
  } else if (auto* form = std::get_if<MultipartForm>(&request_.body)) {
    mime_ = curl_mime_init(e);
    for (const FormPart& part : form->parts) {
      curl_mimepart* p = curl_mime_addpart(mime_);
      curl_mime_name(p, part.name.c_str());
      curl_mime_data(p, part.data.data(), part.data.size());
      if (part.file_name) curl_mime_filename(p, part.file_name->c_str());
      if (part.content_type) curl_mime_type(p, part.content_type->c_str());
    }
    set(CURLOPT_MIMEPOST, mime_);
  } else if (auto* stream = std::get_if<StreamedBody>(&request_.body)) {
    set(CURLOPT_POST, 1L);
    set(CURLOPT_READFUNCTION, &Transfer::read_callback);
    set(CURLOPT_READDATA, static_cast<void*>(this));
    set(CURLOPT_POSTFIELDSIZE_LARGE, stream->size ? static_cast<curl_off_t>(*stream->size) : curl_off_t{-1});
  } else if (method == "POST") {
    set(CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0});
    set(CURLOPT_POSTFIELDS, "");
  }
  if (method == "HEAD") {
    set(CURLOPT_NOBODY, 1L);
  } else if (method != "GET" && method != "POST") {
    set(CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method == "GET" && !std::holds_alternative<std::monostate>(request_.body)) {
    set(CURLOPT_CUSTOMREQUEST, "GET");
  }

  bool has_expect = false;
  for (const HttpHeader& h : request_.headers.entries()) {
    if (header_name_equals(h.name, "Expect")) has_expect = true;
    std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
    header_list_ = curl_slist_append(header_list_, line.c_str());
  }
  // No "100 Continue" round trip before a body.
  if (!has_expect) header_list_ = curl_slist_append(header_list_, "Expect:");
  set(CURLOPT_HTTPHEADER, header_list_);

  if (rc != CURLE_OK) return curl_text(rc, error_buffer_);
  return std::nullopt;
}

std::optional<Transfer::SteadyTime> Transfer::stall_deadline() const {
  if (!request_.stall_timeout) return std::nullopt;
  return last_activity_ + *request_.stall_timeout;
}

std::size_t Transfer::header_callback(char* data, std::size_t size, std::size_t count, void* self) {
  return static_cast<Transfer*>(self)->on_header_line(std::string_view(data, size * count));
}

std::size_t Transfer::write_callback(char* data, std::size_t size, std::size_t count, void* self) {
  return static_cast<Transfer*>(self)->on_body(std::string_view(data, size * count));
}

std::size_t Transfer::read_callback(char* data, std::size_t size, std::size_t count, void* self) {
  return static_cast<Transfer*>(self)->on_upload(data, size * count);
}

int Transfer::progress_callback(void* self, curl_off_t dl_total, curl_off_t dl_now, curl_off_t ul_total,
                                curl_off_t ul_now) {
  return static_cast<Transfer*>(self)->on_progress(dl_total, dl_now, ul_total, ul_now);
}

std::size_t Transfer::on_header_line(std::string_view line) {
  touch();
  if (cancel_requested()) return 0;
  if (line.starts_with("HTTP/")) {
    // A new status line: an interim reply's headers are forgotten.
    head_.headers = HttpHeaders{};
    return line.size();
  }
  std::string_view content = trim(line);
  if (!content.empty()) {
    auto colon = content.find(':');
    if (colon != std::string_view::npos) {
      head_.headers.add(trim(content.substr(0, colon)), std::string(trim(content.substr(colon + 1))));
    }
    return line.size();
  }
  long status = 0;
  curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200) return line.size();  // end of an interim reply
  head_.status = static_cast<int>(status);
  char* url = nullptr;
  curl_easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &url);
  head_.url = url != nullptr ? url : request_.url;
  head_done_ = true;
  if (request_.follow_redirects && is_redirect_status(status) && head_.headers.contains("Location")) {
    discard_body_ = true;
    return line.size();
  }
  if (handlers_.on_head && !handlers_.on_head(head_)) {
    aborted_ = true;
    return 0;
  }
  return line.size();
}

std::size_t Transfer::on_body(std::string_view data) {
  touch();
  if (cancel_requested()) return 0;
  if (discard_body_ || !handlers_.on_data) return data.size();
  if (!handlers_.on_data(data)) {
    aborted_ = true;
    return 0;
  }
  return data.size();
}

std::size_t Transfer::on_upload(char* buffer, std::size_t size) {
  touch();
  if (cancel_requested()) return CURL_READFUNC_ABORT;
  auto& stream = std::get<StreamedBody>(request_.body);
  return stream.read(std::span<char>(buffer, size));
}

int Transfer::on_progress(curl_off_t dl_total, curl_off_t dl_now, curl_off_t ul_total, curl_off_t ul_now) {
  if (cancel_requested()) return 1;
  TransferProgress now{static_cast<std::uint64_t>(dl_now), static_cast<std::uint64_t>(dl_total),
                       static_cast<std::uint64_t>(ul_now), static_cast<std::uint64_t>(ul_total)};
  if (now.downloaded != progress_.downloaded || now.uploaded != progress_.uploaded ||
      now.download_total != progress_.download_total || now.upload_total != progress_.upload_total) {
    if (now.downloaded != progress_.downloaded || now.uploaded != progress_.uploaded) touch();
    progress_ = now;
    if (handlers_.on_progress && !discard_body_) handlers_.on_progress(progress_);
  }
  return 0;
}

TransferOutcome Transfer::finish(CURLcode code, bool stalled) {
  TransferOutcome out;
  out.head = head_;
  if (cancel_requested()) {
    out.error = HttpError{HttpErrorKind::Cancelled, "the transfer was cancelled", 0};
  } else if (stalled) {
    out.error = HttpError{HttpErrorKind::Stalled,
                          "no data moved for " + std::to_string(request_.stall_timeout->count()) + " ms", 0};
  } else if (aborted_) {
    out.error = HttpError{HttpErrorKind::Aborted, "the transfer was stopped by its receiver", static_cast<int>(code)};
  } else if (code == CURLE_OPERATION_TIMEDOUT) {
    out.error = HttpError{HttpErrorKind::Timeout, curl_text(code, error_buffer_), static_cast<int>(code)};
  } else if (code != CURLE_OK) {
    out.error = HttpError{HttpErrorKind::Network, curl_text(code, error_buffer_), static_cast<int>(code)};
  } else if (!head_done_) {
    out.error = HttpError{HttpErrorKind::Network, "the server sent no reply head", 0};
  } else if (discard_body_) {
    char* location = nullptr;
    curl_easy_getinfo(easy_, CURLINFO_REDIRECT_URL, &location);
    if (location == nullptr) {
      out.error = HttpError{HttpErrorKind::Network, "redirect without a usable Location", 0};
    } else {
      out.redirect_url = location;
    }
  }
  return out;
}

}  // namespace quorvel::net
