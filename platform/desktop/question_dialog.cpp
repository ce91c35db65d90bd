#include "desktop/question_dialog.h"

#include <memory>
#include <utility>

namespace quorvel::desktop {
namespace {

GtkMessageType message_type(QuestionKind kind) {
  switch (kind) {
    case QuestionKind::Warning:
      return GTK_MESSAGE_WARNING;
    case QuestionKind::Error:
      return GTK_MESSAGE_ERROR;
    case QuestionKind::Info:
      break;
  }
  return GTK_MESSAGE_INFO;
}

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* answered = static_cast<AnswerHandler*>(data);
  // Taken first: destroying the dialog frees the handler.
  AnswerHandler handler = std::exchange(*answered, nullptr);
  gtk_widget_destroy(GTK_WIDGET(dialog));
  if (handler) handler(response == GTK_RESPONSE_YES);
}

void free_handler(gpointer data, GClosure*) { delete static_cast<AnswerHandler*>(data); }

}  // namespace

void show_question_dialog(GtkWindow* parent, const Question& question, AnswerHandler answered) {
  GtkWidget* dialog = gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             message_type(question.kind), GTK_BUTTONS_NONE, "%s",
                                             question.message.c_str());
  if (!question.title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), question.title.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), question.no_label.c_str(), GTK_RESPONSE_NO);
  gtk_dialog_add_button(GTK_DIALOG(dialog), question.yes_label.c_str(), GTK_RESPONSE_YES);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_YES);
  g_signal_connect_data(dialog, "response", G_CALLBACK(on_response), new AnswerHandler(std::move(answered)),
                        free_handler, GConnectFlags{});
  gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace quorvel::desktop
