"""Writes the two graphs of a small Cohere model folder.

  encoder: its one input [1,N] (named by the description) -> n_layer_cross_k and n_layer_cross_v, both
                the audio as [1,1,N].
  decoder: a scripted decoder. Its self caches [8,1,8,1024,128] come back with their first value
                raised by one, so that value s counts the steps run. The logits [1,k,V] hold at the
                last position row (s + o) of a score table, o being the first cross value (the
                first sample), and the misfed row everywhere else. When the step's inputs are not
                what step s needs (k = P tokens at step 0 and 1 later, position 0 at step 0 and
                P + s - 1 later, equal key and value caches, equal cross keys and values) the last
                row is 1000 further on, where every row holds the id `wrong`.

The description file is JSON:
  vocab_size: V; prompt: P; rows: ids of the first rows; fill: ids cycled over the remaining rows;
  wrong: id of the misfed rows; encoder_input: the encoder's input name; names: "native" (tokens,
  in_n_layer_self_k_cache, in_n_layer_self_v_cache, n_layer_cross_k, n_layer_cross_v, offset) or
  "merged" (input_ids, past_key_values.key, past_key_values.value, encoder_kv_cache.key,
  encoder_kv_cache.value, cache_position); variants: "no_logits", "no_self_v_out", "no_cross_v".

Usage: make_cohere_models.py <encoder path> <decoder path> <spec file> [the same for more models ...]
"""
import json
import os
import sys

import numpy as np
from onnx import TensorProto, helper

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testing"))
from onnx_graphs import const, save  # noqa: E402

CACHE = [8, 1, 8, 1024, 128]
MISFED = 1000
NAMES = {
    "native": ["tokens", "in_n_layer_self_k_cache", "in_n_layer_self_v_cache", "n_layer_cross_k",
               "n_layer_cross_v", "offset"],
    "merged": ["input_ids", "past_key_values.key", "past_key_values.value", "encoder_kv_cache.key",
               "encoder_kv_cache.value", "cache_position"],
}


def encoder(spec, variants):
    name = spec.get("encoder_input", "audio")
    cross_v = "cross_v_other" if "no_cross_v" in variants else "n_layer_cross_v"
    nodes = [
        const("axis", np.array([1], dtype=np.int64)),
        helper.make_node("Unsqueeze", [name, "axis"], ["n_layer_cross_k"]),
        helper.make_node("Unsqueeze", [name, "axis"], [cross_v]),
    ]
    inputs = [helper.make_tensor_value_info(name, TensorProto.FLOAT, [1, "N"])]
    outputs = [helper.make_tensor_value_info("n_layer_cross_k", TensorProto.FLOAT, [1, 1, "N"]),
               helper.make_tensor_value_info(cross_v, TensorProto.FLOAT, [1, 1, "N"])]
    return helper.make_graph(nodes, "encoder", inputs, outputs)


def score_table(spec):
    given = spec.get("rows", [])
    fill = spec.get("fill", [spec["eos"]])
    table = np.zeros((2 * MISFED + 1, spec["vocab_size"]), dtype=np.float32)
    for index in range(MISFED):
        table[index, given[index] if index < len(given) else fill[(index - len(given)) % len(fill)]] = 1.0
    table[MISFED:, spec["wrong"]] = 1.0
    return table


def first_value(nodes, name, out, rank):
    """The first element of `name` as a scalar, sliced so that no whole cache is copied."""
    nodes += [const(out + "_starts", np.zeros(rank, dtype=np.int64)),
              const(out + "_ends", np.ones(rank, dtype=np.int64)),
              helper.make_node("Slice", [name, out + "_starts", out + "_ends"], [out + "_corner"]),
              helper.make_node("Reshape", [out + "_corner", "scalar_shape"], [out])]


def decoder(spec, variants):
    tokens, self_k, self_v, cross_k, cross_v, offset = NAMES[spec.get("names", "native")]
    prompt = spec["prompt"]
    nodes = [
        const("table", score_table(spec)),
        const("zero", np.array(0, dtype=np.int64)),
        const("one", np.array(1, dtype=np.int64)),
        const("one_float", np.array([1.0], dtype=np.float32)),
        const("prompt", np.array(prompt, dtype=np.int64)),
        const("prompt_before", np.array(prompt - 1, dtype=np.int64)),
        const("misfed", np.array(MISFED, dtype=np.int64)),
        const("misfed_row", np.array([MISFED], dtype=np.int64)),
        const("flat", np.array([-1], dtype=np.int64)),
        const("scalar_shape", np.array([], dtype=np.int64)),
        const("origin", np.zeros((1, 5), dtype=np.int64)),
        const("axis0", np.array([0], dtype=np.int64)),
    ]
    first_value(nodes, self_k, "k0", 5)
    first_value(nodes, self_v, "v0", 5)
    first_value(nodes, cross_k, "ck0", 3)
    first_value(nodes, cross_v, "cv0", 3)
    nodes += [
        helper.make_node("Add", ["k0", "one_float"], ["k_next"]),  # [1]: the update of ScatterND
        helper.make_node("ScatterND", [self_k, "origin", "k_next"], ["out_n_layer_self_k_cache"]),
        helper.make_node("Add", ["v0", "one_float"], ["v_next"]),
        helper.make_node("ScatterND", [self_v, "origin", "v_next"], ["self_v_next"]),
        helper.make_node("Cast", ["k0"], ["step"], to=TensorProto.INT64),
        helper.make_node("Equal", ["step", "zero"], ["first_step"]),
        helper.make_node("Add", ["prompt_before", "step"], ["later_offset"]),
        helper.make_node("Where", ["first_step", "zero", "later_offset"], ["expected_offset"]),
        helper.make_node("Where", ["first_step", "prompt", "one"], ["expected_count"]),
        helper.make_node("Shape", [tokens], ["tokens_shape"]),
        helper.make_node("Gather", ["tokens_shape", "one"], ["count"]),
        helper.make_node("Equal", [offset, "expected_offset"], ["offset_ok"]),
        helper.make_node("Equal", ["count", "expected_count"], ["count_ok"]),
        helper.make_node("Equal", ["k0", "v0"], ["caches_ok"]),
        helper.make_node("Equal", ["ck0", "cv0"], ["cross_ok"]),
        helper.make_node("And", ["offset_ok", "count_ok"], ["ok_1"]),
        helper.make_node("And", ["ok_1", "caches_ok"], ["ok_2"]),
        helper.make_node("And", ["ok_2", "cross_ok"], ["ok"]),
        helper.make_node("Not", ["ok"], ["wrong"]),
        helper.make_node("Cast", ["wrong"], ["wrong_count"], to=TensorProto.INT64),
        helper.make_node("Mul", ["wrong_count", "misfed"], ["wrong_shift"]),
        helper.make_node("Cast", ["ck0"], ["audio_offset"], to=TensorProto.INT64),
        helper.make_node("Add", ["step", "audio_offset"], ["plain_row"]),
        helper.make_node("Add", ["plain_row", "wrong_shift"], ["row"]),
        helper.make_node("Reshape", ["row", "flat"], ["row_list"]),
        helper.make_node("Sub", ["count", "one"], ["earlier"]),
        helper.make_node("Reshape", ["earlier", "flat"], ["earlier_list"]),
        helper.make_node("Expand", ["misfed_row", "earlier_list"], ["earlier_rows"]),
        helper.make_node("Concat", ["earlier_rows", "row_list"], ["rows"], axis=0),
        helper.make_node("Gather", ["table", "rows"], ["scores"]),
    ]
    logits = "logits_other" if "no_logits" in variants else "logits"
    nodes.append(helper.make_node("Unsqueeze", ["scores", "axis0"], [logits]))
    v_out = "self_v_other" if "no_self_v_out" in variants else "out_n_layer_self_v_cache"
    nodes.append(helper.make_node("Identity", ["self_v_next"], [v_out]))
    inputs = [
        helper.make_tensor_value_info(tokens, TensorProto.INT64, [1, "k"]),
        helper.make_tensor_value_info(self_k, TensorProto.FLOAT, CACHE),
        helper.make_tensor_value_info(self_v, TensorProto.FLOAT, CACHE),
        helper.make_tensor_value_info(cross_k, TensorProto.FLOAT, [1, 1, "N"]),
        helper.make_tensor_value_info(cross_v, TensorProto.FLOAT, [1, 1, "N"]),
        helper.make_tensor_value_info(offset, TensorProto.INT64, []),
    ]
    outputs = [
        helper.make_tensor_value_info(logits, TensorProto.FLOAT, [1, "k", spec["vocab_size"]]),
        helper.make_tensor_value_info("out_n_layer_self_k_cache", TensorProto.FLOAT, CACHE),
        helper.make_tensor_value_info(v_out, TensorProto.FLOAT, CACHE),
    ]
    return helper.make_graph(nodes, "decoder", inputs, outputs)


def write(encoder_path, decoder_path, spec_path):
    with open(spec_path, encoding="utf-8") as spec_file:
        spec = json.load(spec_file)
    variants = spec.get("variants", [])
    save(encoder(spec, variants), encoder_path)
    save(decoder(spec, variants), decoder_path)


def main():
    for index in range(1, len(sys.argv), 3):
        write(sys.argv[index], sys.argv[index + 1], sys.argv[index + 2])


if __name__ == "__main__":
    main()
