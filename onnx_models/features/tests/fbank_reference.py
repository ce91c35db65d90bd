"""Reference log-mel features in numpy (float64 maths, numpy's FFT) for the feature tests.

Usage: fbank_reference.py <samples.f32> <output.f32> <mode> [options]
  mode fbank:       pre-emphasis 0.97, Hamming, 80 mels, 400/160, 20-8000 Hz, FFT 512, snip edges;
                    option "scaled" multiplies the samples by 32768 first.
  mode spectrogram: Hann, 64 mels, 320/160, 0-8000 Hz, FFT 320.
The samples and the output are raw little-endian float32; the output is frames x mels.
"""
import sys

import numpy as np


def mel(f):
    return 1127.0 * np.log(1.0 + f / 700.0)


def filterbank(mels, fft_size, rate, low, high):
    points = np.linspace(mel(low), mel(high), mels + 2)
    edges = 700.0 * (np.exp(points / 1127.0) - 1.0) * fft_size / rate
    bins = np.arange(fft_size // 2 + 1, dtype=np.float64)
    weights = np.zeros((mels, bins.size))
    for m in range(mels):
        left, centre, right = edges[m], edges[m + 1], edges[m + 2]
        rising = (bins > left) & (bins < centre)
        falling = (bins >= centre) & (bins < right)
        weights[m, rising] = (bins[rising] - left) / (centre - left)
        weights[m, falling] = (right - bins[falling]) / (right - centre)
    return weights


def fbank(samples, scaled):
    x = samples.astype(np.float64) * (32768.0 if scaled else 1.0)
    length, shift, fft_size = 400, 160, 512
    if x.size < length:
        return np.zeros((0, 80))
    frames = (x.size - length) // shift + 1
    n = np.arange(length)
    window = 0.54 - 0.46 * np.cos(2 * np.pi * n / (length - 1))
    weights = filterbank(80, fft_size, 16000, 20.0, 8000.0)
    out = np.zeros((frames, 80))
    for i in range(frames):
        frame = x[i * shift:i * shift + length].copy()
        emphasised = np.empty_like(frame)
        emphasised[1:] = frame[1:] - 0.97 * frame[:-1]
        emphasised[0] = frame[0] * (1 - 0.97)
        spectrum = np.fft.rfft(emphasised * window, fft_size)
        power = spectrum.real ** 2 + spectrum.imag ** 2
        out[i] = np.log(np.maximum(weights @ power, 1e-10))
    return out


def spectrogram(samples):
    x = samples.astype(np.float64)
    length, shift = 320, 160
    if x.size < length:
        return np.zeros((0, 64))
    frames = (x.size - length) // shift + 1
    n = np.arange(length)
    window = 0.5 * (1 - np.cos(2 * np.pi * n / length))
    weights = filterbank(64, length, 16000, 0.0, 8000.0)
    columns = []
    for i in range(frames):
        spectrum = np.fft.rfft(x[i * shift:i * shift + length] * window, length)
        columns.append(spectrum.real ** 2 + spectrum.imag ** 2)
    mels = weights @ np.array(columns).T
    return np.log(np.clip(mels, 1e-9, 1e9)).T


def main():
    samples = np.fromfile(sys.argv[1], dtype="<f4")
    mode = sys.argv[3]
    options = sys.argv[4:]
    out = fbank(samples, "scaled" in options) if mode == "fbank" else spectrogram(samples)
    out.astype("<f4").tofile(sys.argv[2])


if __name__ == "__main__":
    main()
