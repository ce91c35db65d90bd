#pragma once

// The GTK message dialog that puts a Question to the user: modal over its parent, the no button
// first and the yes button the default. Main thread only; returns once the dialog shows, and the
// answer comes from the main loop. A dialog that goes with its parent before an answer drops
// the handler unanswered.

#include <gtk/gtk.h>

#include "desktop/question.h"

namespace quorvel::desktop {

void show_question_dialog(GtkWindow* parent, const Question& question, AnswerHandler answered);

}  // namespace quorvel::desktop
