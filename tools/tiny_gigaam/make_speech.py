#!/usr/bin/python3
"""Synthesises random sentences over the tiny GigaAM vocabulary with espeak-ng and sox.

Writes <out>/<index>.wav (16 kHz mono 16-bit PCM) and <out>/manifest.tsv ("file<TAB>text" per line).
The same seed and voice set always give the same sentences, voices and audio. With --pad-ms, each sentence
gets a lead and a tail of random length, each either digital silence or the sentence's own noise, as a
recording holds before and after the words; the sentences themselves stay those of the seed.
"""
import argparse
import os
import subprocess
import sys
import wave
from multiprocessing import Pool

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vocabulary as V  # noqa: E402


def utterance_plan(seed, count, voices, pad_ms=0):
    rng = np.random.default_rng(seed)
    # The padding has a generator of its own, so that it leaves the sentences of the seed unchanged.
    pad_rng = np.random.default_rng([seed, 1])
    plan = []
    for i in range(count):
        n_words = int(rng.integers(V.MIN_WORDS, V.MAX_WORDS + 1))
        words = [V.WORDS[int(k)] for k in rng.integers(0, len(V.WORDS), n_words)]
        plan.append({
            "index": i,
            "text": " ".join(words),
            "voice": voices[int(rng.integers(0, len(voices)))] + "+" + V.VARIANTS[int(rng.integers(0, len(V.VARIANTS)))],
            "speed": int(rng.integers(V.SPEED_RANGE[0], V.SPEED_RANGE[1] + 1)),
            "pitch": int(rng.integers(V.PITCH_RANGE[0], V.PITCH_RANGE[1] + 1)),
            "amplitude": int(rng.integers(V.AMPLITUDE_RANGE[0], V.AMPLITUDE_RANGE[1] + 1)),
            "gain": float(rng.uniform(*V.GAIN_RANGE)),
            "snr_db": float(rng.uniform(*V.SNR_DB_RANGE)),
            "noise_seed": int(rng.integers(0, 2**31 - 1)),
            "pads": [(int(pad_rng.integers(0, pad_ms * V.SAMPLE_RATE // 1000 + 1)), bool(pad_rng.integers(0, 2)))
                     for _ in ("lead", "tail")],
        })
    return plan


def synthesize(item):
    speak = subprocess.run(
        ["espeak-ng", "-v", item["voice"], "-s", str(item["speed"]), "-p", str(item["pitch"]),
         "-a", str(item["amplitude"]), "--stdout", item["text"]],
        check=True, capture_output=True)
    raw = subprocess.run(
        ["sox", "-q", "-D", "-t", "wav", "-", "-t", "raw", "-r", str(V.SAMPLE_RATE), "-e", "signed", "-b", "16",
         "-c", "1", "-"],
        input=speak.stdout, check=True, capture_output=True).stdout
    x = np.frombuffer(raw, dtype=np.int16).astype(np.float64) / 32768.0
    peak = max(np.max(np.abs(x)), 1e-6)
    x = x * (item["gain"] * 0.9 / peak)
    rms = np.sqrt(np.mean(x * x)) if x.size else 0.0
    (lead, noisy_lead), (tail, noisy_tail) = item["pads"]
    x = np.concatenate([np.zeros(lead), x, np.zeros(tail)])
    noise = np.random.default_rng(item["noise_seed"]).standard_normal(x.size)
    if not noisy_lead:
        noise[:lead] = 0.0
    if not noisy_tail:
        noise[x.size - tail:] = 0.0
    x = x + noise * rms * 10.0 ** (-item["snr_db"] / 20.0)
    return np.clip(np.round(x * 32767.0), -32768, 32767).astype(np.int16)


def write_wav(path, samples):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(V.SAMPLE_RATE)
        w.writeframes(samples.tobytes())


def render(job):
    item, out_dir = job
    name = "%05d.wav" % item["index"]
    write_wav(os.path.join(out_dir, name), synthesize(item))
    return name


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--out", required=True, help="output folder (created)")
    ap.add_argument("--count", type=int, required=True)
    ap.add_argument("--seed", type=int, required=True)
    ap.add_argument("--voices", choices=["train", "held-out"], required=True)
    ap.add_argument("--jobs", type=int, default=1)
    ap.add_argument("--pad-ms", type=int, default=0, help="longest lead and tail around each sentence")
    args = ap.parse_args()

    os.makedirs(args.out, exist_ok=True)
    voices = V.TRAIN_VOICES if args.voices == "train" else V.HELD_OUT_VOICES
    plan = utterance_plan(args.seed, args.count, voices, args.pad_ms)
    jobs = [(item, args.out) for item in plan]
    if args.jobs > 1:
        with Pool(args.jobs) as pool:
            names = pool.map(render, jobs, chunksize=16)
    else:
        names = [render(j) for j in jobs]
    with open(os.path.join(args.out, "manifest.tsv"), "w", encoding="utf-8") as f:
        for name, item in zip(names, plan):
            f.write("%s\t%s\n" % (name, item["text"]))


if __name__ == "__main__":
    main()
