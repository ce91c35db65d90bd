#!/usr/bin/python3
"""Word error rates of GGUF models written by export_gguf.py on held-out-voice speech that make_speech.py makes.

For each set (clean, noisy at 10 dB, noisy at 5 dB, fast or slow speech; the same sentences and voices in
each) it synthesises --count sentences of --seed with up to --pad-ms of lead and tail, recognises them with
PyTorch in single precision and prints one table row per model.
"""
import argparse
import os
import subprocess
import sys
import tempfile

import torch

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import dataset  # noqa: E402
import export_gguf  # noqa: E402
import train  # noqa: E402

SETS = [("clean", ["--condition", "clean"]), ("noisy 10 dB", ["--condition", "noisy", "--snr-db", "10"]),
        ("noisy 5 dB", ["--condition", "noisy", "--snr-db", "5"]), ("fast or slow", ["--condition", "rate"])]


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("models", nargs="+", help="GGUF files")
    ap.add_argument("--seed", type=int, default=8080)
    ap.add_argument("--count", type=int, default=200)
    ap.add_argument("--pad-ms", type=int, default=500)
    ap.add_argument("--jobs", type=int, default=4)
    args = ap.parse_args()
    torch.set_num_threads(args.jobs)

    gguf = export_gguf.import_gguf(None)
    nets = [(os.path.basename(path), export_gguf.load_model(gguf, path)[1]) for path in args.models]
    rates = {name: [] for name, _ in nets}
    with tempfile.TemporaryDirectory() as scratch:
        for label, condition in SETS:
            folder = os.path.join(scratch, label.replace(" ", "_"))
            subprocess.run([sys.executable, os.path.join(HERE, "make_speech.py"), "--out", folder, "--voices",
                            "held-out", "--seed", str(args.seed), "--count", str(args.count), "--pad-ms",
                            str(args.pad_ms), "--jobs", str(args.jobs)] + condition, check=True)
            items = dataset.load_features(folder, args.jobs)
            for name, net in nets:
                rates[name].append(train.evaluate(net, items, 8000))
    print("| model | " + " | ".join(label for label, _ in SETS) + " |")
    print("|---|" + "---|" * len(SETS))
    for name, _ in nets:
        print("| %s | " % name + " | ".join("%.2f%%" % (100 * r) for r in rates[name]) + " |")


if __name__ == "__main__":
    main()
