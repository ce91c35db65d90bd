"""Pieces the tests' ONNX graph writers share (Debian's python3-onnx)."""
import numpy as np
import onnx
from onnx import helper, numpy_helper


def save(graph, path):
    """Saves `graph` as a checked opset-17 model."""
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)])
    model.ir_version = 8
    onnx.checker.check_model(model)
    onnx.save(model, path)


def const(name, array):
    """A Constant node whose output `name` holds `array`."""
    return helper.make_node("Constant", [], [name], value=numpy_helper.from_array(np.asarray(array), name))
