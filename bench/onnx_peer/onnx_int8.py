"""onnxruntime's dynamic quantisation of an ONNX graph, written by hand since no quantisation tool is
packaged here: each product by a weight matrix (a MatMul by a 2-D F32 initializer: the linear layers)
becomes DynamicQuantizeLinear of its input (uint8, one scale and zero point per run), MatMulInteger by
the weight as int8 (symmetric, one scale per matrix) and the product of the two scales; onnxruntime
fuses these into its quantised product. Convolutions stay F32. A graph above protobuf's 2 GB keeps
its weights in one file beside it ("<name>.onnx.data").
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, external_data_helper, helper, numpy_helper

INT8_MAX = 127
INLINE_LIMIT = 1 << 30  # bytes of weights a graph keeps inline, well below protobuf's 2 GB


def quantise_products(graph_model, base_dir=""):
    """Rewrites every MatMul by a 2-D F32 initializer as onnxruntime's dynamically quantised product,
    reading a weight kept beside the graph (in `base_dir`) only when it is quantised. Returns the
    number of products rewritten."""
    graph = graph_model.graph
    inits = {t.name: t for t in graph.initializer}
    nodes = []
    count = 0
    for node in graph.node:
        w = inits.get(node.input[1]) if node.op_type == "MatMul" and len(node.input) == 2 else None
        if w is None or len(w.dims) != 2 or w.data_type != TensorProto.FLOAT:
            nodes.append(node)
            continue
        weight = numpy_helper.to_array(w, base_dir)
        scale = max(float(np.abs(weight).max()), 1e-12) / INT8_MAX
        quantised = np.clip(np.rint(weight / scale), -INT8_MAX, INT8_MAX).astype(np.int8)
        p = "q%d_" % count
        graph.initializer.extend([
            numpy_helper.from_array(quantised, p + "w"),
            numpy_helper.from_array(np.array(scale, dtype=np.float32), p + "w_scale"),
            numpy_helper.from_array(np.array(0, dtype=np.int8), p + "w_zero"),
        ])
        nodes += [
            helper.make_node("DynamicQuantizeLinear", [node.input[0]], [p + "x", p + "x_scale", p + "x_zero"]),
            helper.make_node("MatMulInteger", [p + "x", p + "w", p + "x_zero", p + "w_zero"], [p + "acc"]),
            helper.make_node("Cast", [p + "acc"], [p + "acc_f"], to=TensorProto.FLOAT),
            helper.make_node("Mul", [p + "x_scale", p + "w_scale"], [p + "scale"]),
            helper.make_node("Mul", [p + "acc_f", p + "scale"], [node.output[0]]),
        ]
        count += 1
    del graph.node[:]
    graph.node.extend(nodes)
    used = {i for n in graph.node for i in n.input}
    kept = [t for t in graph.initializer if t.name in used]
    del graph.initializer[:]
    graph.initializer.extend(kept)
    return count


def write_int8(onnx_path, int8_path, final_path):
    graph_model = onnx.load(onnx_path, load_external_data=False)
    base_dir = os.path.dirname(onnx_path)
    if quantise_products(graph_model, base_dir) == 0:
        sys.exit("%s: no product by a weight matrix to quantise" % onnx_path)
    # Every tensor still outside, the Constant nodes' values as well as the initializers.
    external_data_helper.load_external_data_for_model(graph_model, base_dir)
    if sum(t.ByteSize() for t in graph_model.graph.initializer) < INLINE_LIMIT:
        onnx.checker.check_model(graph_model)
        onnx.save(graph_model, int8_path)
        return
    data = os.path.join(os.path.dirname(int8_path), os.path.basename(final_path) + ".data")
    if os.path.exists(data):
        os.remove(data)  # onnx appends to a file that is there
    onnx.save_model(graph_model, int8_path, save_as_external_data=True, all_tensors_to_one_file=True,
                    location=os.path.basename(final_path) + ".data", size_threshold=1024)
    onnx.checker.check_model(int8_path)


def write_int8_once(onnx_path, int8_path):
    """write_int8 through a temporary beside int8_path, unless int8_path exists."""
    if not os.path.exists(int8_path):
        write_int8(onnx_path, int8_path + ".part", int8_path)
        os.replace(int8_path + ".part", int8_path)
