"""Writes the three graphs of a small Canary model folder.

  nemo128.onnx: waveforms [1,N] -> features [1,1,N], waveforms_lens -> features_lens.
  encoder-model[.int8].onnx: audio_signal -> encoder_embeddings [1,N,1] (transposed),
                length -> encoder_mask.
  decoder-model[.int8].onnx: a scripted decoder. For input_ids [1,k] after a cache of p positions
                it returns logits [1,k,V] whose position i is row (o + p + i) of a score table,
                o being the first encoder embedding (the first sample); decoder_hidden_states is
                the cache with k positions appended, so p counts the tokens fed so far.

The description file is JSON:
  vocab_size: V; rows: token ids of the first table rows (1 at that id, 0 elsewhere); fill: ids
  cycled over the remaining rows; variants: a list of "no_features_lens", "no_encoder_mask",
  "no_mems", "mems_3d", "mems_dynamic", "no_hidden_states", "flat_logits", "plain_files".

Usage: make_canary_models.py <output folder> <spec file> [<output folder> <spec file> ...]
"""
import json
import os
import sys

import numpy as np
from onnx import TensorProto, helper

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testing"))
from onnx_graphs import const, save  # noqa: E402

LAYERS = 2
HIDDEN = 3
TABLE_ROWS = 1100


def preprocessor(variants):
    lens_name = "features_lens_other" if "no_features_lens" in variants else "features_lens"
    nodes = [
        const("axis", np.array([1], dtype=np.int64)),
        helper.make_node("Unsqueeze", ["waveforms", "axis"], ["features"]),
        helper.make_node("Identity", ["waveforms_lens"], [lens_name]),
    ]
    inputs = [
        helper.make_tensor_value_info("waveforms", TensorProto.FLOAT, [1, "N"]),
        helper.make_tensor_value_info("waveforms_lens", TensorProto.INT64, [1]),
    ]
    outputs = [
        helper.make_tensor_value_info("features", TensorProto.FLOAT, [1, 1, "N"]),
        helper.make_tensor_value_info(lens_name, TensorProto.INT64, [1]),
    ]
    return helper.make_graph(nodes, "preprocessor", inputs, outputs)


def encoder(variants):
    mask_name = "encoder_mask_other" if "no_encoder_mask" in variants else "encoder_mask"
    nodes = [
        helper.make_node("Transpose", ["audio_signal"], ["encoder_embeddings"], perm=[0, 2, 1]),
        helper.make_node("Identity", ["length"], [mask_name]),
    ]
    inputs = [
        helper.make_tensor_value_info("audio_signal", TensorProto.FLOAT, [1, 1, "N"]),
        helper.make_tensor_value_info("length", TensorProto.INT64, [1]),
    ]
    outputs = [
        helper.make_tensor_value_info("encoder_embeddings", TensorProto.FLOAT, [1, "N", 1]),
        helper.make_tensor_value_info(mask_name, TensorProto.INT64, [1]),
    ]
    return helper.make_graph(nodes, "encoder", inputs, outputs)


def score_table(spec):
    size = spec["vocab_size"]
    rows = list(spec.get("rows", []))
    fill = spec.get("fill", [0])
    while len(rows) < TABLE_ROWS:
        rows.append(fill[(len(rows) - len(spec.get("rows", []))) % len(fill)])
    table = np.zeros((TABLE_ROWS, size), dtype=np.float32)
    for index, token in enumerate(rows):
        table[index, token] = 1.0
    return table


def decoder(spec, variants):
    table = score_table(spec)
    uses_mems = not ({"no_mems", "mems_3d"} & set(variants))
    nodes = [
        const("table", table),
        const("flat", np.array([-1], dtype=np.int64)),
        const("first", np.array(0, dtype=np.int64)),
        const("one", np.array(1, dtype=np.int64)),
        const("expand_shape", np.array([LAYERS, 1, 1, HIDDEN], dtype=np.int64)),
        const("ids_shape", np.array([1, 1, -1, 1], dtype=np.int64)),
        helper.make_node("Reshape", ["encoder_embeddings", "flat"], ["embedding_flat"]),
        helper.make_node("Gather", ["embedding_flat", "first"], ["offset_float"]),
        helper.make_node("Cast", ["offset_float"], ["offset"], to=TensorProto.INT64),
        helper.make_node("Shape", ["input_ids"], ["ids_dims"]),
        helper.make_node("Gather", ["ids_dims", "one"], ["count"]),
        helper.make_node("Cast", ["input_ids"], ["ids_float"], to=TensorProto.FLOAT),
        helper.make_node("Reshape", ["ids_float", "ids_shape"], ["ids_column"]),
        helper.make_node("Expand", ["ids_column", "expand_shape"], ["appended"]),
    ]
    if uses_mems:
        nodes += [
            const("two", np.array(2, dtype=np.int64)),
            helper.make_node("Shape", ["decoder_mems"], ["mems_dims"]),
            helper.make_node("Gather", ["mems_dims", "two"], ["past"]),
            helper.make_node("Add", ["offset", "past"], ["start"]),
            helper.make_node("Concat", ["decoder_mems", "appended"], ["hidden"], axis=2),
        ]
    else:
        nodes += [helper.make_node("Identity", ["offset"], ["start"]),
                  helper.make_node("Identity", ["appended"], ["hidden"])]
    nodes += [
        helper.make_node("Add", ["start", "count"], ["stop"]),
        helper.make_node("Range", ["start", "stop", "one"], ["positions"]),
        helper.make_node("Gather", ["table", "positions"], ["rows"]),
    ]
    if "flat_logits" in variants:
        nodes.append(helper.make_node("Identity", ["rows"], ["logits"]))
        logits_shape = ["k", spec["vocab_size"]]
    else:
        nodes += [const("zero_axis", np.array([0], dtype=np.int64)),
                  helper.make_node("Unsqueeze", ["rows", "zero_axis"], ["logits"])]
        logits_shape = [1, "k", spec["vocab_size"]]
    hidden_name = "hidden_other" if "no_hidden_states" in variants else "decoder_hidden_states"
    nodes.append(helper.make_node("Identity", ["hidden"], [hidden_name]))
    inputs = [
        helper.make_tensor_value_info("input_ids", TensorProto.INT64, [1, "k"]),
        helper.make_tensor_value_info("encoder_embeddings", TensorProto.FLOAT, [1, "T", 1]),
        helper.make_tensor_value_info("encoder_mask", TensorProto.INT64, [1]),
    ]
    if "mems_3d" in variants:
        inputs.append(helper.make_tensor_value_info("decoder_mems", TensorProto.FLOAT, [LAYERS, "past", HIDDEN]))
    elif "mems_dynamic" in variants:
        inputs.append(helper.make_tensor_value_info("decoder_mems", TensorProto.FLOAT, ["L", 1, "past", HIDDEN]))
    elif "no_mems" not in variants:
        inputs.append(helper.make_tensor_value_info("decoder_mems", TensorProto.FLOAT, [LAYERS, 1, "past", HIDDEN]))
    outputs = [
        helper.make_tensor_value_info("logits", TensorProto.FLOAT, logits_shape),
        helper.make_tensor_value_info(hidden_name, TensorProto.FLOAT, [LAYERS, 1, "total", HIDDEN]),
    ]
    return helper.make_graph(nodes, "decoder", inputs, outputs)


def write(folder, spec_path):
    with open(spec_path, encoding="utf-8") as spec_file:
        spec = json.load(spec_file)
    variants = spec.get("variants", [])
    suffix = ".onnx" if "plain_files" in variants else ".int8.onnx"
    save(preprocessor(variants), os.path.join(folder, "nemo128.onnx"))
    save(encoder(variants), os.path.join(folder, "encoder-model" + suffix))
    save(decoder(spec, variants), os.path.join(folder, "decoder-model" + suffix))


def main():
    for index in range(1, len(sys.argv), 2):
        write(sys.argv[index], sys.argv[index + 1])


if __name__ == "__main__":
    main()
