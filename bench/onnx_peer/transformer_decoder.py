"""The pre-norm transformer decoder layer of the encoder-decoder benchmarks, as our engine's enc-dec
decoder computes it: causal self-attention over a K/V cache, cross-attention to the encoder frames
and a ReLU feed-forward, each behind its layer norm, with biased products; and the main of the
makers of such models.
"""
import math
import os

import torch
from torch import nn

import fastconformer as fc
from seeded_pair import maker_args, make_once

MASKED = -1e30  # added to the scores of the keys after a token: their weights are exactly 0


class Attention(nn.Module):
    def __init__(self, d, heads):
        super().__init__()
        self.heads, self.head_dim = heads, d // heads
        self.q, self.k, self.v, self.o = (nn.Linear(d, d) for _ in range(4))

    def split(self, x):  # [1, N, D] -> [1, H, N, hd]
        return x.reshape(1, x.shape[1], self.heads, self.head_dim).transpose(1, 2)

    def attend(self, q, k, v, mask=None):  # q [1, H, N, hd], k, v [1, H, M, hd]
        scores = torch.matmul(q, k.transpose(-2, -1)) / math.sqrt(self.head_dim)
        if mask is not None:
            scores = scores + mask
        out = torch.matmul(torch.softmax(scores, dim=-1), v)
        return self.o(out.transpose(1, 2).flatten(2))

    def cross_kv(self, frames):  # [1, T', D] -> k, v [1, H, T', hd]
        return self.split(self.k(frames)), self.split(self.v(frames))


class DecoderLayer(nn.Module):
    def __init__(self, d_model, heads, d_ff):
        super().__init__()
        self.norm1, self.norm2, self.norm3 = (nn.LayerNorm(d_model) for _ in range(3))
        self.self_attn = Attention(d_model, heads)
        self.cross_attn = Attention(d_model, heads)
        self.up = nn.Linear(d_model, d_ff)
        self.down = nn.Linear(d_ff, d_model)

    def forward(self, x, cache, cross_k, cross_v, mask):
        """cache(new_k, new_v) ([1, H, N, hd] each) returns the layer's keys and values after them,
        which the tokens attend to under `mask` and the layer returns beside x."""
        a = self.self_attn
        n = self.norm1(x)
        k, v = cache(a.split(a.k(n)), a.split(a.v(n)))
        x = x + a.attend(a.split(a.q(n)), k, v, mask)
        c = self.cross_attn
        x = x + c.attend(c.split(c.q(self.norm2(x))), cross_k, cross_v)
        x = x + self.down(torch.relu(self.up(self.norm3(x))))
        return x, k, v

    def tensors(self, prefix, names):
        """(GGUF name, value) of the layer: names maps "norm1".."norm3", "self_attn", "cross_attn",
        "q", "k", "v", "o", "up" and "down" to the file's parts, joined by dots after `prefix`."""
        t = lambda p: p.detach().numpy()  # noqa: E731
        out = []
        for norm in ("norm1", "norm2", "norm3"):
            m = getattr(self, norm)
            out += [(prefix + names[norm] + ".weight", t(m.weight)), (prefix + names[norm] + ".bias", t(m.bias))]
        for attn in ("self_attn", "cross_attn"):
            for proj in ("q", "k", "v", "o"):
                lin = getattr(getattr(self, attn), proj)
                name = prefix + names[attn] + "." + names[proj]
                out += [(name + ".weight", t(lin.weight)), (name + ".bias", t(lin.bias))]
        for lin in ("up", "down"):
            m = getattr(self, lin)
            out += [(prefix + names[lin] + ".weight", t(m.weight)), (prefix + names[lin] + ".bias", t(m.bias))]
        return out


def causal_mask(positions, keys):
    """[N, M]: 0 where key m is at or before the token's position, MASKED after it."""
    return (torch.arange(keys, dtype=torch.int64).unsqueeze(0) > positions.unsqueeze(1)).to(torch.float32) * MASKED



def make_enc_dec_models(description, family, dims, seed, build, write_gguf, export_encoder, decoder_graphs):
    """The main of an encoder-decoder model maker: "--dims D --out-dir DIR [--seed N]" writes
    DIR/<family>-D.gguf and the encoder graph DIR/<family>-D.onnx (seeded_pair.make_once, with its int8
    graph), then each graph DIR/<family>-D<suffix>.onnx of `decoder_graphs` ((suffix, export) pairs)
    that is missing. build(d) is the module of the dims d, its weights seeded (fastconformer.seed_weights)
    after torch's generator is, made again for each write; write_gguf(net, d, path), export_encoder(net,
    d, path) and export(net, d, path) write the files."""
    args = maker_args(description, dims, seed=seed)
    d = dims[args.dims]
    base = os.path.join(args.out_dir, "%s-%s" % (family, args.dims))

    def seeded():
        torch.manual_seed(args.seed)
        net = build(d)
        fc.seed_weights(net)
        return net.eval()

    def write(gguf_path, onnx_path):
        net = seeded()
        write_gguf(net, d, gguf_path)
        export_encoder(net, d, onnx_path)

    make_once(base, write)
    for suffix, export in decoder_graphs:
        path = base + suffix + ".onnx"
        if not os.path.exists(path):
            export(seeded(), d, path + ".part")
            os.replace(path + ".part", path)
