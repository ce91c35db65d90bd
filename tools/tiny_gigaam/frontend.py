"""Log-mel front end of the tiny GigaAM model, the same computation the engine runs.

Frames of win_length samples every hop_length samples with no centring or padding, a periodic Hann window,
the power spectrum of an n_fft-point transform, an HTK mel filterbank without area normalisation, and
ln(clamp(x, 1e-9, 1e9)). The window and the filterbank are also written into the model file.
"""
import numpy as np

SAMPLE_RATE = 16000
N_FFT = 320
WIN_LENGTH = 320
HOP_LENGTH = 160
NUM_MELS = 64
F_MIN = 0.0
F_MAX = 8000.0
LOG_CLAMP_MIN = 1e-9
LOG_CLAMP_MAX = 1e9


def hann_window():
    n = np.arange(WIN_LENGTH, dtype=np.float64)
    return (0.5 - 0.5 * np.cos(2.0 * np.pi * n / WIN_LENGTH)).astype(np.float32)


def _hz_to_mel(f):
    return 2595.0 * np.log10(1.0 + f / 700.0)


def _mel_to_hz(m):
    return 700.0 * (10.0 ** (m / 2595.0) - 1.0)


def mel_filterbank():
    """num_mels rows of n_fft/2 + 1 weights; row m holds the triangle of mel band m."""
    n_bins = N_FFT // 2 + 1
    bin_hz = np.linspace(0.0, SAMPLE_RATE / 2.0, n_bins)
    mel_points = np.linspace(_hz_to_mel(F_MIN), _hz_to_mel(F_MAX), NUM_MELS + 2)
    hz_points = _mel_to_hz(mel_points)
    fb = np.zeros((NUM_MELS, n_bins), dtype=np.float64)
    for m in range(NUM_MELS):
        lo, mid, hi = hz_points[m], hz_points[m + 1], hz_points[m + 2]
        up = (bin_hz - lo) / (mid - lo)
        down = (hi - bin_hz) / (hi - mid)
        fb[m] = np.maximum(0.0, np.minimum(up, down))
    return fb.astype(np.float32)


_WINDOW = hann_window()
_FILTERBANK = mel_filterbank()


def frame_count(n_samples):
    return 0 if n_samples < WIN_LENGTH else (n_samples - WIN_LENGTH) // HOP_LENGTH + 1


def log_mel(samples, dtype=np.float32):
    """samples: float array in [-1, 1] at 16 kHz -> [num_mels, frames] of dtype."""
    x = np.asarray(samples, dtype=np.float32)
    n_frames = frame_count(x.size)
    if n_frames == 0:
        return np.zeros((NUM_MELS, 0), dtype=dtype)
    idx = np.arange(WIN_LENGTH)[None, :] + HOP_LENGTH * np.arange(n_frames)[:, None]
    frames = x[idx].astype(np.float64) * _WINDOW[None, :]
    spec = np.fft.rfft(frames, n=N_FFT, axis=1)
    power = (spec.real ** 2 + spec.imag ** 2).astype(dtype)
    mel = _FILTERBANK.astype(dtype) @ power.T
    return np.log(np.clip(mel, LOG_CLAMP_MIN, LOG_CLAMP_MAX)).astype(dtype)
