"""Writes tiny ONNX models with the voice-activity models' inputs and outputs, whose
probability is simple arithmetic on the inputs, so tests can steer it exactly.

  probe_v4.onnx: input [1,N], sr, h/c [2,1,64] -> output = input[0,0] + h[0,0,0], hn = h + 1, cn = c + 1
  probe_v5.onnx: input [1,N], state [2,1,128], sr -> output = input[0,0] + state[0,0,0], stateN = state + 0.5
  probe_v4_bad_state.onnx: as probe_v4 but hn and cn hold a single element

Usage: make_probe_models.py <output folder>
"""
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper


def const(name, values, dtype=np.int64):
    return numpy_helper.from_array(np.array(values, dtype=dtype), name)


def first_element(source, rank, out):
    """Nodes that take element [0,...,0] of `source` as a [1,1] tensor."""
    return [
        helper.make_node("Slice", [source, f"{out}_starts", f"{out}_ends"], [f"{out}_slice"]),
        helper.make_node("Reshape", [f"{out}_slice", "shape_1x1"], [out]),
    ], [const(f"{out}_starts", [0] * rank), const(f"{out}_ends", [1] * rank)]


def model(inputs, outputs, nodes, initializers, path):
    graph = helper.make_graph(nodes, "probe", inputs, outputs, initializers)
    m = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 16)])
    m.ir_version = 8
    onnx.checker.check_model(m)
    onnx.save(m, path)


def probe_v4(path, state_out_shape):
    x_nodes, x_init = first_element("input", 2, "x0")
    h_nodes, h_init = first_element("h", 3, "h0")
    nodes = x_nodes + h_nodes + [
        helper.make_node("Add", ["x0", "h0"], ["output"]),
        helper.make_node("Add", ["h", "one"], ["h_next"]),
        helper.make_node("Add", ["c", "one"], ["c_next"]),
    ]
    if state_out_shape == [2, 1, 64]:
        nodes += [helper.make_node("Identity", ["h_next"], ["hn"]), helper.make_node("Identity", ["c_next"], ["cn"])]
    else:
        hs, hi = first_element("h_next", 3, "hn")
        cs, ci = first_element("c_next", 3, "cn")
        nodes += hs + cs
        x_init += hi + ci
    init = x_init + h_init + [const("shape_1x1", [1, 1]), const("one", 1.0, np.float32)]
    model(
        [helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, None]),
         helper.make_tensor_value_info("sr", TensorProto.INT64, []),
         helper.make_tensor_value_info("h", TensorProto.FLOAT, [2, 1, 64]),
         helper.make_tensor_value_info("c", TensorProto.FLOAT, [2, 1, 64])],
        [helper.make_tensor_value_info("output", TensorProto.FLOAT, [1, 1]),
         helper.make_tensor_value_info("hn", TensorProto.FLOAT, state_out_shape),
         helper.make_tensor_value_info("cn", TensorProto.FLOAT, state_out_shape)],
        nodes, init, path)


def probe_v5(path):
    x_nodes, x_init = first_element("input", 2, "x0")
    s_nodes, s_init = first_element("state", 3, "s0")
    nodes = x_nodes + s_nodes + [
        helper.make_node("Add", ["x0", "s0"], ["output"]),
        helper.make_node("Add", ["state", "half"], ["stateN"]),
    ]
    init = x_init + s_init + [const("shape_1x1", [1, 1]), const("half", 0.5, np.float32)]
    model(
        [helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, None]),
         helper.make_tensor_value_info("state", TensorProto.FLOAT, [2, 1, 128]),
         helper.make_tensor_value_info("sr", TensorProto.INT64, [])],
        [helper.make_tensor_value_info("output", TensorProto.FLOAT, [1, 1]),
         helper.make_tensor_value_info("stateN", TensorProto.FLOAT, [2, 1, 128])],
        nodes, init, path)


if __name__ == "__main__":
    out = sys.argv[1]
    probe_v4(f"{out}/probe_v4.onnx", [2, 1, 64])
    probe_v4(f"{out}/probe_v4_bad_state.onnx", [1, 1])
    probe_v5(f"{out}/probe_v5.onnx")
