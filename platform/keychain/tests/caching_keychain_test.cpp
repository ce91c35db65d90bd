// The keychain's answers kept in memory: each item read once until it changes through the
// cache, failed reads remembered until the keyring changes or a write succeeds, and no failure
// kept from a call that the keyring changed under.

#include "platform/keychain/caching_keychain.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/keychain/in_memory_keychain.h"

namespace quorvel::platform::keychain {
namespace {

class CachingKeychainTest : public ::testing::Test {
 protected:
  std::shared_ptr<InMemoryKeychain> inner_ = std::make_shared<InMemoryKeychain>();
  CachingKeychain cache_{inner_};
};

TEST_F(CachingKeychainTest, EachItemIsReadOnceUntilItChanges) {
  ASSERT_EQ(inner_->write("Quorvel/groq", "gsk-1"), kSuccess);
  for (int n = 0; n < 3; ++n) {
    EXPECT_EQ(cache_.read("Quorvel/groq").data, "gsk-1");
    EXPECT_EQ(cache_.read("Quorvel/soniox").status, kItemNotFound);
  }
  EXPECT_EQ(inner_->reads(), 2u);

  EXPECT_EQ(cache_.write("Quorvel/groq", "gsk-2"), kSuccess);
  EXPECT_EQ(cache_.read("Quorvel/groq").data, "gsk-2");
  EXPECT_EQ(cache_.remove("Quorvel/groq"), kSuccess);
  EXPECT_EQ(cache_.read("Quorvel/groq").status, kItemNotFound);
  EXPECT_EQ(cache_.remove("Quorvel/soniox"), kItemNotFound);
  EXPECT_EQ(cache_.read("Quorvel/soniox").status, kItemNotFound);
  EXPECT_EQ(inner_->reads(), 2u);
  EXPECT_TRUE(inner_->items().empty());

  // Answers hold across a change of the keyring's state: only failures are tried again.
  ASSERT_EQ(inner_->write("Quorvel/openai", "sk-1"), kSuccess);
  EXPECT_EQ(cache_.read("Quorvel/openai").data, "sk-1");
  cache_.keyring_changed();
  EXPECT_TRUE(cache_.remembers("Quorvel/groq"));
  EXPECT_EQ(cache_.read("Quorvel/groq").status, kItemNotFound);
  EXPECT_EQ(cache_.read("Quorvel/openai").data, "sk-1");
  EXPECT_EQ(inner_->reads(), 3u);
}

TEST_F(CachingKeychainTest, AFailedReadIsRememberedUntilTheKeyringChangesOrAWriteSucceeds) {
  for (const int failure : {kInteractionNotAllowed, kNotAvailable, kInternalComponent}) {
    SCOPED_TRACE(failure);
    const std::string account = "Quorvel/item" + std::to_string(failure);
    ASSERT_EQ(inner_->write(account, "secret"), kSuccess);
    inner_->fail_reads(failure);
    const std::size_t before = inner_->reads();
    EXPECT_EQ(cache_.read(account).status, failure);
    inner_->fail_reads(std::nullopt);  // unlocked, but nothing said so yet
    EXPECT_EQ(cache_.read(account).status, failure);
    EXPECT_EQ(inner_->reads(), before + 1);

    cache_.keyring_changed();
    EXPECT_EQ(cache_.read(account).data, "secret");
    EXPECT_EQ(cache_.read(account).data, "secret");
    EXPECT_EQ(inner_->reads(), before + 2);
  }

  // A write that succeeds shows the keyring answers again: failed reads are tried again.
  ASSERT_EQ(inner_->write("Quorvel/groq", "gsk-1"), kSuccess);
  EXPECT_EQ(cache_.read("Quorvel/groq").data, "gsk-1");
  inner_->fail_reads(kInteractionNotAllowed);
  EXPECT_EQ(cache_.read("Quorvel/soniox").status, kInteractionNotAllowed);
  inner_->fail_reads(std::nullopt);
  EXPECT_EQ(cache_.write("Quorvel/openai", "sk-1"), kSuccess);
  EXPECT_EQ(cache_.read("Quorvel/soniox").status, kItemNotFound);
  EXPECT_TRUE(cache_.remembers("Quorvel/groq"));  // a found answer is kept across it
}

TEST_F(CachingKeychainTest, AFailedWriteOrRemoveLeavesTheItemToBeReadAgain) {
  ASSERT_EQ(inner_->write("Quorvel/groq", "gsk-1"), kSuccess);
  EXPECT_EQ(cache_.read("Quorvel/groq").data, "gsk-1");
  inner_->fail_writes(kInteractionNotAllowed);
  EXPECT_EQ(cache_.write("Quorvel/groq", "gsk-2"), kInteractionNotAllowed);
  EXPECT_FALSE(cache_.remembers("Quorvel/groq"));
  EXPECT_EQ(cache_.read("Quorvel/groq").data, "gsk-1");

  inner_->fail_removes(kInternalComponent);
  EXPECT_EQ(cache_.remove("Quorvel/groq"), kInternalComponent);
  EXPECT_EQ(cache_.read("Quorvel/groq").data, "gsk-1");
  EXPECT_EQ(inner_->reads(), 3u);
}

TEST_F(CachingKeychainTest, AFailureThatTheKeyringChangedUnderIsNotKept) {
  ASSERT_EQ(inner_->write("Quorvel/groq", "gsk-1"), kSuccess);
  inner_->fail_reads(kInteractionNotAllowed);
  bool changed = false;
  inner_->observe_calls([&](std::string_view) {
    if (changed) return;
    changed = true;
    cache_.keyring_changed();  // unlocked while the read is out
  });
  EXPECT_EQ(cache_.read("Quorvel/groq").status, kInteractionNotAllowed);
  EXPECT_FALSE(cache_.remembers("Quorvel/groq"));
  inner_->fail_reads(std::nullopt);
  EXPECT_EQ(cache_.read("Quorvel/groq").data, "gsk-1");
  EXPECT_TRUE(cache_.remembers("Quorvel/groq"));
  EXPECT_EQ(inner_->reads(), 2u);
}

}  // namespace
}  // namespace quorvel::platform::keychain
