#!/usr/bin/python3
"""Makes the Cohere models of the engine-against-onnxruntime benchmark: the PyTorch FastConformer
encoder of bench/onnx_peer/fastconformer.py without x scaling, the projection of its frames to the
decoder's width, and the pre-norm transformer decoder of bench/onnx_peer/transformer_decoder.py (the
math of our engine's cohere_asr architecture: the token embedding plus a learned position row and a
layer norm; the layers; the final norm and a head tied to the token embedding with its own bias),
with seeded random weights, at the released dimensions or tiny ones, written as GGUF (architecture
"cohere_asr") and as ONNX graphs with the interface of the graphs the application's ONNX Cohere
engine reads:
- <base>.onnx (and <base>-int8.onnx, bench/onnx_peer/onnx_int8.py): audio_signal [1, 128, T] and
  length [1] -> n_layer_cross_k, n_layer_cross_v [layers, 1, heads, T', head_dim] (every decoder
  layer's cross-attention keys and values), encoder_out [1, T', hidden] (the projected frames, for
  the agreement check) and encoded_lengths [1], T free; the application's encoder takes samples,
  this one our features, so that both sides run on the same ones;
- <base>-decoder.onnx: tokens [1, N] (int64), in_n_layer_self_k_cache, in_n_layer_self_v_cache
  [layers, 1, heads, max_position, head_dim], n_layer_cross_k, n_layer_cross_v, offset [] (int64,
  the position of the first token) -> logits [1, 1, vocab] of the last token and
  out_n_layer_self_k_cache, out_n_layer_self_v_cache: the caches with the N tokens' keys and values
  written at offset; the tokens attend to the cache's first offset + N positions.
Files already present in the output folder are kept.
"""
import os
import sys

sys.dont_write_bytecode = True

import torch  # noqa: E402
from torch import nn  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "onnx_peer"))
import fastconformer as fc  # noqa: E402
import transformer_decoder as td  # noqa: E402

# released: the application's catalogued Cohere speech model as we take it: the decoder from the
# self-attention cache of its ONNX engine (8 layers, 8 heads of 128, 1024 positions), the encoder a
# FastConformer of 48 blocks of 1280 (8 heads, feed-forward 5120, convolution kernel 9, 256
# subsampling channels, 128 mel bands) that brings the whole to about 2 B weights, 16384 pieces.
DIMS = {
    "released": dict(n_layers=48, d_model=1280, n_heads=8, d_ff=5120, conv_kernel=9, channels=256, num_mels=128,
                     dec_layers=8, dec_hidden=1024, dec_heads=8, dec_ff=4096, max_position=1024, vocab=16384),
    "tiny": dict(n_layers=2, d_model=64, n_heads=4, d_ff=128, conv_kernel=9, channels=16, num_mels=128,
                 dec_layers=2, dec_hidden=48, dec_heads=4, dec_ff=96, max_position=256, vocab=96),
}
# The first pieces: "<unk>", the end of text and the pieces of the English prompt.
SPECIAL = ["<unk>", "<|endoftext|>", fc.WORD, "<|startofcontext|>", "<|startoftranscript|>", "<|emo:undefined|>",
           "<|en|>", "<|pnc|>", "<|noitn|>", "<|notimestamp|>", "<|nodiarize|>", "<pad>"]
EOS_ID = 1
START_ID = 4
LAYER_NAMES = {"norm1": "norm_self", "norm2": "norm_cross", "norm3": "norm_ff", "self_attn": "self_attn",
               "cross_attn": "cross_attn", "q": "q", "k": "k", "v": "v", "o": "out", "up": "ff.dense_in",
               "down": "ff.dense_out"}


class Cohere(nn.Module):
    def __init__(self, d):
        super().__init__()
        dm = d["dec_hidden"]
        self.encoder = fc.Encoder(d, xscaling=False)
        self.proj = nn.Linear(d["d_model"], dm)
        self.token = nn.Embedding(d["vocab"], dm)
        self.pos_enc = nn.Parameter(torch.randn(d["max_position"], dm) * 0.1)
        self.embed_norm = nn.LayerNorm(dm)
        self.layers = nn.ModuleList(td.DecoderLayer(dm, d["dec_heads"], d["dec_ff"]) for _ in range(d["dec_layers"]))
        self.norm = nn.LayerNorm(dm)
        self.head_bias = nn.Parameter(torch.randn(d["vocab"]) * 0.1)

    def gguf_tensors(self, d):
        t = lambda p: p.detach().numpy()  # noqa: E731
        out = fc.encoder_tensors(self.encoder, d)
        out += [("enc_dec_proj.weight", t(self.proj.weight)), ("enc_dec_proj.bias", t(self.proj.bias)),
                ("dec.embed.token.weight", t(self.token.weight)), ("dec.embed.pos_enc", t(self.pos_enc)),
                ("dec.embed.norm.weight", t(self.embed_norm.weight)), ("dec.embed.norm.bias", t(self.embed_norm.bias))]
        for i, layer in enumerate(self.layers):
            out += layer.tensors("dec.blocks.%d." % i, LAYER_NAMES)
        out += [("dec.final_norm.weight", t(self.norm.weight)), ("dec.final_norm.bias", t(self.norm.bias)),
                ("head.bias", t(self.head_bias))]
        return out


class EncoderGraph(nn.Module):
    def __init__(self, net):
        super().__init__()
        self.net = net

    def forward(self, audio_signal, length):
        frames = self.net.proj(self.net.encoder(audio_signal))  # [1, T', hidden]
        kvs = [layer.cross_attn.cross_kv(frames) for layer in self.net.layers]
        return (torch.stack([k for k, _ in kvs]), torch.stack([v for _, v in kvs]), frames,
                fc.encoded_lengths(length))


class DecoderGraph(nn.Module):
    def __init__(self, net):
        super().__init__()
        self.net = net

    def forward(self, tokens, past_k, past_v, cross_k, cross_v, offset):
        net = self.net
        positions = offset + torch.arange(tokens.shape[1], dtype=torch.int64)
        x = net.embed_norm(net.token(tokens) + net.pos_enc[positions].unsqueeze(0))
        mask = td.causal_mask(positions, past_k.shape[3])
        present_k, present_v = [], []
        for i, layer in enumerate(net.layers):
            def written(k, v, i=i):
                at = positions.view(1, 1, -1, 1).expand_as(k)
                return past_k[i].scatter(2, at, k), past_v[i].scatter(2, at, v)
            x, k, v = layer(x, written, cross_k[i], cross_v[i], mask)
            present_k.append(k)
            present_v.append(v)
        logits = nn.functional.linear(net.norm(x[:, -1:]), net.token.weight, net.head_bias)
        return logits, torch.stack(present_k), torch.stack(present_v)


def write_gguf(net, d, path):
    w = fc.gguf_writer(path, "cohere_asr")
    w.add_name("seeded Cohere (benchmark)")
    enc, dec = "stt.cohere.encoder.", "stt.cohere.decoder."
    fc.add_encoder_keys(w, enc, d)
    w.add_uint32(dec + "n_layers", d["dec_layers"])
    w.add_uint32(dec + "hidden_size", d["dec_hidden"])
    w.add_uint32(dec + "n_heads", d["dec_heads"])
    w.add_uint32(dec + "inner_size", d["dec_ff"])
    w.add_uint32(dec + "max_seq_len", d["max_position"])
    w.add_string(dec + "activation", "relu")
    w.add_uint32("stt.cohere.decoder_start_token_id", START_ID)
    w.add_bool("stt.cohere.head.log_softmax", True)
    w.add_bool("stt.cohere.head.tied_weights", True)
    fc.add_frontend_keys(w, d)
    w.add_string("stt.frontend.pad_mode", "constant")
    types = [2] + [3 if p.startswith("<") else 1 for p in SPECIAL[1:]]
    fc.add_special_vocabulary(w, SPECIAL, types, d["vocab"], EOS_ID)
    fc.write_tensors(w, net.gguf_tensors(d))


def export_encoder(net, d, path):
    kv_axes = {3: "enc_frames"}
    fc.export_mel_graph_by_blocks(EncoderGraph(net), net.encoder, d, path,
                                  ["n_layer_cross_k", "n_layer_cross_v", "encoder_out", "encoded_lengths"],
                                  {"n_layer_cross_k": kv_axes, "n_layer_cross_v": kv_axes,
                                   "encoder_out": {1: "enc_frames"}})


def export_decoder(net, d, path):
    kv_axes = {3: "enc_frames"}
    heads, hd = d["dec_heads"], d["dec_hidden"] // d["dec_heads"]
    cache = torch.zeros(d["dec_layers"], 1, heads, d["max_position"], hd)
    cross = torch.randn(d["dec_layers"], 1, heads, 25, hd)
    tokens = torch.tensor([[START_ID, 6]], dtype=torch.int64)
    offset = torch.tensor(3, dtype=torch.int64)
    fc.export_onnx(DecoderGraph(net), (tokens, cache, cache, cross, cross, offset), path,
                   input_names=["tokens", "in_n_layer_self_k_cache", "in_n_layer_self_v_cache", "n_layer_cross_k",
                                "n_layer_cross_v", "offset"],
                   output_names=["logits", "out_n_layer_self_k_cache", "out_n_layer_self_v_cache"],
                   dynamic_axes={"tokens": {1: "new"}, "n_layer_cross_k": kv_axes, "n_layer_cross_v": kv_axes})


if __name__ == "__main__":
    td.make_enc_dec_models(__doc__, "cohere", DIMS, 20240603, Cohere, write_gguf, export_encoder,
                           [("-decoder", export_decoder)])
