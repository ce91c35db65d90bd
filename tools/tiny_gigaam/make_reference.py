#!/usr/bin/python3
"""Stores the PyTorch model's outputs for a few utterances so the engine can be compared without torch.

Synthesises the utterances with make_speech.py (held-out voices) into <out>, runs the front end and the
model in double precision and writes, per utterance, little-endian float32 files:
  <stem>.mel.f32         [num_mels, frames]     log-mel features, mel-major
  <stem>.subsample.f32   [frames', d_model]      after the two subsampling convolutions, frame-major
  <stem>.block0.f32      [frames', d_model]      after the first conformer layer
  <stem>.enc.f32         [frames', d_model]      encoder output
  <stem>.logprobs.f32    [frames', num_classes]  CTC log-probabilities
and reference.json describing the files, their shapes and the greedy transcript.
"""
import argparse
import json
import os
import subprocess
import sys

import numpy as np
import torch

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import dataset  # noqa: E402
import frontend  # noqa: E402
import model as M  # noqa: E402
import vocabulary as V  # noqa: E402
from wer import greedy_ctc  # noqa: E402


def save_f32(folder, name, array):
    np.ascontiguousarray(array, dtype="<f4").tofile(os.path.join(folder, name))
    return {"file": name, "shape": list(array.shape)}


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--checkpoint", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--count", type=int, default=3)
    ap.add_argument("--seed", type=int, default=4242)
    args = ap.parse_args()

    subprocess.run([sys.executable, os.path.join(HERE, "make_speech.py"), "--out", args.out, "--count",
                    str(args.count), "--seed", str(args.seed), "--voices", "held-out"], check=True)
    ckpt = torch.load(args.checkpoint, map_location="cpu")
    net = M.TinyGigaam(M.HParams(**ckpt["hparams"]))
    net.load_state_dict(ckpt["state_dict"])
    net = net.double().eval()

    index = {"d_model": net.hp.d_model, "num_classes": net.hp.num_classes, "blank_id": V.BLANK_ID,
             "utterances": []}
    for name, text in dataset.read_manifest(args.out):
        stem = os.path.splitext(name)[0]
        samples = dataset.read_wav(os.path.join(args.out, name))
        mel = frontend.log_mel(samples, dtype=np.float64)
        taps = []
        with torch.no_grad():
            enc, _ = net.encode(torch.from_numpy(mel)[None], taps=taps)
            lp = net.log_probs(enc)[0].numpy()
        taps = dict(taps)
        ids = greedy_ctc(lp.argmax(-1).tolist(), V.BLANK_ID)
        index["utterances"].append({
            "wav": name,
            "text": text,
            "transcript": " ".join(V.WORDS[i] for i in ids),
            "mel": save_f32(args.out, stem + ".mel.f32", mel),
            "subsample": save_f32(args.out, stem + ".subsample.f32", taps["subsample"][0].numpy()),
            "block0": save_f32(args.out, stem + ".block0.f32", taps["block.0.out"][0].numpy()),
            "enc": save_f32(args.out, stem + ".enc.f32", enc[0].numpy()),
            "logprobs": save_f32(args.out, stem + ".logprobs.f32", lp),
        })
    os.remove(os.path.join(args.out, "manifest.tsv"))
    with open(os.path.join(args.out, "reference.json"), "w", encoding="utf-8") as f:
        json.dump(index, f, indent=1)
        f.write("\n")


if __name__ == "__main__":
    main()
