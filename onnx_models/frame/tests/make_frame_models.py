"""Writes the small ONNX graphs of the frame tests.

  identity.onnx: x float [1,N] -> y = x, and lengths int64 [1] -> lengths_out = lengths;
                 its custom metadata holds the keys and values given as key=value arguments.

Usage: make_frame_models.py <output folder> [key=value ...]
"""
import os
import sys

import onnx
from onnx import TensorProto, helper


def main():
    folder = sys.argv[1]
    inputs = [
        helper.make_tensor_value_info("x", TensorProto.FLOAT, [1, "N"]),
        helper.make_tensor_value_info("lengths", TensorProto.INT64, [1]),
    ]
    outputs = [
        helper.make_tensor_value_info("y", TensorProto.FLOAT, [1, "N"]),
        helper.make_tensor_value_info("lengths_out", TensorProto.INT64, [1]),
    ]
    nodes = [
        helper.make_node("Identity", ["x"], ["y"]),
        helper.make_node("Identity", ["lengths"], ["lengths_out"]),
    ]
    graph = helper.make_graph(nodes, "identity", inputs, outputs)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 16)])
    model.ir_version = 8
    for pair in sys.argv[2:]:
        key, value = pair.split("=", 1)
        entry = model.metadata_props.add()
        entry.key = key
        entry.value = value
    onnx.checker.check_model(model)
    onnx.save(model, os.path.join(folder, "identity.onnx"))


if __name__ == "__main__":
    main()
