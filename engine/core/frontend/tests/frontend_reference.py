#!/usr/bin/python3
"""Independent float64 numpy reference of the engine's feature front ends.

Usage: frontend_reference.py {mel|kaldi|slaney} CONFIG INPUT OUTPUT
CONFIG holds key=value lines; tables are given as paths to raw float32 files.
INPUT holds raw float32 samples (ignored by slaney). OUTPUT receives two int64
values (rows, cols) followed by rows x cols float64 values, row-major.
"""
import sys

import numpy as np


def read_config(path):
    config = {}
    with open(path) as f:
        for line in f:
            line = line.strip()
            if line:
                key, value = line.split("=", 1)
                config[key] = value
    return config


def table(config, key):
    path = config.get(key, "")
    return np.fromfile(path, dtype=np.float32).astype(np.float64) if path else None


def slaney_filterbank(sample_rate, n_fft, num_mels, f_min, f_max):
    def hz_to_mel(f):
        f = np.asarray(f, dtype=np.float64)
        with np.errstate(divide="ignore"):
            logarithmic = 15.0 + np.log(f / 1000.0) / (np.log(6.4) / 27.0)
        return np.where(f >= 1000.0, logarithmic, f * 3.0 / 200.0)

    def mel_to_hz(m):
        return np.where(m >= 15.0, 1000.0 * np.exp((m - 15.0) * np.log(6.4) / 27.0), m * 200.0 / 3.0)

    edges = mel_to_hz(np.linspace(hz_to_mel(f_min), hz_to_mel(f_max), num_mels + 2))
    bin_hz = np.arange(n_fft // 2 + 1) * sample_rate / n_fft
    widths = np.diff(edges)
    ramps = edges[:, None] - bin_hz[None, :]
    rising = -ramps[:-2] / widths[:-1, None]
    falling = ramps[2:] / widths[1:, None]
    weights = np.maximum(0.0, np.minimum(rising, falling))
    return weights * (2.0 / (edges[2:] - edges[:-2]))[:, None]


def mel(config, x):
    sample_rate = int(config["sample_rate"])
    num_mels = int(config["num_mels"])
    n_fft = int(config["n_fft"])
    win = int(config["win_length"])
    hop = int(config["hop_length"])
    pre = float(config["pre_emphasis"])
    pad_mode = config["pad_mode"]
    normalize = config["normalize"]
    log_floor = float(config["log_floor"])
    frames_ceil = config["frames_ceil"] == "1"
    wanted = int(config["n_frames_wanted"])
    power_of_two = n_fft & (n_fft - 1) == 0
    n = len(x)

    y = x.astype(np.float64)
    if pre != 0.0:
        y = np.concatenate([y[:1], y[1:] - pre * y[:-1]])

    window = np.zeros(n_fft)
    stored = table(config, "window_table")
    if stored is not None:
        stored = stored[:win]
        offset = 0 if pad_mode == "none" else (n_fft - win) // 2
        window[offset:offset + len(stored)] = stored
    else:
        span = win if config["window"] == "hann_periodic" else win - 1
        window[(n_fft - win) // 2:(n_fft - win) // 2 + win] = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(win) / span)

    if pad_mode == "none":
        frames = (n - win) // hop + 1
    else:
        frames = -(-n // hop) if frames_ceil else n // hop + 1
    if power_of_two and pad_mode == "none":
        padded = np.concatenate([y, np.zeros(n_fft - win)])
    else:
        mode = "constant" if pad_mode in ("none", "constant") else "reflect"
        padded = np.pad(y, n_fft // 2, mode=mode)

    index = np.arange(frames)[:, None] * hop + np.arange(n_fft)[None, :]
    power = np.abs(np.fft.rfft(padded[index] * window, axis=1)) ** 2
    filterbank = table(config, "mel_filterbank")
    if filterbank is None:
        filterbank = slaney_filterbank(sample_rate, n_fft, num_mels, float(config["f_min"]), float(config["f_max"]))
    energies = filterbank.reshape(num_mels, -1) @ power.T

    if normalize in ("per_utterance", "global"):
        logs = np.log10(np.maximum(energies, 1e-10))
        n_out = wanted if wanted > 0 else frames - 1
        logs = logs[:, :n_out]
        top = logs.max() if normalize == "per_utterance" else float(config["global_log_mel_max"])
        return (np.maximum(logs, top - 8.0) + 4.0) / 4.0
    if power_of_two and log_floor > 0:
        logs = np.log(np.maximum(energies, log_floor))
    else:
        logs = np.log(energies + 2.0 ** -24)
    if normalize == "none":
        if pad_mode != "none":
            logs[:, n // hop:] = 0.0
        return logs
    used = frames - 1 if pad_mode == "constant" else frames
    if used < 2:
        return np.zeros_like(logs)
    mean = logs[:, :used].mean(axis=1, keepdims=True)
    deviation = logs[:, :used].std(axis=1, ddof=1, keepdims=True)
    out = (logs - mean) / (deviation + 1e-5)
    if pad_mode == "constant":
        out[:, -1] = 0.0
    return out


def htk_banks(sample_rate, fft_size, n_mels):
    def to_mel(f):
        return 1127.0 * np.log(1.0 + f / 700.0)

    points = to_mel(20.0) + np.arange(n_mels + 2) * (to_mel(sample_rate / 2.0) - to_mel(20.0)) / (n_mels + 1)
    edges = 700.0 * (np.exp(points / 1127.0) - 1.0)
    f = np.arange(fft_size // 2 + 1) * sample_rate / fft_size
    left, centre, right = edges[:-2, None], edges[1:-1, None], edges[2:, None]
    rising = np.where((f > left) & (f <= centre), (f - left) / (centre - left), 0.0)
    falling = np.where((f > centre) & (f < right), (right - f) / (right - centre), 0.0)
    return rising + falling


def kaldi(config, x):
    n_mels = int(config["n_mels"])
    sample_rate = int(config["sample_rate"])
    length = int(config["frame_length"])
    shift = int(config["frame_shift"])
    lfr_m = int(config["lfr_m"])
    lfr_n = int(config["lfr_n"])
    out_dim = int(config["out_dim"])
    frames = (len(x) - length) // shift + 1
    fft_size = 1 << max(0, (length - 1).bit_length())

    index = np.arange(frames)[:, None] * shift + np.arange(length)[None, :]
    f = x.astype(np.float64)[index] * (32768.0 if config["scale_to_int16"] == "1" else 1.0)
    f -= f.mean(axis=1, keepdims=True)
    f = np.concatenate([f[:, :1] * (1.0 - 0.97), f[:, 1:] - 0.97 * f[:, :-1]], axis=1)
    hamming = 0.54 - 0.46 * np.cos(2 * np.pi * np.arange(length) / (length - 1)) if length > 1 else np.ones(1)
    power = np.abs(np.fft.rfft(f * hamming, n=fft_size, axis=1)) ** 2
    logs = np.log(np.maximum(power @ htk_banks(sample_rate, fft_size, n_mels).T, np.finfo(np.float32).eps))

    n_out = -(-frames // lfr_n)
    out = np.zeros((n_out, out_dim))
    for j in range(n_out):
        for l in range(lfr_m):
            source = min(max(j * lfr_n - (lfr_m - 1) // 2 + l, 0), frames - 1)
            out[j, l * n_mels:(l + 1) * n_mels] = logs[source]
    if config["apply_cmvn"] == "1":
        out = (out + table(config, "cmvn_shift")[:out_dim]) * table(config, "cmvn_scale")[:out_dim]
    return out


def main():
    mode, config_path, input_path, output_path = sys.argv[1:5]
    config = read_config(config_path)
    if mode == "slaney":
        result = slaney_filterbank(int(config["sample_rate"]), int(config["n_fft"]), int(config["num_mels"]),
                                   float(config["f_min"]), float(config["f_max"]))
    else:
        samples = np.fromfile(input_path, dtype=np.float32)
        result = mel(config, samples) if mode == "mel" else kaldi(config, samples)
    result = np.ascontiguousarray(result, dtype=np.float64)
    with open(output_path, "wb") as f:
        np.array(result.shape, dtype=np.int64).tofile(f)
        result.tofile(f)


if __name__ == "__main__":
    main()
