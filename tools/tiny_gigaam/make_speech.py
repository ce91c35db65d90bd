#!/usr/bin/python3
"""Synthesises random sentences over the tiny GigaAM vocabulary with espeak-ng and sox.

Writes <out>/<index>.wav (16 kHz mono 16-bit PCM) and <out>/manifest.tsv ("file<TAB>text" per line).
The same seed, voice set and condition always give the same sentences, voices and audio. With --pad-ms,
each sentence gets a lead and a tail of random length, each either digital silence or the sentence's own
noise, as a recording holds before and after the words; the sentences themselves stay those of the seed.

Conditions: "clean" (faint white noise); "noisy" (white, pink or babble noise at --snr-db); "rate" (the
same sentences spoken slow or fast); "augmented" (training speech: every voice variant, wide rates and
pitches, quiet to full levels that drift, any noise kind at a wide range of SNRs, band limits). The noisy
and rate sets of a seed hold the sentences and voices of its clean set.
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

CONDITIONS = ("clean", "noisy", "rate", "augmented")


def random_words(rng):
    n_words = int(rng.integers(V.MIN_WORDS, V.MAX_WORDS + 1))
    return " ".join(V.WORDS[int(k)] for k in rng.integers(0, len(V.WORDS), n_words))


def augmentation(rng, voices):
    """The settings an augmented sentence draws in place of the clean ones."""
    band_limited = bool(rng.uniform() < V.AUG_BAND_LIMIT_PROBABILITY)
    highpass = float(rng.uniform(*V.AUG_HIGHPASS_HZ_RANGE))
    lowpass = float(rng.uniform(*V.AUG_LOWPASS_HZ_RANGE))
    return {
        "voice": voices[int(rng.integers(0, len(voices)))] + "+" + V.ALL_VARIANTS[int(rng.integers(0, len(V.ALL_VARIANTS)))],
        "speed": int(rng.integers(V.AUG_SPEED_RANGE[0], V.AUG_SPEED_RANGE[1] + 1)),
        "pitch": int(rng.integers(V.AUG_PITCH_RANGE[0], V.AUG_PITCH_RANGE[1] + 1)),
        "gain": float(10.0 ** (rng.uniform(*V.AUG_PEAK_DB_RANGE) / 20.0)),
        "drift_db": float(rng.uniform(*V.AUG_DRIFT_DB_RANGE)),
        "noise": V.NOISE_KINDS[int(rng.integers(0, len(V.NOISE_KINDS)))],
        "snr_db": float(rng.uniform(*V.AUG_SNR_DB_RANGE)),
        "band_hz": (highpass, lowpass) if band_limited else None,
    }


def utterance_plan(seed, count, voices, pad_ms=0, condition="clean", snr_db=None):
    rng = np.random.default_rng(seed)
    # The padding and the condition have generators of their own, so that they leave the sentences of the
    # seed unchanged.
    pad_rng = np.random.default_rng([seed, 1])
    condition_rng = np.random.default_rng([seed, 2])
    plan = []
    for i in range(count):
        item = {
            "index": i,
            "text": random_words(rng),
            "voice": voices[int(rng.integers(0, len(voices)))] + "+" + V.VARIANTS[int(rng.integers(0, len(V.VARIANTS)))],
            "speed": int(rng.integers(V.SPEED_RANGE[0], V.SPEED_RANGE[1] + 1)),
            "pitch": int(rng.integers(V.PITCH_RANGE[0], V.PITCH_RANGE[1] + 1)),
            "amplitude": int(rng.integers(V.AMPLITUDE_RANGE[0], V.AMPLITUDE_RANGE[1] + 1)),
            "gain": float(rng.uniform(*V.GAIN_RANGE)),
            "snr_db": float(rng.uniform(*V.SNR_DB_RANGE)),
            "noise_seed": int(rng.integers(0, 2**31 - 1)),
            "pads": [(int(pad_rng.integers(0, pad_ms * V.SAMPLE_RATE // 1000 + 1)), bool(pad_rng.integers(0, 2)))
                     for _ in ("lead", "tail")],
            "noise": "white",
            "drift_db": 0.0,
            "band_hz": None,
        }
        if condition == "noisy":
            item["noise"] = V.NOISE_KINDS[int(condition_rng.integers(0, len(V.NOISE_KINDS)))]
            item["snr_db"] = float(snr_db)
        elif condition == "rate":
            lo, hi = V.SLOW_SPEED_RANGE if condition_rng.integers(0, 2) == 0 else V.FAST_SPEED_RANGE
            item["speed"] = int(condition_rng.integers(lo, hi + 1))
        elif condition == "augmented":
            item.update(augmentation(condition_rng, voices))
        plan.append(item)
    return plan


def babble_plan(seed, voices, variants):
    """Other sentences of the same voices, the talkers babble noise is made of."""
    rng = np.random.default_rng([seed, 3])
    return [{
        "text": random_words(rng),
        "voice": voices[int(rng.integers(0, len(voices)))] + "+" + variants[int(rng.integers(0, len(variants)))],
        "speed": int(rng.integers(V.SPEED_RANGE[0], V.SPEED_RANGE[1] + 1)),
        "pitch": int(rng.integers(V.PITCH_RANGE[0], V.PITCH_RANGE[1] + 1)),
        "amplitude": 100,
    } for _ in range(V.BABBLE_POOL_SIZE)]


def speak(item):
    voiced = subprocess.run(
        ["espeak-ng", "-v", item["voice"], "-s", str(item["speed"]), "-p", str(item["pitch"]),
         "-a", str(item["amplitude"]), "--stdout", item["text"]],
        check=True, capture_output=True)
    raw = subprocess.run(
        ["sox", "-q", "-D", "-t", "wav", "-", "-t", "raw", "-r", str(V.SAMPLE_RATE), "-e", "signed", "-b", "16",
         "-c", "1", "-"],
        input=voiced.stdout, check=True, capture_output=True).stdout
    return np.frombuffer(raw, dtype=np.int16).astype(np.float64) / 32768.0


def unit_rms(x):
    return x / max(np.sqrt(np.mean(x * x)), 1e-12)


def make_noise(kind, n, rng, babble_pool):
    """Noise of unit RMS."""
    if kind == "white":
        return rng.standard_normal(n)
    if kind == "pink":
        spectrum = np.fft.rfft(rng.standard_normal(n))
        spectrum[0] = 0.0
        spectrum[1:] /= np.sqrt(np.arange(1, spectrum.size))
        return unit_rms(np.fft.irfft(spectrum, n))
    talkers = int(rng.integers(V.BABBLE_TALKERS[0], V.BABBLE_TALKERS[1] + 1))
    mix = np.zeros(n)
    for k in rng.choice(len(babble_pool), talkers, replace=False):
        talker = unit_rms(babble_pool[k])
        mix += np.resize(np.roll(talker, -int(rng.integers(0, talker.size))), n)
    return unit_rms(mix)


def band_limit(x, highpass_hz, lowpass_hz):
    """A microphone's response: second-order high-pass, fourth-order low-pass (zero phase)."""
    f = np.fft.rfftfreq(x.size, 1.0 / V.SAMPLE_RATE)
    gain = np.zeros_like(f)
    f = f[1:]
    gain[1:] = 1.0 / np.sqrt((1.0 + (highpass_hz / f) ** 4) * (1.0 + (f / lowpass_hz) ** 8))
    return np.fft.irfft(np.fft.rfft(x) * gain, x.size)


def synthesize(item, babble_pool=None):
    x = speak(item)
    if item["drift_db"]:
        x = x * 10.0 ** (item["drift_db"] / 20.0 * np.linspace(-0.5, 0.5, x.size))
    peak = max(np.max(np.abs(x)), 1e-6)
    x = x * (item["gain"] * 0.9 / peak)
    rms = np.sqrt(np.mean(x * x)) if x.size else 0.0
    (lead, noisy_lead), (tail, noisy_tail) = item["pads"]
    x = np.concatenate([np.zeros(lead), x, np.zeros(tail)])
    noise = make_noise(item["noise"], x.size, np.random.default_rng(item["noise_seed"]), babble_pool)
    if not noisy_lead:
        noise[:lead] = 0.0
    if not noisy_tail:
        noise[x.size - tail:] = 0.0
    x = x + noise * rms * 10.0 ** (-item["snr_db"] / 20.0)
    if item["band_hz"] is not None:
        x = band_limit(x, *item["band_hz"])
    return np.clip(np.round(x * 32767.0), -32768, 32767).astype(np.int16)


def write_wav(path, samples):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(V.SAMPLE_RATE)
        w.writeframes(samples.tobytes())


_babble_pool = None


def set_babble_pool(pool):
    global _babble_pool
    _babble_pool = pool


def render(job):
    item, out_dir = job
    name = "%05d.wav" % item["index"]
    write_wav(os.path.join(out_dir, name), synthesize(item, _babble_pool))
    return name


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--out", required=True, help="output folder (created)")
    ap.add_argument("--count", type=int, required=True)
    ap.add_argument("--seed", type=int, required=True)
    ap.add_argument("--voices", choices=["train", "held-out"], required=True)
    ap.add_argument("--jobs", type=int, default=1)
    ap.add_argument("--pad-ms", type=int, default=0, help="longest lead and tail around each sentence")
    ap.add_argument("--condition", choices=CONDITIONS, default="clean")
    ap.add_argument("--snr-db", type=float, help="signal-to-noise ratio of the noisy condition")
    args = ap.parse_args()
    if (args.condition == "noisy") != (args.snr_db is not None):
        ap.error("--snr-db goes with --condition noisy, and only with it")

    os.makedirs(args.out, exist_ok=True)
    voices = V.TRAIN_VOICES if args.voices == "train" else V.HELD_OUT_VOICES
    plan = utterance_plan(args.seed, args.count, voices, args.pad_ms, args.condition, args.snr_db)
    jobs = [(item, args.out) for item in plan]
    with Pool(args.jobs) as pool:
        babble_pool = None
        if any(item["noise"] == "babble" for item in plan):
            variants = V.ALL_VARIANTS if args.condition == "augmented" else V.VARIANTS
            babble_pool = pool.map(speak, babble_plan(args.seed, voices, variants))
    set_babble_pool(babble_pool)
    if args.jobs > 1:
        with Pool(args.jobs, initializer=set_babble_pool, initargs=(babble_pool,)) as pool:
            names = pool.map(render, jobs, chunksize=16)
    else:
        names = [render(j) for j in jobs]
    with open(os.path.join(args.out, "manifest.tsv"), "w", encoding="utf-8") as f:
        for name, item in zip(names, plan):
            f.write("%s\t%s\n" % (name, item["text"]))


if __name__ == "__main__":
    main()
