#include <gtest/gtest.h>

#include "settings/testing/env_of.h"

#include <map>

#include "cloud/keychain_secret_store.h"
#include "cloud/secrets.h"
#include "core/log_capture.h"
#include "platform/keychain/in_memory_keychain.h"

namespace quorvel::cloud {
namespace {

namespace kc = platform::keychain;
using core::log::CapturingSink;
using core::log::Level;

using settings::testing::env_of;

class SecretsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const auto& record : capture_->records()) {
      EXPECT_EQ(record.message.find("SENTINEL"), std::string::npos) << record.message;
    }
  }
  kc::InMemoryKeychain keychain_;
  std::shared_ptr<CapturingSink> capture_ = std::make_shared<CapturingSink>();
  core::log::ScopedSink attached_{capture_};
};

TEST_F(SecretsTest, SecretIdsFollowTheIdRule) {
  struct Case {
    std::string id;
    bool valid;
  } cases[] = {
      {"soniox", true},          {"my-provider.v2", true}, {"a_b", true},      {std::string(64, 'x'), true},
      {"", false},               {std::string(65, 'x'), false}, {"a/b", false}, {"a b", false},
      {"caf\xc3\xa9", false},  {"groq", true},          {"\xd0\xba\xd0\xbb\xd1\x8e\xd1\x87", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    auto account = secret_account(c.id);
    ASSERT_EQ(account.ok(), c.valid);
    if (c.valid) {
      EXPECT_EQ(account.value(), "Quorvel/" + c.id);
      continue;
    }
    EXPECT_EQ(account.error().display(), "invalid secret id");
    EXPECT_EQ(read_secret(keychain_, c.id).error().display(), "invalid secret id");
    EXPECT_EQ(write_secret(keychain_, c.id, "v")->display(), "invalid secret id");
    EXPECT_EQ(delete_secret(keychain_, c.id)->display(), "invalid secret id");
  }
  EXPECT_EQ(legacy_secret_account("Quorvel/soniox"), "Orvana/soniox");
}

TEST_F(SecretsTest, ProviderKeyVariableNames) {
  EXPECT_EQ(provider_key_variable("my-provider.v2"), "ORVANA_MY_PROVIDER_V2_API_KEY");
  EXPECT_EQ(provider_key_variable("soniox"), "ORVANA_SONIOX_API_KEY");
  EXPECT_EQ(provider_key_variable("Groq_2"), "ORVANA_GROQ_2_API_KEY");
}

TEST_F(SecretsTest, ApiKeysComeFromTheEnvironmentBeforeTheKeychain) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::optional<std::string> item;
    std::optional<std::string> key;
  } cases[] = {
      {"own variable first", {{"ORVANA_GROQ_API_KEY", "own"}, {"GROQ_API_KEY", "usual"}}, "stored", "own"},
      {"blank own variable skipped", {{"ORVANA_GROQ_API_KEY", "  \t"}, {"GROQ_API_KEY", " k "}}, std::nullopt, "k"},
      {"invalid UTF-8 skipped", {{"ORVANA_GROQ_API_KEY", "\xff"}}, "stored", "stored"},
      {"keychain last", {}, "stored-SENTINEL", "stored-SENTINEL"},
      {"item kept as stored", {}, " spaced ", " spaced "},
      {"empty item is no key", {}, "", std::nullopt},
      {"nothing", {}, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kc::InMemoryKeychain keychain;
    if (c.item) keychain.write("Quorvel/groq", *c.item);
    EXPECT_EQ(read_api_key(keychain, "groq", "GROQ_API_KEY", env_of(c.env)), c.key);
  }
  EXPECT_TRUE(capture_->messages(Level::Warn).empty()) << "a missing key is no warning";
  kc::InMemoryKeychain keychain;
  keychain.write("Quorvel/custom", "c");
  EXPECT_EQ(read_api_key(keychain, "custom", nullptr, env_of({{"CUSTOM_API_KEY", "ignored"}})), "c");
}

TEST_F(SecretsTest, LegacyItemMovesToTheCurrentNameOnFirstRead) {
  keychain_.write("Orvana/soniox", "legacy-SENTINEL");
  auto first = read_secret(keychain_, "soniox");
  ASSERT_TRUE(first);
  EXPECT_EQ(first.value(), "legacy-SENTINEL");
  EXPECT_EQ(keychain_.items(), (std::map<std::string, std::string>{{"Quorvel/soniox", "legacy-SENTINEL"}}));
  auto second = read_secret(keychain_, "soniox");  // now from the current item
  ASSERT_TRUE(second);
  EXPECT_EQ(second.value(), "legacy-SENTINEL");
}

TEST_F(SecretsTest, LegacyItemStaysWhenTheCopyFailsAndMovesOnALaterRead) {
  keychain_.write("Orvana/groq", "legacy");
  keychain_.fail_writes(kc::kInteractionNotAllowed);
  auto first = read_secret(keychain_, "groq");
  ASSERT_TRUE(first);
  EXPECT_EQ(first.value(), "legacy");
  EXPECT_EQ(keychain_.items(), (std::map<std::string, std::string>{{"Orvana/groq", "legacy"}}));
  keychain_.fail_writes(std::nullopt);
  ASSERT_EQ(read_secret(keychain_, "groq").value(), "legacy");
  EXPECT_EQ(keychain_.items(), (std::map<std::string, std::string>{{"Quorvel/groq", "legacy"}}));
}

TEST_F(SecretsTest, WritingTrimsAndBlankValuesDeleteBothItems) {
  ASSERT_FALSE(write_secret(keychain_, "openai", "  sk-SENTINEL \n"));
  EXPECT_EQ(keychain_.items().at("Quorvel/openai"), "sk-SENTINEL");
  keychain_.write("Orvana/openai", "old");
  ASSERT_FALSE(write_secret(keychain_, "openai", "   "));
  EXPECT_TRUE(keychain_.items().empty());
  EXPECT_FALSE(delete_secret(keychain_, "never-stored"));
  EXPECT_FALSE(read_secret(keychain_, "never-stored").value());
}

TEST_F(SecretsTest, KeychainFailuresCarryTheirStatusNeverTheSecret) {
  keychain_.write("Quorvel/groq", "gsk-SENTINEL");
  keychain_.fail_reads(kc::kInternalComponent);
  EXPECT_EQ(read_secret(keychain_, "groq").error().display(), "credential store error: Keychain read failed: -2070");
  keychain_.fail_writes(kc::kInteractionNotAllowed);
  EXPECT_EQ(write_secret(keychain_, "groq", "x-SENTINEL")->display(),
            "credential store error: Keychain write failed: -25308");
  keychain_.fail_removes(kc::kNotAvailable);
  EXPECT_EQ(delete_secret(keychain_, "groq")->display(), "credential store error: Keychain delete failed: -25291");

  EXPECT_EQ(read_api_key(keychain_, "groq", "GROQ_API_KEY", env_of({})), std::nullopt);
  EXPECT_EQ(capture_->messages(Level::Warn),
            (std::vector<std::string>{
                "Could not read API key 'groq' from the credential store: credential store error: Keychain read failed: -2070"}));
}

TEST_F(SecretsTest, TheAccountTokenIsThereOnlyWhenReadableAndNotEmpty) {
  EXPECT_EQ(read_account_token(keychain_), std::nullopt);
  keychain_.write("Quorvel/account", "");
  EXPECT_EQ(read_account_token(keychain_), std::nullopt);
  keychain_.write("Orvana/account", "legacy-SENTINEL");
  keychain_.remove("Quorvel/account");
  EXPECT_EQ(read_account_token(keychain_), "legacy-SENTINEL");
  keychain_.fail_reads(kc::kInteractionNotAllowed);
  EXPECT_EQ(read_account_token(keychain_), std::nullopt);
}

TEST_F(SecretsTest, NonUtf8ItemIsAStoreErrorAndNoKey) {
  keychain_.write("Quorvel/groq", std::string("\xc3\x28-SENTINEL", 11));
  EXPECT_EQ(read_secret(keychain_, "groq").error().display(),
            "credential store error: stored credential is not valid UTF-8");
  EXPECT_EQ(read_api_key(keychain_, "groq", "GROQ_API_KEY", env_of({})), std::nullopt);
  ASSERT_EQ(capture_->records().size(), 1u);
  EXPECT_EQ(capture_->records()[0].target, "quorvel_lib::orvana::secrets");
  EXPECT_EQ(capture_->records()[0].message,
            "Could not read API key 'groq' from the credential store: credential store error: stored credential is not "
            "valid UTF-8");
}

TEST_F(SecretsTest, SettingsSecretStoreUsesTheSameRules) {
  auto keychain = std::make_shared<kc::InMemoryKeychain>();
  KeychainSecretStore store(keychain);
  keychain->write("Orvana/post_process_api_key.groq", "legacy");
  auto read = store.read_secret("post_process_api_key.groq");
  ASSERT_TRUE(read);
  EXPECT_EQ(read.value(), "legacy");
  EXPECT_EQ(keychain->items(), (std::map<std::string, std::string>{{"Quorvel/post_process_api_key.groq", "legacy"}}));
  EXPECT_FALSE(store.write_secret("post_process_api_key.groq", " new "));
  EXPECT_EQ(keychain->items().at("Quorvel/post_process_api_key.groq"), "new");
  EXPECT_FALSE(store.delete_secret("post_process_api_key.groq"));
  EXPECT_TRUE(keychain->items().empty());
  EXPECT_EQ(store.write_secret("bad id", "v"), "invalid secret id");
  keychain->fail_reads(kc::kNotAvailable);
  EXPECT_EQ(store.read_secret("x").error(), "credential store error: Keychain read failed: -25291");
}

}  // namespace
}  // namespace quorvel::cloud
