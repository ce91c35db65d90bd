"""Writes small GigaAM-shaped ONNX graphs for the GigaAM tests.

Usage: make_gigaam_models.py <output file> <kind> <classes> <frame classes> [-- <output file> ...]
  Each group separated by "--" is one graph.
  <frame classes> is a comma-separated list: frame i of the scores is 0 for its class and -10
  for every other class of the <classes> there are.

  probe:  inputs features float [1,64,T] and feature_lengths int64 [1]; outputs log_probs (the
          fixed scores, [1, frames, classes]), features_echo (the features unchanged) and
          lengths_echo (feature_lengths unchanged).
  broken: the same, but features declared [1,80,T]: a run with 64 mels fails.
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper


def write(path, kind, classes, frame_classes):
    classes = int(classes)
    frame_classes = [int(c) for c in frame_classes.split(",")]
    mels = 64 if kind == "probe" else 80
    scores = np.full((1, len(frame_classes), classes), -10.0, dtype=np.float32)
    for frame, best in enumerate(frame_classes):
        scores[0, frame, best] = 0.0
    inputs = [
        helper.make_tensor_value_info("features", TensorProto.FLOAT, [1, mels, "T"]),
        helper.make_tensor_value_info("feature_lengths", TensorProto.INT64, [1]),
    ]
    outputs = [
        helper.make_tensor_value_info("log_probs", TensorProto.FLOAT, [1, len(frame_classes), classes]),
        helper.make_tensor_value_info("features_echo", TensorProto.FLOAT, [1, mels, "T"]),
        helper.make_tensor_value_info("lengths_echo", TensorProto.INT64, [1]),
    ]
    nodes = [
        helper.make_node("Constant", [], ["log_probs"], value=numpy_helper.from_array(scores, "scores")),
        helper.make_node("Identity", ["features"], ["features_echo"]),
        helper.make_node("Identity", ["feature_lengths"], ["lengths_echo"]),
    ]
    graph = helper.make_graph(nodes, kind, inputs, outputs)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 8
    onnx.checker.check_model(model, full_check=True)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    onnx.save(model, path)


def main():
    group = []
    for argument in sys.argv[1:] + ["--"]:
        if argument != "--":
            group.append(argument)
        elif group:
            write(*group)
            group = []


if __name__ == "__main__":
    main()
