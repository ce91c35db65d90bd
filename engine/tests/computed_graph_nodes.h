#pragma once

#include <vector>

// The node counts of the graphs the engine computes through ggml's scheduler, in the order they are
// computed. The test program that links computed_graph_nodes.cpp takes ggml_backend_sched_graph_compute
// from it: it records the graph's node count and computes it as ggml does.
namespace zelcor::test {

// Starts recording, dropping what an earlier recording held.
void begin_recording_graph_nodes();
// Stops recording; the node counts of the graphs computed since the start.
std::vector<int> end_recording_graph_nodes();

}  // namespace zelcor::test
