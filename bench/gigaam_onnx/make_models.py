#!/usr/bin/python3
"""Makes the GigaAM CTC models of the engine-against-onnxruntime benchmark: the PyTorch module of
tools/tiny_gigaam/model.py at the released dimensions (or the tiny ones) with seeded random weights,
or the trained tiny model read back from its GGUF file (--from-gguf), written as GGUF by our
exporter (seeded models only) and as ONNX (mel [1, 64, T] -> encoder output and CTC
log-probabilities, T free), once in F32 and once with int8 products.

The int8 graph is onnxruntime's dynamic quantisation of every product by a weight matrix (the linear
layers of the feed-forward and attention blocks: the matrices the GGUF file may hold quantised), as
bench/onnx_peer/onnx_int8.py writes it; the convolutions stay F32 in both files. Files already present
in the output folder are kept.
"""
import argparse
import os
import sys

import torch

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "tiny_gigaam"))
sys.path.insert(0, os.path.join(HERE, "..", "onnx_peer"))
import export_gguf  # noqa: E402
import model as M  # noqa: E402
import vocabulary as V  # noqa: E402
from onnx_int8 import write_int8_once  # noqa: E402

DIMS = {
    "released": dict(n_layers=16, d_model=768, n_heads=16, d_ff=3072, conv_kernel=31, subs_kernel_size=5),
    "tiny": dict(n_layers=4, d_model=96, n_heads=4, d_ff=256, conv_kernel=15, subs_kernel_size=5),
}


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
    gguf_path, onnx_path = base + ".gguf", base + ".onnx"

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
    write_int8_once(onnx_path, base + "-int8.onnx")


if __name__ == "__main__":
    main()
