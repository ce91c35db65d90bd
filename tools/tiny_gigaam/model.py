"""PyTorch reference of the GigaAM CTC layout at tiny size.

Two stride-2 subsampling convolutions with ReLU, conformer layers (half-step feed-forward, rotary
self-attention whose rotation is applied to the normalised input before the query and key projections,
convolution module with layer norm, half-step feed-forward, output norm) and a kernel-1 convolution as
the CTC head. Padded batches are masked so that every utterance computes exactly what it computes alone.
"""
import math

import torch
import torch.nn as nn
import torch.nn.functional as F

ROPE_BASE = 5000.0
NORM_EPS = 1e-5


class HParams:
    def __init__(self, feat_in=64, d_model=128, n_heads=4, d_ff=512, n_layers=4, conv_kernel=15,
                 subs_kernel_size=5, num_classes=37):
        self.feat_in = feat_in
        self.d_model = d_model
        self.n_heads = n_heads
        self.d_ff = d_ff
        self.n_layers = n_layers
        self.conv_kernel = conv_kernel
        self.subs_kernel_size = subs_kernel_size
        self.num_classes = num_classes

    def as_dict(self):
        return dict(self.__dict__)


def subsampled_length(n):
    """Output length of one stride-2 convolution with kernel k and padding (k - 1) / 2, k odd."""
    return (n - 1) // 2 + 1


def encoder_length(n_frames):
    return subsampled_length(subsampled_length(n_frames))


def length_mask(lengths, width):
    """[B, width] bool, True on valid positions."""
    return torch.arange(width, device=lengths.device)[None, :] < lengths[:, None]


def rotate_neox(x):
    """x: [B, T, H, hd]; rotary embedding pairing dimension i with i + hd/2, positions 0 .. T-1."""
    _, t, _, hd = x.shape
    half = hd // 2
    inv_freq = ROPE_BASE ** (-torch.arange(0, half, dtype=torch.float32) * 2.0 / hd)
    angles = torch.arange(t, dtype=torch.float32)[:, None] * inv_freq[None, :]
    cos = torch.cos(angles)[None, :, None, :]
    sin = torch.sin(angles)[None, :, None, :]
    x0, x1 = x[..., :half], x[..., half:]
    return torch.cat([x0 * cos - x1 * sin, x0 * sin + x1 * cos], dim=-1)


class FeedForward(nn.Module):
    def __init__(self, d, d_ff):
        super().__init__()
        self.linear1 = nn.Linear(d, d_ff)
        self.linear2 = nn.Linear(d_ff, d)

    def forward(self, x):
        return self.linear2(F.silu(self.linear1(x)))


class RotaryAttention(nn.Module):
    def __init__(self, d, n_heads):
        super().__init__()
        self.n_heads = n_heads
        self.linear_q = nn.Linear(d, d)
        self.linear_k = nn.Linear(d, d)
        self.linear_v = nn.Linear(d, d)
        self.linear_out = nn.Linear(d, d)

    def forward(self, a, key_mask):
        b, t, d = a.shape
        h = self.n_heads
        hd = d // h
        rotated = rotate_neox(a.view(b, t, h, hd)).reshape(b, t, d)
        q = self.linear_q(rotated).view(b, t, h, hd).transpose(1, 2)
        k = self.linear_k(rotated).view(b, t, h, hd).transpose(1, 2)
        v = self.linear_v(a).view(b, t, h, hd).transpose(1, 2)
        scores = torch.matmul(q, k.transpose(-1, -2)) / math.sqrt(hd)
        if key_mask is not None:
            scores = scores.masked_fill(~key_mask[:, None, None, :], -1e30)
        out = torch.matmul(torch.softmax(scores, dim=-1), v)
        return self.linear_out(out.transpose(1, 2).reshape(b, t, d))


class ConvModule(nn.Module):
    def __init__(self, d, kernel):
        super().__init__()
        self.pointwise1 = nn.Conv1d(d, 2 * d, 1)
        self.depthwise = nn.Conv1d(d, d, kernel, padding=(kernel - 1) // 2, groups=d)
        self.ln = nn.LayerNorm(d, eps=NORM_EPS)
        self.pointwise2 = nn.Conv1d(d, d, 1)

    def forward(self, x, valid):
        y = F.glu(self.pointwise1(x.transpose(1, 2)), dim=1)
        if valid is not None:
            y = y * valid[:, None, :]
        y = self.depthwise(y)
        y = F.silu(self.ln(y.transpose(1, 2)))
        return self.pointwise2(y.transpose(1, 2)).transpose(1, 2)


class ConformerLayer(nn.Module):
    def __init__(self, hp):
        super().__init__()
        d = hp.d_model
        self.norm_ff1 = nn.LayerNorm(d, eps=NORM_EPS)
        self.ff1 = FeedForward(d, hp.d_ff)
        self.norm_attn = nn.LayerNorm(d, eps=NORM_EPS)
        self.attn = RotaryAttention(d, hp.n_heads)
        self.norm_conv = nn.LayerNorm(d, eps=NORM_EPS)
        self.conv = ConvModule(d, hp.conv_kernel)
        self.norm_ff2 = nn.LayerNorm(d, eps=NORM_EPS)
        self.ff2 = FeedForward(d, hp.d_ff)
        self.norm_out = nn.LayerNorm(d, eps=NORM_EPS)

    def forward(self, x, key_mask, valid, taps=None):
        x = x + 0.5 * self.ff1(self.norm_ff1(x))
        x = x + self.attn(self.norm_attn(x), key_mask)
        if taps is not None:
            taps.append(("after_attn", x))
        x = x + self.conv(self.norm_conv(x), valid)
        if taps is not None:
            taps.append(("after_conv", x))
        x = x + 0.5 * self.ff2(self.norm_ff2(x))
        return self.norm_out(x)


class TinyGigaam(nn.Module):
    def __init__(self, hp):
        super().__init__()
        self.hp = hp
        k = hp.subs_kernel_size
        self.conv0 = nn.Conv1d(hp.feat_in, hp.d_model, k, stride=2, padding=(k - 1) // 2)
        self.conv2 = nn.Conv1d(hp.d_model, hp.d_model, k, stride=2, padding=(k - 1) // 2)
        self.blocks = nn.ModuleList([ConformerLayer(hp) for _ in range(hp.n_layers)])
        self.ctc = nn.Conv1d(hp.d_model, hp.num_classes, 1)

    def encode(self, mel, mel_lengths=None, taps=None):
        """mel: [B, feat_in, T] -> (encoder output [B, T', d_model], encoder lengths [B])."""
        n1 = subsampled_length(mel.shape[2])
        n2 = subsampled_length(n1)
        masked = mel_lengths is not None
        lengths = mel_lengths if masked else torch.full((mel.shape[0],), mel.shape[2], dtype=torch.long)
        l1 = torch.div(lengths - 1, 2, rounding_mode="floor") + 1
        l2 = torch.div(lengths - 1, 4, rounding_mode="floor") + 1
        x = F.relu(self.conv0(mel))
        if masked:
            x = x * length_mask(l1, n1)[:, None, :]
        x = F.relu(self.conv2(x))
        if masked:
            x = x * length_mask(l2, n2)[:, None, :]
        x = x.transpose(1, 2)
        if taps is not None:
            taps.append(("subsample", x))
        key_mask = length_mask(l2, n2) if masked else None
        valid = key_mask.float() if masked else None
        for i, block in enumerate(self.blocks):
            layer_taps = [] if (taps is not None and i == 0) else None
            x = block(x, key_mask, valid, layer_taps)
            if layer_taps is not None:
                taps.extend(("block.0." + name, t) for name, t in layer_taps)
            if taps is not None:
                taps.append(("block.%d.out" % i, x))
        return x, torch.clamp(l2, max=n2)

    def log_probs(self, enc):
        """enc: [B, T', d_model] -> CTC log-probabilities [B, T', num_classes]."""
        return F.log_softmax(self.ctc(enc.transpose(1, 2)).transpose(1, 2), dim=-1)
