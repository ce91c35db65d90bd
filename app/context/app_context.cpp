#include "context/app_context.h"

#include <pthread.h>

#include <array>
#include <cctype>
#include <exception>
#include <optional>
#include <stdexcept>

#include "quorvel/version.h"

namespace quorvel::context {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kIdentifier = "app.quorvel.desktop";

std::uint64_t numeric_part(std::string_view text, std::string_view whole) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) {
    throw std::invalid_argument("not a semantic version: " + std::string(whole));
  }
  std::uint64_t value = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) throw std::invalid_argument("not a semantic version: " + std::string(whole));
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

bool valid_identifiers(std::string_view text) {
  if (text.empty()) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    const std::string_view part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty()) return false;
    for (char c : part) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

SemanticVersion parse_semantic_version(std::string_view text) {
  SemanticVersion version;
  std::string_view rest = text;
  if (const std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
    version.build = std::string(rest.substr(plus + 1));
    if (!valid_identifiers(version.build)) throw std::invalid_argument("not a semantic version: " + std::string(text));
    rest = rest.substr(0, plus);
  }
  if (const std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
    version.pre_release = std::string(rest.substr(dash + 1));
    if (!valid_identifiers(version.pre_release)) throw std::invalid_argument("not a semantic version: " + std::string(text));
    rest = rest.substr(0, dash);
  }
  const std::size_t first = rest.find('.');
  const std::size_t second = first == std::string_view::npos ? first : rest.find('.', first + 1);
  if (second == std::string_view::npos || rest.find('.', second + 1) != std::string_view::npos) {
    throw std::invalid_argument("not a semantic version: " + std::string(text));
  }
  version.major = numeric_part(rest.substr(0, first), text);
  version.minor = numeric_part(rest.substr(first + 1, second - first - 1), text);
  version.patch = numeric_part(rest.substr(second + 1), text);
  return version;
}

std::string base64_encode(std::string_view bytes) {
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned n = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (int shift : {18, 12, 6, 0}) out.push_back(kAlphabet[(n >> shift) & 63]);
  }
  if (i < bytes.size()) {
    unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::string base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) throw std::invalid_argument("base64 text of a length that is no multiple of 4");
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    unsigned n = 0;
    int fill = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const char c = text[i + k];
      if (c == '=' && i + 4 == text.size() && k >= 2) {
        ++fill;
        n <<= 6;
        continue;
      }
      const std::size_t value = kAlphabet.find(c);
      if (value == std::string_view::npos || fill) throw std::invalid_argument("not base64 text");
      n = n << 6 | static_cast<unsigned>(value);
    }
    out.push_back(static_cast<char>(n >> 16 & 0xFF));
    if (fill < 2) out.push_back(static_cast<char>(n >> 8 & 0xFF));
    if (fill < 1) out.push_back(static_cast<char>(n & 0xFF));
  }
  return out;
}

core::json::Json updater_settings(const UpdaterOptions& options) {
  core::json::Json settings = core::json::Json::object();
  settings["endpoints"] = core::json::Json::array({options.update_host + "/darwin/latest.json"});
  settings["pubkey"] = base64_encode(options.public_key_file);
  settings["windows"] = core::json::Json{{"installMode", "passive"}};
  return settings;
}

AppContext build_app_context(const UpdaterOptions& updater, std::string content_security_policy) {
  AppContext context;
  ShellConfig& config = context.config;
  config.product_name = kProductName;
  config.main_binary_name = kProductName;
  config.version = kVersion;
  config.identifier = std::string(kIdentifier);
  config.content_security_policy = std::move(content_security_policy);
  config.dev_url = "http://127.0.0.1:1420/";
  config.frontend_dist = "../dist";
  config.plugins = core::json::Json{{"updater", updater_settings(updater)}};

  PackageIdentity& package = context.package;
  package.name = kProductName;
  package.version_text = kVersion;
  package.version = parse_semantic_version(kVersion);
  package.authors = "The Quorvel developers";
  package.description = kProductName;
  for (char c : std::string_view(kProductName)) package.package_name.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));

  context.access = &AccessTable::application();
  context.default_icon = default_window_icon();
  return context;
}

namespace {

struct BuildJob {
  const UpdaterOptions* updater;
  std::string policy;
  std::optional<AppContext> result;
  std::exception_ptr failure;
};

void* run_build(void* argument) {
  auto* job = static_cast<BuildJob*>(argument);
  try {
    job->result = build_app_context(*job->updater, std::move(job->policy));
  } catch (...) {
    job->failure = std::current_exception();
  }
  return nullptr;
}

}  // namespace

AppContext build_app_context_on_large_stack(const UpdaterOptions& updater, std::string content_security_policy) {
  BuildJob job{&updater, std::move(content_security_policy), std::nullopt, nullptr};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 8u << 20);
  pthread_t thread;
  const int started = pthread_create(&thread, &attributes, &run_build, &job);
  pthread_attr_destroy(&attributes);
  if (started != 0) throw std::runtime_error("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  if (job.failure) std::rethrow_exception(job.failure);
  return std::move(*job.result);
}

}  // namespace quorvel::context
