#!/usr/bin/python3
"""Makes the Canary models of the engine-against-onnxruntime benchmark: the PyTorch FastConformer
encoder of bench/onnx_peer/fastconformer.py without x scaling and a pre-norm transformer decoder (the
math of our engine's canary architecture: the token embedding plus a position table row and a layer
norm; layers of causal self-attention, cross-attention to the encoder frames and a ReLU feed-forward,
each behind its layer norm with biased products; the final norm and the head), with seeded random
weights, at the released 1B-Flash dimensions or tiny ones, written as GGUF (architecture "canary",
prompt format "canary") and as ONNX graphs for the greedy loop the benchmark drives:
- <base>.onnx (and <base>-int8.onnx, bench/onnx_peer/onnx_int8.py): audio_signal [1, 128, T] and
  length [1] -> outputs [1, d_model, T'] and encoded_lengths [1], T free;
- <base>-cross-kv.onnx: outputs [1, d_model, T'] -> cross_k, cross_v [layers, 1, heads, T', head_dim];
- <base>-decoder.onnx: tokens [1, N] (int64), start [1] (the position of the first), past_k, past_v
  [layers, 1, heads, P, head_dim] (P = start), cross_k, cross_v -> logits [1, vocab] of the last token
  and present_k, present_v [layers, 1, heads, P + N, head_dim]; N and P free.
Files already present in the output folder are kept.
"""
import math
import os
import sys

sys.dont_write_bytecode = True

import torch  # noqa: E402
from torch import nn  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "onnx_peer"))
import fastconformer as fc  # noqa: E402
import transformer_decoder as td  # noqa: E402

# released: Canary-1B-Flash as we take it: a FastConformer of 32 blocks of 1024 (8 heads,
# feed-forward 4096, convolution kernel 9, 256 subsampling channels, 128 mel bands) and a decoder of
# 4 layers of 1024 (8 heads, feed-forward 4096, 1024 positions) over 5248 pieces.
DIMS = {
    "released": dict(n_layers=32, d_model=1024, n_heads=8, d_ff=4096, conv_kernel=9, channels=256, num_mels=128,
                     dec_layers=4, dec_heads=8, dec_ff=4096, max_position=1024, vocab=5248),
    "tiny": dict(n_layers=2, d_model=64, n_heads=4, d_ff=128, conv_kernel=9, channels=16, num_mels=128,
                 dec_layers=2, dec_heads=4, dec_ff=128, max_position=256, vocab=96),
}
# The first pieces: "<unk>" and the special pieces of a "canary" prompt.
SPECIAL = ["<unk>", "<|endoftext|>", "<|startoftranscript|>", "<|en|>", "<|transcribe|>", "<|translate|>",
           "<|pnc|>", "<|nopnc|>", "<pad>"]
LAYER_NAMES = {"norm1": "norm1", "norm2": "norm2", "norm3": "norm3", "self_attn": "self_attn",
               "cross_attn": "cross_attn", "q": "q", "k": "k", "v": "v", "o": "o", "up": "ffn.up", "down": "ffn.down"}
SPECIAL_IDS = {"endoftext_id": 1, "startoftranscript_id": 2, "lang.en_id": 3, "transcribe_id": 4,
               "translate_id": 5, "pnc_id": 6, "nopnc_id": 7, "pad_id": 8}


def position_table(rows, d):
    """The sinusoidal table of absolute positions: sin and cos of p w_i, the halves side by side."""
    pos = torch.arange(rows, dtype=torch.float32).unsqueeze(1)
    w = torch.exp(torch.arange(0, d, 2, dtype=torch.float32) * -(math.log(10000.0) / d))
    return torch.cat([torch.sin(pos * w), torch.cos(pos * w)], dim=1)


class Canary(nn.Module):
    def __init__(self, d):
        super().__init__()
        dm = d["d_model"]
        self.encoder = fc.Encoder(d, xscaling=False)
        self.token = nn.Embedding(d["vocab"], dm)
        self.register_buffer("pos_enc", position_table(d["max_position"], dm))
        self.embed_norm = nn.LayerNorm(dm)
        self.layers = nn.ModuleList(td.DecoderLayer(dm, d["dec_heads"], d["dec_ff"]) for _ in range(d["dec_layers"]))
        self.norm = nn.LayerNorm(dm)
        self.head = nn.Linear(dm, d["vocab"])

    def gguf_tensors(self, d):
        t = lambda p: p.detach().numpy()  # noqa: E731
        out = fc.encoder_tensors(self.encoder, d)
        out += [("dec.embed.token.weight", t(self.token.weight)), ("dec.embed.pos_enc", t(self.pos_enc)),
                ("dec.embed.norm.weight", t(self.embed_norm.weight)), ("dec.embed.norm.bias", t(self.embed_norm.bias))]
        for i, layer in enumerate(self.layers):
            out += layer.tensors("dec.layer.%d." % i, LAYER_NAMES)
        out += [("dec.norm.weight", t(self.norm.weight)), ("dec.norm.bias", t(self.norm.bias)),
                ("dec.head.weight", t(self.head.weight)), ("dec.head.bias", t(self.head.bias))]
        return out


class EncoderGraph(nn.Module):
    def __init__(self, net):
        super().__init__()
        self.encoder = net.encoder

    def forward(self, audio_signal, length):
        return self.encoder(audio_signal).transpose(1, 2), fc.encoded_lengths(length)


class CrossKvGraph(nn.Module):
    def __init__(self, net):
        super().__init__()
        self.layers = net.layers

    def forward(self, outputs):  # [1, D, T']
        x = outputs.transpose(1, 2)
        kvs = [layer.cross_attn.cross_kv(x) for layer in self.layers]
        return torch.stack([k for k, _ in kvs]), torch.stack([v for _, v in kvs])


class DecoderGraph(nn.Module):
    def __init__(self, net):
        super().__init__()
        self.net = net

    def forward(self, tokens, start, past_k, past_v, cross_k, cross_v):
        net = self.net
        n = tokens.shape[1]
        positions = start + torch.arange(n, dtype=torch.int64)
        x = net.embed_norm(net.token(tokens) + net.pos_enc[positions].unsqueeze(0))
        mask = td.causal_mask(positions, past_k.shape[3] + n)
        present_k, present_v = [], []
        for i, layer in enumerate(net.layers):
            def grown(k, v, i=i):
                return torch.cat([past_k[i], k], dim=2), torch.cat([past_v[i], v], dim=2)
            x, k, v = layer(x, grown, cross_k[i], cross_v[i], mask)
            present_k.append(k)
            present_v.append(v)
        logits = net.head(net.norm(x[:, -1]))
        return logits, torch.stack(present_k), torch.stack(present_v)


def write_gguf(net, d, path):
    w = fc.gguf_writer(path, "canary")
    w.add_name("seeded Canary (benchmark)")
    enc, dec, tk = "stt.canary.encoder.", "stt.canary.decoder.", "stt.canary.tokenizer."
    fc.add_encoder_keys(w, enc, d)
    w.add_uint32(dec + "n_layers", d["dec_layers"])
    w.add_uint32(dec + "d_model", d["d_model"])
    w.add_uint32(dec + "n_heads", d["dec_heads"])
    w.add_uint32(dec + "d_ff", d["dec_ff"])
    w.add_uint32(dec + "max_position", d["max_position"])
    w.add_uint32(dec + "vocab_size", d["vocab"])
    w.add_string(dec + "activation", "relu")
    w.add_bool(dec + "pre_ln", True)
    w.add_bool(dec + "learn_positional_encodings", False)
    w.add_bool(dec + "encoder_decoder_proj", False)
    w.add_string(tk + "prompt_format", "canary")
    w.add_bool(tk + "single_sp", True)
    w.add_array(tk + "lang_codes", ["en"])
    for key, value in SPECIAL_IDS.items():
        w.add_int32("stt.canary.special." + key, value)
    fc.add_frontend_keys(w, d)
    w.add_string("stt.frontend.pad_mode", "constant")
    fc.add_special_vocabulary(w, SPECIAL, [2] + [3] * (len(SPECIAL) - 1), d["vocab"], SPECIAL_IDS["endoftext_id"])
    fc.write_tensors(w, net.gguf_tensors(d))


def export_encoder(net, d, path):
    fc.export_mel_graph(EncoderGraph(net), d, path, ["outputs", "encoded_lengths"], {"outputs": {2: "enc_frames"}})


def export_cross_kv(net, d, path):
    frames = torch.randn(1, d["d_model"], 25)
    fc.export_onnx(CrossKvGraph(net), (frames,), path, input_names=["outputs"], output_names=["cross_k", "cross_v"],
                   dynamic_axes={"outputs": {2: "enc_frames"}, "cross_k": {3: "enc_frames"},
                                 "cross_v": {3: "enc_frames"}})


def export_decoder(net, d, path):
    heads, hd = d["dec_heads"], d["d_model"] // d["dec_heads"]
    past = torch.randn(d["dec_layers"], 1, heads, 3, hd)
    cross = torch.randn(d["dec_layers"], 1, heads, 25, hd)
    tokens = torch.tensor([[2, 3]], dtype=torch.int64)
    start = torch.tensor([3], dtype=torch.int64)
    fc.export_onnx(DecoderGraph(net), (tokens, start, past, past, cross, cross), path,
                   input_names=["tokens", "start", "past_k", "past_v", "cross_k", "cross_v"],
                   output_names=["logits", "present_k", "present_v"],
                   dynamic_axes={"tokens": {1: "new"}, "past_k": {3: "past"}, "past_v": {3: "past"},
                                 "cross_k": {3: "enc_frames"}, "cross_v": {3: "enc_frames"},
                                 "present_k": {3: "total"}, "present_v": {3: "total"}})


if __name__ == "__main__":
    td.make_enc_dec_models(__doc__, "canary", DIMS, 20240602, Canary, write_gguf, export_encoder,
                           [("-cross-kv", export_cross_kv), ("-decoder", export_decoder)])
