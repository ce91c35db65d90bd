#include "commands/account_commands.h"

#include <exception>
#include <memory>
#include <stdexcept>

#include "cloud/account_status.h"
#include "cloud/device_sign_in.h"
#include "cloud/product_site.h"
#include "commands/path_opener.h"
#include "core/runtime.h"
#include "orvana_commands/command_services.h"
#include "platform/keychain/keychain.h"
#include "settings/settings_store.h"

namespace quorvel::commands {

namespace {

namespace json = core::json;
using core::CommandFailure;
using core::Invocation;

bool chinese(const std::string& app_language) { return app_language.starts_with("zh"); }

// The opener and warm-up a sign-in reaches through the application.
cloud::SignInServices sign_in_services(const core::AppHandle& app) {
  cloud::SignInServices services;
  services.keychain = app.try_state<platform::keychain::Keychain>();
  services.env = orvana_commands::settings_env(app);
  services.open_page = [app](const std::string& url) {
    const auto opener = app.try_state<PathOpener>();
    if (!opener) throw std::runtime_error("no opener in this build");
    opener->open_path(url);
  };
  services.after_sign_in = [app] { orvana_commands::rewarm(app); };
  return services;
}

core::Task<json::Json> account_status(Invocation call) {
  auto pending = cloud::fetch_account_status(call.app.try_state<platform::keychain::Keychain>(),
                                             orvana_commands::settings_env(call.app));
  auto status = co_await std::move(pending);
  if (!status) throw CommandFailure(status.error().kind);
  if (!status.value()) co_return nullptr;
  co_return cloud::account_status_json(*status.value());
}

core::Task<json::Json> account_sign_in(Invocation call) {
  // The token has nowhere to go without a keychain.
  call.state<platform::keychain::Keychain>("keychain");
  const std::shared_ptr<cloud::DeviceSignIn> sign_in = cloud::DeviceSignIn::of(call.app);
  auto pending = sign_in->start(call.app, sign_in_services(call.app));
  auto started = co_await std::move(pending);
  if (!started) throw CommandFailure(started.error().kind);
  co_return cloud::sign_in_started_json(started.value());
}

core::Task<json::Json> account_sign_out(Invocation call) {
  const std::shared_ptr<cloud::DeviceSignIn> sign_in = cloud::DeviceSignIn::of(call.app);
  co_await sign_in->sign_out(call.app, sign_in_services(call.app));
  co_return nullptr;
}

json::Json open_account_page(const Invocation& call) {
  const AccountPage page = call.decode_arg("page", read_account_page);
  const std::string address = account_page_address(page, cloud::product_site(orvana_commands::settings_env(call.app)),
                                                   settings::load_settings(call.app).app_language);
  const auto opener = call.state<PathOpener>("opener");
  try {
    opener->open_path(address);
  } catch (const std::exception& e) {
    throw CommandFailure(e.what());
  }
  return nullptr;
}

json::Json open_legal_document(const Invocation& call) {
  const LegalDocument doc = call.decode_arg("doc", read_legal_document);
  const std::string file = legal_document_file(doc, settings::load_settings(call.app).app_language);
  const auto opener = call.state<PathOpener>("opener");
  std::string path;
  try {
    path = call.app.resolve_resource("legal/" + file).string();
  } catch (const std::exception& e) {
    throw CommandFailure(e.what());
  }
  try {
    opener->open_path(path);
  } catch (const std::exception& e) {
    throw CommandFailure("Could not open " + file + ": " + e.what());
  }
  return nullptr;
}

}  // namespace

std::string account_page_address(AccountPage page, const std::string& site, const std::string& app_language) {
  switch (page) {
    case AccountPage::Claim: return site + "/activate/?claim=1";
    case AccountPage::Pricing: return site + (chinese(app_language) ? "/zh" : "") + "/#pricing";
    case AccountPage::Account: return site + "/activate/";
  }
  return site;
}

std::string legal_document_file(LegalDocument doc, const std::string& app_language) {
  const char* suffix = chinese(app_language) ? "_zh.txt" : "_en.txt";
  switch (doc) {
    case LegalDocument::ThirdPartyNotices: return "THIRD_PARTY_NOTICES.txt";
    case LegalDocument::Privacy: return std::string("PRIVACY") + suffix;
    case LegalDocument::Terms: return std::string("TERMS") + suffix;
  }
  return {};
}

void register_account_commands(core::CommandRegistry& registry) {
  registry.add_async("account_status", account_status);
  registry.add_async("account_sign_in", account_sign_in);
  registry.add_async("account_sign_out", account_sign_out);
  registry.add("account_open_page", open_account_page);
  registry.add("open_legal_document", open_legal_document);
}

}  // namespace quorvel::commands
