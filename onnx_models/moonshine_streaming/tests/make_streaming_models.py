"""Writes the five graphs of a small Moonshine streaming model folder (the configuration and
tokenizer.bin are the test's own).

  frontend.onnx ("short_sample_buffer": 78 values come back): one feature frame per non-empty chunk, [n, sample_len, frame_count, check], where
                n is the chunk length, sample_len and frame_count the counters it was given and
                check = sample_buffer[0] + conv1_buffer[0] + conv2_buffer[0]; every buffer comes
                back raised by one, sample_len_out = sample_len + n, frame_count_out = frame_count + 1.
  encoder.onnx: features -> encoded, unchanged ("short_encoder": the last frame dropped).
  adapter.onnx: encoded + pos_offset -> memory.
  cross_kv.onnx: memory [1,M,4] -> k_cross and v_cross [2,1,1,M,4] (the memory on each layer).
  decoder_kv.onnx: appends one position to the self caches [2,1,1,c,4]; at step c (c < M) its logits
                pick the value in column `column` of memory frame M-1-c, after that `eos`.

Usage: make_streaming_models.py <output folder> <column> <eos> <vocab size> [variant ...]
"""
import os
import sys

import numpy as np
from onnx import TensorProto, helper

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testing"))
from onnx_graphs import const, save  # noqa: E402

WIDTH = 4
DEPTH = 2
FRONTEND_CHANNELS = 3
C1 = 2


def info(name, kind, shape):
    return helper.make_tensor_value_info(name, kind, shape)


def first(nodes, name, out, rank):
    nodes += [const(out + "_starts", np.zeros(rank, dtype=np.int64)),
              const(out + "_ends", np.ones(rank, dtype=np.int64)),
              helper.make_node("Slice", [name, out + "_starts", out + "_ends"], [out + "_corner"]),
              helper.make_node("Reshape", [out + "_corner", "one_shape"], [out])]


def frontend(variants):
    nodes = [
        const("one_shape", np.array([1], dtype=np.int64)),
        const("one_int", np.array([1], dtype=np.int64)),
        const("one_float", np.array(1.0, dtype=np.float32)),
        const("zero_index", np.array([0], dtype=np.int64)),
        const("axis1", np.array([1], dtype=np.int64)),
        const("frame_shape", np.array([1, 1, WIDTH], dtype=np.int64)),
        helper.make_node("Shape", ["audio_chunk"], ["chunk_shape"]),
        helper.make_node("Gather", ["chunk_shape", "axis1"], ["n"]),
        helper.make_node("Min", ["n", "one_int"], ["new_frames"]),
        helper.make_node("Cast", ["n"], ["n_float"], to=TensorProto.FLOAT),
        helper.make_node("Cast", ["sample_len"], ["len_float"], to=TensorProto.FLOAT),
        helper.make_node("Cast", ["frame_count"], ["count_float"], to=TensorProto.FLOAT),
    ]
    first(nodes, "sample_buffer", "b0", 2)
    first(nodes, "conv1_buffer", "c10", 3)
    first(nodes, "conv2_buffer", "c20", 3)
    nodes += [
        helper.make_node("Add", ["b0", "c10"], ["check_1"]),
        helper.make_node("Add", ["check_1", "c20"], ["check"]),
        helper.make_node("Concat", ["n_float", "len_float", "count_float", "check"], ["frame"], axis=0),
        helper.make_node("Reshape", ["frame", "frame_shape"], ["frame_3d"]),
        helper.make_node("Slice", ["frame_3d", "zero_index", "new_frames", "axis1"], ["features"]),
        helper.make_node("Add", ["sample_buffer", "one_float"], ["raised_buffer"]),
        helper.make_node("Add", ["sample_len", "n"], ["sample_len_out"]),
        helper.make_node("Add", ["conv1_buffer", "one_float"], ["conv1_buffer_out"]),
        helper.make_node("Add", ["conv2_buffer", "one_float"], ["conv2_buffer_out"]),
        helper.make_node("Add", ["frame_count", "one_int"], ["frame_count_out"]),
    ]
    if "short_sample_buffer" in variants:
        nodes += [const("keep_start", np.array([0], dtype=np.int64)), const("keep_end", np.array([78], dtype=np.int64)),
                  helper.make_node("Slice", ["raised_buffer", "keep_start", "keep_end", "axis1"], ["sample_buffer_out"])]
    else:
        nodes.append(helper.make_node("Identity", ["raised_buffer"], ["sample_buffer_out"]))
    inputs = [
        info("audio_chunk", TensorProto.FLOAT, [1, "n"]),
        info("sample_buffer", TensorProto.FLOAT, [1, 79]),
        info("sample_len", TensorProto.INT64, [1]),
        info("conv1_buffer", TensorProto.FLOAT, [1, FRONTEND_CHANNELS, 4]),
        info("conv2_buffer", TensorProto.FLOAT, [1, C1, 4]),
        info("frame_count", TensorProto.INT64, [1]),
    ]
    outputs = [
        info("features", TensorProto.FLOAT, [1, "f", WIDTH]),
        info("sample_buffer_out", TensorProto.FLOAT, [1, "s"]),
        info("sample_len_out", TensorProto.INT64, [1]),
        info("conv1_buffer_out", TensorProto.FLOAT, [1, FRONTEND_CHANNELS, 4]),
        info("conv2_buffer_out", TensorProto.FLOAT, [1, C1, 4]),
        info("frame_count_out", TensorProto.INT64, [1]),
    ]
    return helper.make_graph(nodes, "frontend", inputs, outputs)


def encoder(variants):
    if "short_encoder" in variants:
        nodes = [const("start", np.array([0], dtype=np.int64)), const("stop", np.array([-1], dtype=np.int64)),
                 const("axis", np.array([1], dtype=np.int64)),
                 helper.make_node("Slice", ["features", "start", "stop", "axis"], ["encoded"])]
    else:
        nodes = [helper.make_node("Identity", ["features"], ["encoded"])]
    return helper.make_graph(nodes, "encoder", [info("features", TensorProto.FLOAT, [1, "T", WIDTH])],
                             [info("encoded", TensorProto.FLOAT, [1, "U", WIDTH])])


def adapter():
    nodes = [helper.make_node("Cast", ["pos_offset"], ["offset_float"], to=TensorProto.FLOAT),
             helper.make_node("Add", ["encoded", "offset_float"], ["memory"])]
    inputs = [info("encoded", TensorProto.FLOAT, [1, "T", WIDTH]), info("pos_offset", TensorProto.INT64, [1])]
    return helper.make_graph(nodes, "adapter", inputs, [info("memory", TensorProto.FLOAT, [1, "T", WIDTH])])


def cross_kv():
    nodes = [
        const("shape", np.array([1, 1, 1, -1, WIDTH], dtype=np.int64)),
        const("layers", np.array([DEPTH, 1, 1, 1, 1], dtype=np.int64)),
        helper.make_node("Reshape", ["memory", "shape"], ["one_layer"]),
        helper.make_node("Expand", ["one_layer", "layers"], ["k_cross"]),
        helper.make_node("Expand", ["one_layer", "layers"], ["v_cross"]),
    ]
    outputs = [info("k_cross", TensorProto.FLOAT, [DEPTH, 1, 1, "M", WIDTH]),
               info("v_cross", TensorProto.FLOAT, [DEPTH, 1, 1, "M", WIDTH])]
    return helper.make_graph(nodes, "cross_kv", [info("memory", TensorProto.FLOAT, [1, "M", WIDTH])], outputs)


def decoder(column, eos, vocab, variants):
    nodes = [
        const("zero", np.array(0, dtype=np.int64)),
        const("one", np.array(1, dtype=np.int64)),
        const("three", np.array(3, dtype=np.int64)),
        const("column", np.array(column, dtype=np.int64)),
        const("eos", np.array(eos, dtype=np.int64)),
        const("depth", np.array(vocab, dtype=np.int64)),
        const("on_off", np.array([0.0, 1.0], dtype=np.float32)),
        const("position", np.ones((DEPTH, 1, 1, 1, WIDTH), dtype=np.float32)),
        const("logits_shape", np.array([1, 1, vocab], dtype=np.int64)),
        const("frames_shape", np.array([-1, WIDTH], dtype=np.int64)),
        helper.make_node("Concat", ["k_self", "position"], ["out_k_self"], axis=3),
        helper.make_node("Concat", ["v_self", "position"], ["out_v_self"], axis=3),
        helper.make_node("Shape", ["k_self"], ["self_shape"]),
        helper.make_node("Gather", ["self_shape", "three"], ["step"]),
        helper.make_node("Shape", ["out_k_cross"], ["cross_shape"]),
        helper.make_node("Gather", ["cross_shape", "three"], ["frames"]),
        helper.make_node("Gather", ["out_v_cross", "zero"], ["layer_0"]),
        helper.make_node("Reshape", ["layer_0", "frames_shape"], ["memory_rows"]),
        helper.make_node("Sub", ["frames", "one"], ["last"]),
        helper.make_node("Sub", ["last", "step"], ["back"]),
        helper.make_node("Max", ["back", "zero"], ["row"]),
        helper.make_node("Gather", ["memory_rows", "row"], ["frame"]),
        helper.make_node("Gather", ["frame", "column"], ["value"]),
        helper.make_node("Cast", ["value"], ["value_id"], to=TensorProto.INT64),
        helper.make_node("Less", ["step", "frames"], ["inside"]),
        helper.make_node("Where", ["inside", "value_id", "eos"], ["token_id"]),
        const("one_shape", np.array([1], dtype=np.int64)),
        helper.make_node("Reshape", ["token_id", "one_shape"], ["token_list"]),
        helper.make_node("OneHot", ["token_list", "depth", "on_off"], ["scores"]),
    ]
    logits = "logits_other" if "no_logits" in variants else "logits"
    nodes.append(helper.make_node("Reshape", ["scores", "logits_shape"], [logits]))
    cache = [DEPTH, 1, 1, "c", WIDTH]
    cross = [DEPTH, 1, 1, "m", WIDTH]
    inputs = [info("token", TensorProto.INT64, [1, 1]), info("k_self", TensorProto.FLOAT, cache),
              info("v_self", TensorProto.FLOAT, cache), info("out_k_cross", TensorProto.FLOAT, cross),
              info("out_v_cross", TensorProto.FLOAT, cross)]
    outputs = [info("out_k_self", TensorProto.FLOAT, [DEPTH, 1, 1, "d", WIDTH]),
               info("out_v_self", TensorProto.FLOAT, [DEPTH, 1, 1, "d", WIDTH]),
               info(logits, TensorProto.FLOAT, [1, 1, vocab])]
    return helper.make_graph(nodes, "decoder_kv", inputs, outputs)


def main():
    folder, column, eos, vocab = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    variants = sys.argv[5:]
    save(frontend(variants), os.path.join(folder, "frontend.onnx"))
    save(encoder(variants), os.path.join(folder, "encoder.onnx"))
    save(adapter(), os.path.join(folder, "adapter.onnx"))
    save(cross_kv(), os.path.join(folder, "cross_kv.onnx"))
    save(decoder(column, eos, vocab, variants), os.path.join(folder, "decoder_kv.onnx"))


if __name__ == "__main__":
    main()
