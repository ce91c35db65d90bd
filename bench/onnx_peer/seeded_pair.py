"""The main of a model maker that writes one seeded PyTorch module as GGUF and as ONNX, for the
side-by-side benchmarks: "--dims D --out-dir DIR [--seed N]" writes DIR/<family>-D-ctc.gguf and
.onnx (through temporaries beside them) when either is missing, then the int8 graph
DIR/<family>-D-ctc-int8.onnx when it is missing. Files already present are kept.
"""
import argparse
import os

import torch

from onnx_int8 import write_int8_once

TORCH_THREADS = 3


def maker_args(description, dims, seed=20240601, extra=None):
    """Parses "--dims D --out-dir DIR [--seed N]" (D one of `dims`) and what extra(parser) adds; sets
    torch's threads and makes DIR."""
    ap = argparse.ArgumentParser(description=description)
    ap.add_argument("--dims", choices=sorted(dims), required=True)
    ap.add_argument("--out-dir", required=True)
    ap.add_argument("--seed", type=int, default=seed)
    if extra is not None:
        extra(ap)
    args = ap.parse_args()
    torch.set_num_threads(TORCH_THREADS)
    os.makedirs(args.out_dir, exist_ok=True)
    return args


def maker_main(description, family, dims, build, write_gguf, export_onnx):
    """build(d) returns the seeded module of the dims d (torch's generator seeded before it);
    write_gguf(net, d, path) and export_onnx(net, d, path) write its two files."""
    args = maker_args(description, dims)
    d = dims[args.dims]

    def write(gguf_path, onnx_path):
        torch.manual_seed(args.seed)
        net = build(d)
        net.eval()
        write_gguf(net, d, gguf_path)
        export_onnx(net, d, onnx_path)

    make_once(os.path.join(args.out_dir, "%s-%s-ctc" % (family, args.dims)), write)


def make_once(base, write):
    """`write(gguf_path, onnx_path)` into temporaries renamed to <base>.gguf and <base>.onnx, unless
    both are there; then <base>-int8.onnx unless it is there."""
    gguf_path, onnx_path = base + ".gguf", base + ".onnx"
    if not os.path.exists(onnx_path) or not os.path.exists(gguf_path):
        write(gguf_path + ".part", onnx_path + ".part")
        os.replace(gguf_path + ".part", gguf_path)
        os.replace(onnx_path + ".part", onnx_path)
    write_int8_once(onnx_path, base + "-int8.onnx")
