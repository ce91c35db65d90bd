#pragma once

namespace zelcor {

// Initialises ggml's timer once per process; every entry point that may reach ggml calls it.
void init_ggml_timer_once();

}  // namespace zelcor
