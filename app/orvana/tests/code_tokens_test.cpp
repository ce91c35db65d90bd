// The code-like tokens of a transcript and the ones a cleaned answer lost.

#include "orvana/text/llm/code_tokens.h"

#include <gtest/gtest.h>

namespace quorvel::orvana::text::llm {
namespace {

TEST(CodeTokens, FirstMatchingAlternativeWinsAtEachPosition) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"rename config_loader.py in v2.3.1 please", {"config_loader", "v2.3"}},
      {"open /usr/local/bin and fix useEffect in app.ts", {"/usr/local/bin", "useEffect", "app.ts"}},
      {"bump to 1.2.3 now", {"1.2.3"}},
      // A relative path matches from its first separator.
      {"check src/app/main.rs for version 2.0.1", {"/app/main.rs", "2.0.1"}},
      {"see C:\\Users\\me\\notes.txt", {"C:\\Users\\me\\notes.txt"}},
      {"full-width 版本１.２ counts", {"１.２"}},
      {"修改app.ts文件", {"app.ts"}},
      {"getUserName and get_user_name twice: getUserName", {"getUserName", "get_user_name"}},
      {"plain words only, nothing else.", {}},
      {"", {}},
  };
  for (const auto& [text, tokens] : cases) EXPECT_EQ(find_code_tokens(text), tokens) << text;
}

TEST(CodeTokens, MissingTokensAreThoseTheAnswerDoesNotContain) {
  EXPECT_EQ(missing_code_tokens("rename config_loader.py in v2.3.1 please", "rename config loader in v2.3.1 please"),
            (std::vector<std::string>{"config_loader"}));
  EXPECT_EQ(missing_code_tokens("check src/app/main.rs for version 2.0.1", "Check src/app/main.rs for version 2.0."),
            (std::vector<std::string>{"2.0.1"}));
  EXPECT_TRUE(missing_code_tokens("open app.ts", "Open app.ts.").empty());
}

}  // namespace
}  // namespace quorvel::orvana::text::llm
