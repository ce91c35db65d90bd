#!/usr/bin/python3
"""Makes the GigaAM CTC model of the engine-against-onnxruntime benchmark: the PyTorch module of
tools/tiny_gigaam/model.py at the released dimensions (or the tiny ones), seeded random weights,
written once as GGUF by our exporter and once as ONNX (mel [1, 64, T] -> encoder output and CTC
log-probabilities, T free). Files already present in the output folder are kept.
"""
import argparse
import os
import sys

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


class EncoderAndHead(torch.nn.Module):
    def __init__(self, net):
        super().__init__()
        self.net = net

    def forward(self, mel):
        enc, _ = self.net.encode(mel)
        return enc, self.net.log_probs(enc)


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--dims", choices=sorted(DIMS), required=True)
    ap.add_argument("--out-dir", required=True)
    ap.add_argument("--seed", type=int, default=20240601)
    args = ap.parse_args()
    os.makedirs(args.out_dir, exist_ok=True)
    gguf_path = os.path.join(args.out_dir, "gigaam-%s-ctc.gguf" % args.dims)
    onnx_path = os.path.join(args.out_dir, "gigaam-%s-ctc.onnx" % args.dims)
    if os.path.exists(gguf_path) and os.path.exists(onnx_path):
        return
    torch.manual_seed(args.seed)
    hp = M.HParams(num_classes=len(V.PIECES), head_kind=M.HEAD_CTC, **DIMS[args.dims])
    net = M.build(hp).eval()
    gguf = export_gguf.import_gguf(None)
    export_gguf.write_model(gguf, {"hparams": hp.as_dict(), "state_dict": net.state_dict()}, gguf_path + ".part")
    mel = torch.randn(1, hp.feat_in, 200)
    with torch.no_grad():
        torch.onnx.export(EncoderAndHead(net), (mel,), onnx_path + ".part", input_names=["mel"],
                          output_names=["encoded", "log_probs"], opset_version=17,
                          dynamic_axes={"mel": {2: "frames"}, "encoded": {1: "enc_frames"},
                                        "log_probs": {1: "enc_frames"}})
    os.replace(gguf_path + ".part", gguf_path)
    os.replace(onnx_path + ".part", onnx_path)


if __name__ == "__main__":
    main()
