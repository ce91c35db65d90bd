#!/usr/bin/python3
"""Makes the GigaAM CTC models of the engine-against-onnxruntime benchmark: the PyTorch module of
tools/tiny_gigaam/model.py at the released dimensions (or the tiny ones) with seeded random weights,
or the trained tiny model read back from its GGUF file (--from-gguf), written as GGUF by our
exporter (seeded models only) and as ONNX (mel [1, 64, T] -> encoder output and CTC
log-probabilities, T free), once in F32 and once with int8 products.

The int8 graph is onnxruntime's dynamic quantisation, written by hand since no quantisation tool is
packaged here: each product by a weight matrix (the linear layers of the feed-forward and attention
blocks: the matrices the GGUF file may hold quantised) becomes DynamicQuantizeLinear of its input (uint8,
one scale and zero point per run), MatMulInteger by the weight as int8 (symmetric, one scale per
matrix) and the product of the two scales; onnxruntime fuses these into its quantised product. The
convolutions stay F32 in both files. Files already present in the output folder are kept.
"""
import argparse
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper
import torch

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "tiny_gigaam"))
import export_gguf  # noqa: E402
import model as M  # noqa: E402
import vocabulary as V  # noqa: E402

DIMS = {
    "released": dict(n_layers=16, d_model=768, n_heads=16, d_ff=3072, conv_kernel=31, subs_kernel_size=5),
    "tiny": dict(n_layers=4, d_model=96, n_heads=4, d_ff=256, conv_kernel=15, subs_kernel_size=5),
}
INT8_MAX = 127


class EncoderAndHead(torch.nn.Module):
    def __init__(self, net):
        super().__init__()
        self.net = net

    def forward(self, mel):
        enc, _ = self.net.encode(mel)
        return enc, self.net.log_probs(enc)


def export_onnx(net, feat_in, path):
    mel = torch.randn(1, feat_in, 200)
    with torch.no_grad():
        torch.onnx.export(EncoderAndHead(net), (mel,), path, input_names=["mel"],
                          output_names=["encoded", "log_probs"], opset_version=17,
                          dynamic_axes={"mel": {2: "frames"}, "encoded": {1: "enc_frames"},
                                        "log_probs": {1: "enc_frames"}})


def quantise_products(graph_model):
    """Rewrites every MatMul by a 2-D F32 initializer as onnxruntime's dynamically quantised product.
    Returns the number of products rewritten."""
    graph = graph_model.graph
    inits = {t.name: t for t in graph.initializer}
    nodes = []
    count = 0
    for node in graph.node:
        w = inits.get(node.input[1]) if node.op_type == "MatMul" and len(node.input) == 2 else None
        if w is None or len(w.dims) != 2 or w.data_type != TensorProto.FLOAT:
            nodes.append(node)
            continue
        weight = numpy_helper.to_array(w)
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


def write_int8(onnx_path, int8_path):
    graph_model = onnx.load(onnx_path)
    if quantise_products(graph_model) == 0:
        sys.exit("%s: no product by a weight matrix to quantise" % onnx_path)
    onnx.checker.check_model(graph_model)
    onnx.save(graph_model, int8_path)


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    source = ap.add_mutually_exclusive_group(required=True)
    source.add_argument("--dims", choices=sorted(DIMS))
    source.add_argument("--from-gguf", help="a trained CTC model; its ONNX files are named after it")
    ap.add_argument("--out-dir", required=True)
    ap.add_argument("--seed", type=int, default=20240601)
    args = ap.parse_args()
    os.makedirs(args.out_dir, exist_ok=True)
    if args.dims:
        base = os.path.join(args.out_dir, "gigaam-%s-ctc" % args.dims)
    else:
        base = os.path.join(args.out_dir, os.path.splitext(os.path.basename(args.from_gguf))[0])
    gguf_path, onnx_path, int8_path = base + ".gguf", base + ".onnx", base + "-int8.onnx"

    if not os.path.exists(onnx_path) or (args.dims and not os.path.exists(gguf_path)):
        if args.dims:
            torch.manual_seed(args.seed)
            hp = M.HParams(num_classes=len(V.PIECES), head_kind=M.HEAD_CTC, **DIMS[args.dims])
            net = M.build(hp).eval()
            gguf = export_gguf.import_gguf(None)
            export_gguf.write_model(gguf, {"hparams": hp.as_dict(), "state_dict": net.state_dict()},
                                    gguf_path + ".part")
        else:
            hp, net = export_gguf.load_model(export_gguf.import_gguf(None), args.from_gguf)
            if hp.head_kind != M.HEAD_CTC:
                sys.exit("%s: not a CTC model" % args.from_gguf)
        export_onnx(net, hp.feat_in, onnx_path + ".part")
        if args.dims:
            os.replace(gguf_path + ".part", gguf_path)
        os.replace(onnx_path + ".part", onnx_path)
    if not os.path.exists(int8_path):
        write_int8(onnx_path, int8_path + ".part")
        os.replace(int8_path + ".part", int8_path)


if __name__ == "__main__":
    main()
