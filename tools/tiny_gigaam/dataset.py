"""Loads a folder written by make_speech.py into log-mel features and token ids."""
import os
import wave
from multiprocessing import Pool

import numpy as np

import frontend
import vocabulary as V

_WORD_ID = {w: i for i, w in enumerate(V.WORDS)}


def read_wav(path):
    with wave.open(path, "rb") as w:
        if w.getnchannels() != 1 or w.getsampwidth() != 2 or w.getframerate() != frontend.SAMPLE_RATE:
            raise ValueError("%s: expected 16 kHz mono 16-bit PCM" % path)
        return np.frombuffer(w.readframes(w.getnframes()), dtype=np.int16).astype(np.float32) / 32768.0


def read_manifest(folder):
    items = []
    with open(os.path.join(folder, "manifest.tsv"), encoding="utf-8") as f:
        for line in f:
            name, text = line.rstrip("\n").split("\t")
            items.append((name, text))
    return items


def token_ids(text):
    return [_WORD_ID[w] for w in text.split()]


def _features_of(path):
    return frontend.log_mel(read_wav(path))


def load_features(folder, jobs=1):
    """-> list of (name, text, mel [num_mels, frames] float32, token id list)."""
    entries = read_manifest(folder)
    paths = [os.path.join(folder, name) for name, _ in entries]
    with Pool(jobs) as pool:
        mels = pool.map(_features_of, paths, chunksize=32)
    return [(name, text, mel, token_ids(text)) for (name, text), mel in zip(entries, mels)]
