#include <gio/gio.h>
#include <gtest/gtest.h>

#include <memory>

#include "cloud/secrets.h"
#include "net/testing/prerequisite.h"
#include "platform/keychain/secret_service_keychain.h"
#include "platform/keychain/secret_service_watch.h"
#include "platform/keychain/testing/private_secret_service.h"

namespace quorvel::cloud {
namespace {

namespace kc = platform::keychain;
using kc::testing::PrivateSecretService;
using kc::testing::run_with_input;

constexpr const char* kService = "app.quorvel.desktop";

// One private Secret Service for the whole binary (GLib keeps its first session bus).
class SecretServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    service_ = new PrivateSecretService();
    failure_ = service_->start();
  }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }
  void SetUp() override {
    QUORVEL_REQUIRE_PREREQUISITE(!failure_, "a private Secret Service cannot run here: " + failure_.value_or(""));
  }
  static std::optional<std::string> lookup(const std::string& account) {
    return run_with_input({"secret-tool", "lookup", "service", kService, "account", account}, "");
  }

  static inline PrivateSecretService* service_ = nullptr;
  static inline std::optional<std::string> failure_;
  kc::SecretServiceKeychain keychain_{kService};
};

TEST_F(SecretServiceTest, StoresReadsBackMigratesAndDeletes) {
  ASSERT_FALSE(write_secret(keychain_, "soniox", "  sk-live-1 "));
  EXPECT_EQ(read_secret(keychain_, "soniox").value(), "sk-live-1");
  EXPECT_EQ(lookup("Quorvel/soniox"), "sk-live-1") << "secret-tool sees the item under its attributes";

  ASSERT_FALSE(write_secret(keychain_, "soniox", "sk-live-2"));  // replaces, no duplicate
  EXPECT_EQ(lookup("Quorvel/soniox"), "sk-live-2");

  ASSERT_EQ(keychain_.write("Orvana/groq", "gsk-legacy"), kc::kSuccess);
  EXPECT_EQ(read_secret(keychain_, "groq").value(), "gsk-legacy");
  EXPECT_EQ(lookup("Quorvel/groq"), "gsk-legacy");
  EXPECT_FALSE(lookup("Orvana/groq")) << "the legacy item is gone";

  ASSERT_FALSE(delete_secret(keychain_, "soniox"));
  EXPECT_FALSE(read_secret(keychain_, "soniox").value());
  EXPECT_FALSE(lookup("Quorvel/soniox"));
  EXPECT_FALSE(delete_secret(keychain_, "soniox")) << "deleting again succeeds";
  EXPECT_EQ(keychain_.remove("Quorvel/soniox"), kc::kItemNotFound);
}

TEST_F(SecretServiceTest, ItemsWrittenByOtherToolsAndRawBytesReadBack) {
  ASSERT_TRUE(run_with_input({"secret-tool", "store", "--label=external", "service", kService, "account",
                              "Quorvel/anthropic"},
                             "sk-ant-external"));
  EXPECT_EQ(read_api_key(keychain_, "anthropic", "ANTHROPIC_API_KEY", [](const char*) { return std::nullopt; }),
            "sk-ant-external");

  ASSERT_EQ(keychain_.write("Quorvel/raw", std::string("\xc3\x28", 2)), kc::kSuccess);
  EXPECT_EQ(keychain_.read("Quorvel/raw").data, std::string("\xc3\x28", 2));
  EXPECT_EQ(read_secret(keychain_, "raw").error().display(),
            "credential store error: stored credential is not valid UTF-8");
  // Another service's item of the same account is not ours.
  kc::SecretServiceKeychain other("org.example.other");
  EXPECT_EQ(other.read("Quorvel/anthropic").status, kc::kItemNotFound);
}

// Runs a main context of the test's own as the thread's default while it lives.
class OwnMainContext {
 public:
  OwnMainContext() { g_main_context_push_thread_default(context_); }
  ~OwnMainContext() {
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }
  // Dispatches what is ready now: among it every signal that came before the reply of a call to
  // the service made now (the bus keeps one sender's messages in order).
  void dispatch_what_came() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(bus, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                                  "org.freedesktop.DBus.Peer", "Ping", nullptr, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply != nullptr) g_variant_unref(reply);
    g_object_unref(bus);
    while (g_main_context_iteration(context_, FALSE)) {
    }
  }
  // Dispatches until `done`; a bound far beyond any answer turns a lost signal into a failure.
  bool dispatch_until(const bool& done) {
    bool gave_up = false;
    GSource* bound = g_timeout_source_new_seconds(30);
    g_source_set_callback(
        bound,
        [](gpointer flag) -> gboolean {
          *static_cast<bool*>(flag) = true;
          return G_SOURCE_REMOVE;
        },
        &gave_up, nullptr);
    g_source_attach(bound, context_);
    while (!done && !gave_up) g_main_context_iteration(context_, TRUE);
    g_source_destroy(bound);
    g_source_unref(bound);
    return done;
  }

 private:
  GMainContext* context_ = g_main_context_new();
};

// Hears the service announce a new item, on the thread's default main context of its creation.
class ItemCreatedProbe {
 public:
  ItemCreatedProbe() {
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus_ == nullptr) return;
    subscription_ = g_dbus_connection_signal_subscribe(
        bus_, "org.freedesktop.secrets", "org.freedesktop.Secret.Collection", "ItemCreated", nullptr, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer self) {
          static_cast<ItemCreatedProbe*>(self)->heard = true;
        },
        this, nullptr);
  }
  ~ItemCreatedProbe() {
    if (bus_ == nullptr) return;
    g_dbus_connection_signal_unsubscribe(bus_, subscription_);
    g_object_unref(bus_);
  }
  ItemCreatedProbe(const ItemCreatedProbe&) = delete;
  ItemCreatedProbe& operator=(const ItemCreatedProbe&) = delete;

  bool heard = false;

 private:
  GDBusConnection* bus_ = nullptr;
  guint subscription_ = 0;
};

TEST_F(SecretServiceTest, TheWatchHearsOfAnItemThatAnotherProgramStores) {
  OwnMainContext main;
  bool changed = false;
  auto watch = kc::SecretServiceWatch::start([&] { changed = true; });
  ASSERT_TRUE(watch);
  ItemCreatedProbe created;
  main.dispatch_what_came();
  changed = false;

  ASSERT_TRUE(run_with_input({"secret-tool", "store", "--label=outside", "service", kService, "account",
                              "Quorvel/deepseek"},
                             "sk-outside"));
  EXPECT_TRUE(main.dispatch_until(changed));
  ASSERT_TRUE(main.dispatch_until(created.heard));

  watch.reset();  // unsubscribed: a later change reaches nobody
  changed = false;
  created.heard = false;
  ASSERT_TRUE(run_with_input({"secret-tool", "clear", "service", kService, "account", "Quorvel/deepseek"}, ""));
  // Another item's creation comes after every signal of the clear (the bus keeps one sender's
  // messages in order): once it is heard, nothing of the clear is still on its way.
  ASSERT_TRUE(run_with_input({"secret-tool", "store", "--label=later", "service", kService, "account",
                              "Quorvel/later"},
                             "sk-later"));
  ASSERT_TRUE(main.dispatch_until(created.heard));
  EXPECT_FALSE(changed);
  ASSERT_TRUE(run_with_input({"secret-tool", "clear", "service", kService, "account", "Quorvel/later"}, ""));
}

}  // namespace
}  // namespace quorvel::cloud
