#pragma once

// A yes/no question put to the user in a modal dialog over one of the application's windows.

#include <functional>
#include <string>

namespace quorvel::desktop {

enum class QuestionKind { Info, Warning, Error };

struct Question {
  std::string title;
  std::string message;
  QuestionKind kind = QuestionKind::Info;
  std::string yes_label = "Yes";
  std::string no_label = "No";
};

// True for the yes button; the no button and closing the dialog answer false. Runs once, on the
// main thread.
using AnswerHandler = std::function<void(bool yes)>;

}  // namespace quorvel::desktop
