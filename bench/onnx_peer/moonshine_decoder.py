"""The Moonshine decoder of the engine-against-onnxruntime benchmarks, as our engine's rotary decoder
computes it: pre-norm blocks of rotated causal self-attention, cross-attention and a gated SiLU
feed-forward (norms without bias, projections without bias); with the rotary embedding, the attention
heads and the unigram vocabulary both Moonshine families' GGUF files carry.
"""
import math

import torch
from torch import nn

ROPE_THETA = 10000.0
PAD_ID, START_ID, EOS_ID = 0, 1, 2
WORD = "\u2581"


def rope_dims(head_dim, factor):
    dims = int(head_dim * factor)
    return dims - dims % 2


def rotate(x, positions, dims):
    """Normal-mode rotary embedding of the first `dims` values of each head of x [B, H, n, hd]
    (neighbouring pairs rotate) at `positions` [n]."""
    inv_freq = ROPE_THETA ** (-torch.arange(0, dims, 2, dtype=torch.float32) / dims)
    angles = positions.to(torch.float32).unsqueeze(1) * inv_freq.unsqueeze(0)  # [n, dims / 2]
    cos, sin = torch.cos(angles), torch.sin(angles)
    pairs = x[..., :dims].reshape(x.shape[0], x.shape[1], x.shape[2], dims // 2, 2)
    a, b = pairs[..., 0], pairs[..., 1]
    turned = torch.stack((a * cos - b * sin, a * sin + b * cos), dim=-1).flatten(-2)
    return torch.cat((turned, x[..., dims:]), dim=-1)


class Norm(nn.Module):
    """LayerNorm with a gain and no bias (a zero bias in the graph: onnxruntime's normalisation fusions
    fail on a LayerNormalization without one)."""

    def __init__(self, d):
        super().__init__()
        self.weight = nn.Parameter(torch.ones(d))
        self.register_buffer("zero", torch.zeros(d), persistent=False)

    def forward(self, x):
        return nn.functional.layer_norm(x, self.weight.shape, self.weight, self.zero, 1e-5)


class Projections(nn.Module):
    def __init__(self, d):
        super().__init__()
        self.q, self.k, self.v, self.out = (nn.Linear(d, d, bias=False) for _ in range(4))


class Heads:
    """The attention heads of dims["heads"] over dims["d"], the first `rotary_factor` of each rotated."""

    def __init__(self, dims, rotary_factor):
        self.n = dims["heads"]
        self.hd = dims["d"] // self.n
        self.rot = rope_dims(self.hd, rotary_factor)
        self.scale = 1.0 / math.sqrt(self.hd)

    def split(self, x):  # [B, n, d] -> [B, H, n, hd]
        return x.reshape(x.shape[0], x.shape[1], self.n, self.hd).transpose(1, 2)

    def attend(self, q, k, v, mask=None):  # heads -> [B, n, d]
        scores = torch.matmul(q, k.transpose(-2, -1)) * self.scale
        if mask is not None:
            scores = scores + mask
        out = torch.matmul(torch.softmax(scores, dim=-1), v)
        return out.transpose(1, 2).flatten(2)


class DecoderBlock(nn.Module):
    def __init__(self, dims):
        super().__init__()
        d = dims["d"]
        self.ffn_width = dims["ffn"]
        self.norm_self = Norm(d)
        self.self_attn = Projections(d)
        self.norm_cross = Norm(d)
        self.cross_attn = Projections(d)
        self.norm_ffn = Norm(d)
        self.ffn = nn.Module()
        self.ffn.fc1 = nn.Linear(d, 2 * dims["ffn"])
        self.ffn.fc2 = nn.Linear(dims["ffn"], d)

    def cross(self, encoded, h):
        return h.split(self.cross_attn.k(encoded)), h.split(self.cross_attn.v(encoded))

    def forward(self, x, positions, past_k, past_v, cross_k, cross_v, h):
        y = self.norm_self(x)
        k = torch.cat((past_k, rotate(h.split(self.self_attn.k(y)), positions, h.rot)), dim=2)
        v = torch.cat((past_v, h.split(self.self_attn.v(y))), dim=2)
        q = rotate(h.split(self.self_attn.q(y)), positions, h.rot)
        x = x + self.self_attn.out(h.attend(q, k, v))
        q = h.split(self.cross_attn.q(self.norm_cross(x)))
        x = x + self.cross_attn.out(h.attend(q, cross_k, cross_v))
        u = self.ffn.fc1(self.norm_ffn(x))
        gated = u[..., :self.ffn_width] * nn.functional.silu(u[..., self.ffn_width:])
        return x + self.ffn.fc2(gated), k, v


def scale_decoder_ffn(blocks, gain):
    """Scales the blocks' feed-forward outputs up so that they, not the input token's own embedding,
    lead the head: random weights then decode a long chain of distinct tokens rather than echoing one."""
    with torch.no_grad():
        for block in blocks:
            block.ffn.fc2.weight.mul_(gain)


def add_vocabulary(w, vocab):
    """`vocab` unigram pieces: "<unk>", "<s>", "</s>", then "p<i>", every third beginning a word."""
    pieces = ["<unk>", "<s>", "</s>"] + [(WORD if i % 3 == 0 else "") + "p%d" % i for i in range(3, vocab)]
    w.add_string("tokenizer.ggml.model", "unigram")
    w.add_array("tokenizer.ggml.tokens", pieces)
    w.add_array("tokenizer.ggml.scores", [0.0] * len(pieces))
    w.add_array("tokenizer.ggml.token_type", [3, 3, 3] + [1] * (len(pieces) - 3))
    w.add_int32("tokenizer.ggml.unknown_token_id", PAD_ID)
    w.add_int32("tokenizer.ggml.bos_token_id", START_ID)
    w.add_int32("tokenizer.ggml.eos_token_id", EOS_ID)
