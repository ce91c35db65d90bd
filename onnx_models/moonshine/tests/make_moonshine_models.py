"""Writes the two graphs of a small Moonshine model folder.

  encoder_model.onnx: input_values [1,N] (times attention_mask when declared) ->
                last_hidden_state [1,N,1].
  decoder_model_merged.onnx: a scripted decoder with the 32 cache inputs
                past_key_values.{0-7}.{decoder,encoder}.{key,value} of shape [p,8,1,52]; each
                present.* output is its cache with one position appended. The logits [1,1,V]
                are row (p + o) of a score table, p being the decoder cache length and o the
                first encoder value (the first sample); when the step's inputs are not what the
                step needs (use_cache_branch false only at p = 0, encoder caches of length
                min(p, 1)) the row is 1000 further on, where every row holds the id `wrong`.

The description file is JSON:
  vocab_size: V; rows: ids (or lists of scores) of the first rows; fill: ids cycled over the
  remaining rows; wrong: id of the misfed rows; variants: "masks" (both graphs declare their
  attention masks), "no_logits", "no_hidden".

Usage: make_moonshine_models.py <output folder> <spec file>
"""
import json
import os
import sys

import numpy as np
from onnx import TensorProto, helper

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testing"))
from onnx_graphs import const, save  # noqa: E402

LAYERS = 8
HEADS = 8
HEAD_SIZE = 52
MISFED = 1000


def encoder(variants):
    hidden = "hidden_other" if "no_hidden" in variants else "last_hidden_state"
    inputs = [helper.make_tensor_value_info("input_values", TensorProto.FLOAT, [1, "N"])]
    nodes = [const("axis", np.array([2], dtype=np.int64))]
    source = "input_values"
    if "masks" in variants:
        inputs.append(helper.make_tensor_value_info("attention_mask", TensorProto.INT64, [1, "N"]))
        nodes += [helper.make_node("Cast", ["attention_mask"], ["mask_float"], to=TensorProto.FLOAT),
                  helper.make_node("Mul", ["input_values", "mask_float"], ["masked"])]
        source = "masked"
    nodes.append(helper.make_node("Unsqueeze", [source, "axis"], [hidden]))
    outputs = [helper.make_tensor_value_info(hidden, TensorProto.FLOAT, [1, "N", 1])]
    return helper.make_graph(nodes, "encoder", inputs, outputs)


def score_table(spec):
    size = spec["vocab_size"]
    given = spec.get("rows", [])
    fill = spec.get("fill", [2])
    table = np.zeros((2 * MISFED, size), dtype=np.float32)
    for index in range(MISFED):
        row = given[index] if index < len(given) else fill[(index - len(given)) % len(fill)]
        if isinstance(row, list):
            table[index, :] = row
        else:
            table[index, row] = 1.0
    table[MISFED:, spec["wrong"]] = 1.0
    return table


def cache_length(nodes, name, out):
    nodes += [helper.make_node("Shape", [name], [out + "_shape"]),
              helper.make_node("Gather", [out + "_shape", "zero"], [out])]


def decoder(spec, variants):
    table = score_table(spec)
    names = ["%d.%s.%s" % (layer, kind, part) for layer in range(LAYERS)
             for kind in ("decoder", "encoder") for part in ("key", "value")]
    nodes = [
        const("table", table),
        const("zero", np.array(0, dtype=np.int64)),
        const("one", np.array(1, dtype=np.int64)),
        const("misfed", np.array(MISFED, dtype=np.int64)),
        const("flat", np.array([-1], dtype=np.int64)),
        const("logits_shape", np.array([1, 1, spec["vocab_size"]], dtype=np.int64)),
        const("position", np.ones((1, HEADS, 1, HEAD_SIZE), dtype=np.float32)),
    ]
    for name in names:
        nodes.append(helper.make_node("Concat", ["past_key_values." + name, "position"], ["present." + name], axis=0))
    cache_length(nodes, "past_key_values.0.decoder.key", "decoder_length")
    cache_length(nodes, "past_key_values.7.decoder.value", "decoder_length_last")
    cache_length(nodes, "past_key_values.0.encoder.key", "encoder_length")
    cache_length(nodes, "past_key_values.7.encoder.value", "encoder_length_last")
    nodes += [
        helper.make_node("Greater", ["decoder_length", "zero"], ["has_past"]),
        helper.make_node("Reshape", ["use_cache_branch", "flat"], ["flag_flat"]),
        helper.make_node("Gather", ["flag_flat", "zero"], ["flag"]),
        helper.make_node("Xor", ["flag", "has_past"], ["flag_wrong"]),
        helper.make_node("Min", ["decoder_length", "one"], ["encoder_expected"]),
        helper.make_node("Equal", ["encoder_length", "encoder_expected"], ["encoder_ok"]),
        helper.make_node("Equal", ["encoder_length_last", "encoder_expected"], ["encoder_last_ok"]),
        helper.make_node("Equal", ["decoder_length_last", "decoder_length"], ["decoder_last_ok"]),
        helper.make_node("And", ["encoder_ok", "encoder_last_ok"], ["encoders_ok"]),
        helper.make_node("And", ["encoders_ok", "decoder_last_ok"], ["caches_ok"]),
        helper.make_node("Not", ["caches_ok"], ["caches_wrong"]),
        helper.make_node("Or", ["flag_wrong", "caches_wrong"], ["wrong"]),
        helper.make_node("Cast", ["wrong"], ["wrong_count"], to=TensorProto.INT64),
        helper.make_node("Mul", ["wrong_count", "misfed"], ["wrong_shift"]),
        helper.make_node("Reshape", ["encoder_hidden_states", "flat"], ["hidden_flat"]),
        helper.make_node("Gather", ["hidden_flat", "zero"], ["offset_float"]),
        helper.make_node("Cast", ["offset_float"], ["offset"], to=TensorProto.INT64),
        helper.make_node("Add", ["decoder_length", "offset"], ["plain_row"]),
        helper.make_node("Add", ["plain_row", "wrong_shift"], ["row"]),
        helper.make_node("Gather", ["table", "row"], ["scores"]),
    ]
    logits = "logits_other" if "no_logits" in variants else "logits"
    nodes.append(helper.make_node("Reshape", ["scores", "logits_shape"], [logits]))
    inputs = [
        helper.make_tensor_value_info("input_ids", TensorProto.INT64, [1, 1]),
        helper.make_tensor_value_info("encoder_hidden_states", TensorProto.FLOAT, [1, "N", 1]),
        helper.make_tensor_value_info("use_cache_branch", TensorProto.BOOL, [1]),
    ]
    if "masks" in variants:
        inputs.append(helper.make_tensor_value_info("encoder_attention_mask", TensorProto.INT64, [1, "N"]))
    outputs = [helper.make_tensor_value_info(logits, TensorProto.FLOAT, [1, 1, spec["vocab_size"]])]
    for name in names:
        inputs.append(helper.make_tensor_value_info("past_key_values." + name, TensorProto.FLOAT,
                                                    ["p", HEADS, 1, HEAD_SIZE]))
        outputs.append(helper.make_tensor_value_info("present." + name, TensorProto.FLOAT,
                                                     ["q", HEADS, 1, HEAD_SIZE]))
    return helper.make_graph(nodes, "decoder", inputs, outputs)


def main():
    folder = sys.argv[1]
    with open(sys.argv[2], encoding="utf-8") as spec_file:
        spec = json.load(spec_file)
    variants = spec.get("variants", [])
    save(encoder(variants), os.path.join(folder, "encoder_model.onnx"))
    save(decoder(spec, variants), os.path.join(folder, "decoder_model_merged.onnx"))


if __name__ == "__main__":
    main()
