#!/usr/bin/python3
"""Stores the PyTorch model's outputs for a few utterances so the engine can be compared without torch.

Synthesises the utterances with make_speech.py (held-out voices) into <out>, runs the front end and the
model in double precision and writes, per utterance, little-endian float32 files:
  <stem>.mel.f32         [num_mels, frames]     log-mel features, mel-major
  <stem>.subsample.f32   [frames', d_model]      after the two subsampling convolutions, frame-major
  <stem>.block0.f32      [frames', d_model]      after the first conformer layer
  <stem>.enc.f32         [frames', d_model]      encoder output
  <stem>.logprobs.f32    [frames', num_classes]  CTC log-probabilities (CTC head)
and reference.json describing the files, their shapes and the greedy transcript; for a transducer head
also the greedy search's token ids, the encoder frame of each, and the smallest margin between the best
and the second-best joint logit over the search's decisions. For a transducer head it also writes
held_out_tokens.json: the same search over the sentences make_speech.py makes for --tokens-seed and
--tokens-count (text, ids, frames and margin of each), without their audio.
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile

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


def synthesize(folder, count, seed):
    subprocess.run([sys.executable, os.path.join(HERE, "make_speech.py"), "--out", folder, "--count",
                    str(count), "--seed", str(seed), "--voices", "held-out"], check=True)


def write_held_out_tokens(net, path, count, seed):
    sentences = []
    with tempfile.TemporaryDirectory() as folder:
        synthesize(folder, count, seed)
        for name, text in dataset.read_manifest(folder):
            mel = frontend.log_mel(dataset.read_wav(os.path.join(folder, name)), dtype=np.float64)
            with torch.no_grad():
                enc, _ = net.encode(torch.from_numpy(mel)[None])
                ids, frames, margin = net.greedy(enc[0])
            sentences.append({"wav": name, "text": text, "ids": ids, "frames": frames, "min_logit_margin": margin})
    with open(path, "w", encoding="utf-8") as f:
        json.dump({"seed": seed, "count": count, "sentences": sentences}, f)
        f.write("\n")


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--checkpoint", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--count", type=int, default=3)
    ap.add_argument("--seed", type=int, default=4242)
    ap.add_argument("--tokens-seed", type=int, default=5050)
    ap.add_argument("--tokens-count", type=int, default=50)
    args = ap.parse_args()

    synthesize(args.out, args.count, args.seed)
    ckpt = torch.load(args.checkpoint, map_location="cpu")
    net = M.build(M.HParams(**ckpt["hparams"]))
    net.load_state_dict(ckpt["state_dict"])
    net = net.double().eval()

    transducer = isinstance(net, M.TinyGigaamTransducer)
    index = {"head_kind": net.hp.head_kind, "d_model": net.hp.d_model, "num_classes": net.hp.num_classes,
             "blank_id": V.BLANK_ID, "utterances": []}
    for name, text in dataset.read_manifest(args.out):
        stem = os.path.splitext(name)[0]
        samples = dataset.read_wav(os.path.join(args.out, name))
        mel = frontend.log_mel(samples, dtype=np.float64)
        taps = []
        with torch.no_grad():
            enc, _ = net.encode(torch.from_numpy(mel)[None], taps=taps)
            if transducer:
                ids, frames, margin = net.greedy(enc[0])
            else:
                lp = net.log_probs(enc)[0].numpy()
                ids = greedy_ctc(lp.argmax(-1).tolist(), V.BLANK_ID)
        taps = dict(taps)
        entry = {
            "wav": name,
            "text": text,
            "transcript": " ".join(V.WORDS[i] for i in ids),
            "mel": save_f32(args.out, stem + ".mel.f32", mel),
            "subsample": save_f32(args.out, stem + ".subsample.f32", taps["subsample"][0].numpy()),
            "block0": save_f32(args.out, stem + ".block0.f32", taps["block.0.out"][0].numpy()),
            "enc": save_f32(args.out, stem + ".enc.f32", enc[0].numpy()),
        }
        if transducer:
            entry.update({"ids": ids, "frames": frames, "min_logit_margin": margin})
        else:
            entry["logprobs"] = save_f32(args.out, stem + ".logprobs.f32", lp)
        index["utterances"].append(entry)
    os.remove(os.path.join(args.out, "manifest.tsv"))
    with open(os.path.join(args.out, "reference.json"), "w", encoding="utf-8") as f:
        json.dump(index, f, indent=1)
        f.write("\n")
    if transducer:
        write_held_out_tokens(net, os.path.join(args.out, "held_out_tokens.json"), args.tokens_count,
                              args.tokens_seed)


if __name__ == "__main__":
    main()
