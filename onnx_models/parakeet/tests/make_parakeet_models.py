"""Writes the three graphs of a small Parakeet model folder.

  nemo128.onnx: waveforms [B,N] -> features [B,F,N/F] (frames of F samples, transposed),
                waveforms_lens -> features_lens = waveforms_lens / F.
  encoder-model[.int8].onnx: audio_signal -> outputs (unchanged), length -> encoded_lengths.
  decoder_joint-model[.int8].onnx: a scripted joint. The row of the score table it returns is
                the first value of encoder_outputs plus a counter held in input_states_1, which
                grows by one on every run (the loop adopts it only after a symbol).

The description file is JSON:
  frame: F; width: scores per row; table: rows, each an id (1 at that id, 0 elsewhere, 5 in
  every column past `width_ones`) or a list of scores; width_ones: columns counted as tokens;
  variants: a list of "no_state_1", "no_output_state_2", "no_features_lens", "long_lengths",
  "plain_files".

Usage: make_parakeet_models.py <output folder> <spec file> [<output folder> <spec file> ...]
"""
import json
import os
import sys

import numpy as np
from onnx import TensorProto, helper

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testing"))
from onnx_graphs import const, save  # noqa: E402


def preprocessor(spec, variants):
    frame = spec["frame"]
    nodes = [
        const("shape", np.array([0, -1, frame], dtype=np.int64)),
        helper.make_node("Reshape", ["waveforms", "shape"], ["framed"]),
        helper.make_node("Transpose", ["framed"], ["features"], perm=[0, 2, 1]),
        const("frame", np.array(frame, dtype=np.int64)),
        helper.make_node("Div", ["waveforms_lens", "frame"], ["lens_out"]),
    ]
    outputs = [helper.make_tensor_value_info("features", TensorProto.FLOAT, ["B", frame, "T"])]
    lens_name = "features_lens_other" if "no_features_lens" in variants else "features_lens"
    nodes.append(helper.make_node("Identity", ["lens_out"], [lens_name]))
    outputs.append(helper.make_tensor_value_info(lens_name, TensorProto.INT64, ["B"]))
    inputs = [
        helper.make_tensor_value_info("waveforms", TensorProto.FLOAT, ["B", "N"]),
        helper.make_tensor_value_info("waveforms_lens", TensorProto.INT64, ["B"]),
    ]
    return helper.make_graph(nodes, "preprocessor", inputs, outputs)


def encoder(spec, variants):
    frame = spec["frame"]
    nodes = [helper.make_node("Identity", ["audio_signal"], ["outputs"])]
    if "long_lengths" in variants:
        nodes += [const("one", np.array(1, dtype=np.int64)),
                  helper.make_node("Add", ["length", "one"], ["encoded_lengths"])]
    else:
        nodes.append(helper.make_node("Identity", ["length"], ["encoded_lengths"]))
    inputs = [
        helper.make_tensor_value_info("audio_signal", TensorProto.FLOAT, ["B", frame, "T"]),
        helper.make_tensor_value_info("length", TensorProto.INT64, ["B"]),
    ]
    outputs = [
        helper.make_tensor_value_info("outputs", TensorProto.FLOAT, ["B", frame, "T"]),
        helper.make_tensor_value_info("encoded_lengths", TensorProto.INT64, ["B"]),
    ]
    return helper.make_graph(nodes, "encoder", inputs, outputs)


def score_table(spec):
    width = spec["width"]
    ones = spec.get("width_ones", width)
    rows = []
    for row in spec["table"]:
        if isinstance(row, list):
            rows.append(row)
        else:
            scores = [0.0] * width
            for column in range(ones, width):
                scores[column] = 5.0
            scores[row] = 1.0
            rows.append(scores)
    return np.array(rows, dtype=np.float32)


def joint(spec, variants):
    frame = spec["frame"]
    table = score_table(spec)
    state_1 = "input_states_x" if "no_state_1" in variants else "input_states_1"
    nodes = [
        const("table", table),
        const("flat", np.array([-1], dtype=np.int64)),
        const("first", np.array(0, dtype=np.int64)),
        const("one", np.array(1.0, dtype=np.float32)),
        const("score_shape", np.array([1, 1, 1, table.shape[1]], dtype=np.int64)),
        helper.make_node("Reshape", ["encoder_outputs", "flat"], ["frame_flat"]),
        helper.make_node("Gather", ["frame_flat", "first"], ["base"]),
        helper.make_node("Reshape", [state_1, "flat"], ["state_flat"]),
        helper.make_node("Gather", ["state_flat", "first"], ["counter"]),
        helper.make_node("Add", ["base", "counter"], ["row_float"]),
        helper.make_node("Cast", ["row_float"], ["row"], to=TensorProto.INT64),
        helper.make_node("Gather", ["table", "row"], ["row_scores"]),
        helper.make_node("Reshape", ["row_scores", "score_shape"], ["outputs"]),
        helper.make_node("Add", [state_1, "one"], ["output_states_1"]),
    ]
    state_2_out = "output_states_x" if "no_output_state_2" in variants else "output_states_2"
    nodes.append(helper.make_node("Identity", ["input_states_2"], [state_2_out]))
    inputs = [
        helper.make_tensor_value_info("encoder_outputs", TensorProto.FLOAT, [1, frame, 1]),
        helper.make_tensor_value_info("targets", TensorProto.INT32, [1, 1]),
        helper.make_tensor_value_info("target_length", TensorProto.INT32, [1]),
        helper.make_tensor_value_info(state_1, TensorProto.FLOAT, [2, "B", 3]),
        helper.make_tensor_value_info("input_states_2", TensorProto.FLOAT, [1, "B", 2]),
    ]
    outputs = [
        helper.make_tensor_value_info("outputs", TensorProto.FLOAT, [1, 1, 1, table.shape[1]]),
        helper.make_tensor_value_info("output_states_1", TensorProto.FLOAT, [2, "B", 3]),
        helper.make_tensor_value_info(state_2_out, TensorProto.FLOAT, [1, "B", 2]),
    ]
    return helper.make_graph(nodes, "decoder_joint", inputs, outputs)


def write(folder, spec_path):
    with open(spec_path, encoding="utf-8") as spec_file:
        spec = json.load(spec_file)
    variants = spec.get("variants", [])
    suffix = ".onnx" if "plain_files" in variants else ".int8.onnx"
    save(preprocessor(spec, variants), os.path.join(folder, "nemo128.onnx"))
    save(encoder(spec, variants), os.path.join(folder, "encoder-model" + suffix))
    save(joint(spec, variants), os.path.join(folder, "decoder_joint-model" + suffix))


def main():
    for index in range(1, len(sys.argv), 2):
        write(sys.argv[index], sys.argv[index + 1])


if __name__ == "__main__":
    main()
