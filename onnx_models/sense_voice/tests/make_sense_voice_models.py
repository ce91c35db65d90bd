"""Writes small SenseVoice-shaped ONNX graphs for the SenseVoice tests.

Usage: make_sense_voice_models.py <output file> <kind> [key=value ...] [-- <output file> <kind> ...]
  Each group separated by "--" is one graph; its key=value pairs become its custom metadata.

Every kind outputs "logits" float [1, frames, 100]. Four "query" frames come first, each with a
single score of 100 for class 1, 2, 3 and 4. The features' frames follow, scored by
features x W, where W gives class 99 the mean of the 560 features (so class 99 wins a frame
whose mean feature is above 0 and the blank 0 wins otherwise).

  probe:  inputs x float [1,T,560], x_length int32 [1], language int32 [1], text_norm int32 [1].
          Frames after the query frames: class 20 + language, class 40 + text_norm, class
          60 + x_length (score 100 each), then the scored features from the fourth row on: T + 4
          frames in all.
  tags:   the probe's four inputs; the query frames, then all T scored feature frames.
  nano:   input speech float [1,T,560]; the query frames, then all T scored feature frames.
  broken: the probe, but x declared [1,2,560]: a run with any other row count fails.
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

CLASSES = 100


def constant(name, array):
    return helper.make_node("Constant", [], [name], value=numpy_helper.from_array(array, name + "_value"))


def query_and_scores(nodes):
    query = np.zeros((1, 4, CLASSES), dtype=np.float32)
    for frame in range(4):
        query[0, frame, frame + 1] = 100.0
    weights = np.zeros((560, CLASSES), dtype=np.float32)
    weights[:, 99] = 1.0 / 560.0
    nodes.append(constant("query", query))
    nodes.append(constant("weights", weights))


def one_hot_frame(nodes, source, offset, name):
    nodes.append(constant(name + "_offset", np.array([offset], dtype=np.int32)))
    nodes.append(helper.make_node("Add", [source, name + "_offset"], [name + "_sum"]))
    nodes.append(helper.make_node("Cast", [name + "_sum"], [name + "_index"], to=TensorProto.INT64))
    nodes.append(constant(name + "_depth", np.array([CLASSES], dtype=np.int64)))
    nodes.append(constant(name + "_values", np.array([0.0, 100.0], dtype=np.float32)))
    nodes.append(helper.make_node("OneHot", [name + "_index", name + "_depth", name + "_values"], [name + "_row"]))
    nodes.append(constant(name + "_axes", np.array([0], dtype=np.int64)))
    nodes.append(helper.make_node("Unsqueeze", [name + "_row", name + "_axes"], [name]))


def probe_graph(feature_shape):
    inputs = [
        helper.make_tensor_value_info("x", TensorProto.FLOAT, feature_shape),
        helper.make_tensor_value_info("x_length", TensorProto.INT32, [1]),
        helper.make_tensor_value_info("language", TensorProto.INT32, [1]),
        helper.make_tensor_value_info("text_norm", TensorProto.INT32, [1]),
    ]
    nodes = []
    query_and_scores(nodes)
    one_hot_frame(nodes, "language", 20, "language_frame")
    one_hot_frame(nodes, "text_norm", 40, "text_norm_frame")
    one_hot_frame(nodes, "x_length", 60, "length_frame")
    nodes.append(helper.make_node("MatMul", ["x", "weights"], ["scores"]))
    nodes.append(constant("starts", np.array([3], dtype=np.int64)))
    nodes.append(constant("ends", np.array([np.iinfo(np.int64).max], dtype=np.int64)))
    nodes.append(constant("slice_axes", np.array([1], dtype=np.int64)))
    nodes.append(helper.make_node("Slice", ["scores", "starts", "ends", "slice_axes"], ["later_scores"]))
    nodes.append(helper.make_node(
        "Concat", ["query", "language_frame", "text_norm_frame", "length_frame", "later_scores"], ["logits"], axis=1))
    return inputs, nodes


def tags_graph():
    inputs, _ = probe_graph([1, "T", 560])
    nodes = []
    query_and_scores(nodes)
    nodes.append(helper.make_node("MatMul", ["x", "weights"], ["scores"]))
    nodes.append(helper.make_node("Concat", ["query", "scores"], ["logits"], axis=1))
    return inputs, nodes


def nano_graph():
    inputs = [helper.make_tensor_value_info("speech", TensorProto.FLOAT, [1, "T", 560])]
    nodes = []
    query_and_scores(nodes)
    nodes.append(helper.make_node("MatMul", ["speech", "weights"], ["scores"]))
    nodes.append(helper.make_node("Concat", ["query", "scores"], ["logits"], axis=1))
    return inputs, nodes


def write(path, kind, metadata):
    if kind == "probe":
        inputs, nodes = probe_graph([1, "T", 560])
    elif kind == "broken":
        inputs, nodes = probe_graph([1, 2, 560])
    elif kind == "tags":
        inputs, nodes = tags_graph()
    elif kind == "nano":
        inputs, nodes = nano_graph()
    else:
        raise SystemExit("unknown kind " + kind)
    outputs = [helper.make_tensor_value_info("logits", TensorProto.FLOAT, [1, "F", CLASSES])]
    graph = helper.make_graph(nodes, kind, inputs, outputs)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 8
    for pair in metadata:
        key, value = pair.split("=", 1)
        entry = model.metadata_props.add()
        entry.key = key
        entry.value = value
    onnx.checker.check_model(model, full_check=True)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    onnx.save(model, path)


def main():
    group = []
    for argument in sys.argv[1:] + ["--"]:
        if argument != "--":
            group.append(argument)
        elif group:
            write(group[0], group[1], group[2:])
            group = []


if __name__ == "__main__":
    main()
