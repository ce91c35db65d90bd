#!/usr/bin/python3
"""Makes the Moonshine models of the engine-against-onnxruntime benchmark: a PyTorch Moonshine (the
math of our engine's moonshine architecture: a raw-audio convolution stem with tanh, a one-group
GroupNorm and two GELU convolutions; pre-norm encoder blocks with partially rotated bidirectional
attention and a GELU feed-forward; a decoder of rotated causal self-attention, cross-attention and a
gated SiLU feed-forward, its head the token embedding; norms without bias, projections without bias)
with seeded random weights at the released tiny or base dimensions, written as GGUF (architecture
"moonshine") and as three ONNX graphs:
  <name>-encoder.onnx  audio [1, N] -> encoded [1, T, d]                              (N free)
  <name>-cross.onnx    encoded [1, T, d] -> cross_key_<l>, cross_value_<l> [1, H, T, hd]
  <name>-step.onnx     token [1, 1] (int64), position [1] (int64), past_key_<l>, past_value_<l>
                       [1, H, P, hd] (rotated keys of positions 0 ... P-1; P may be 0),
                       cross_key_<l>, cross_value_<l> -> logits [1, V], next [1] (their argmax),
                       present_key_<l>, present_value_<l> [1, H, P + 1, hd]
the decoder step with its self-attention cache, as a cached decoder is deployed and as our engine
decodes. Each once in F32 and once with int8 products (bench/onnx_peer/onnx_int8.py). Files already
present in the output folder are kept.
"""
import os
import sys

sys.dont_write_bytecode = True

import numpy as np  # noqa: E402
import torch  # noqa: E402
from torch import nn  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "onnx_peer"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "tiny_gigaam"))
from moonshine_decoder import (EOS_ID, PAD_ID, ROPE_THETA, START_ID, DecoderBlock, Heads, Norm,  # noqa: E402
                              Projections, add_vocabulary, rotate, scale_decoder_ffn)
from onnx_int8 import write_int8_once  # noqa: E402
from seeded_pair import maker_args  # noqa: E402
import export_gguf  # noqa: E402

# The released models: tiny (6 + 6 layers of 288) and base (8 + 8 layers of 416), 8 heads, feed-forward
# 4 x width, stem kernels 127, 7, 3 with strides 64, 3, 2 and 2 x width middle channels, 32768 pieces,
# 194 decoder positions, 90% of each head rotated, heads padded to a multiple of 8.
DIMS = {
    "tiny": dict(layers=6, d=288, heads=8, ffn=1152),
    "base": dict(layers=8, d=416, heads=8, ffn=1664),
}
VOCAB = 32768
POSITIONS = 194
KERNELS = (127, 7, 3)
STRIDES = (64, 3, 2)
ROTARY_FACTOR = 0.9
HEAD_PAD = 8
DECODER_FFN_GAIN = 60.0
EXPORT_SAMPLES = 16000
EXPORT_PAST = 3


class EncoderBlock(nn.Module):
    def __init__(self, dims):
        super().__init__()
        d = dims["d"]
        self.norm_attn = Norm(d)
        self.attn = Projections(d)
        self.norm_ffn = Norm(d)
        self.ffn = nn.Module()
        self.ffn.fc1 = nn.Linear(d, dims["ffn"])
        self.ffn.fc2 = nn.Linear(dims["ffn"], d)

    def forward(self, x, positions, h):
        y = self.norm_attn(x)
        q = rotate(h.split(self.attn.q(y)), positions, h.rot)
        k = rotate(h.split(self.attn.k(y)), positions, h.rot)
        x = x + self.attn.out(h.attend(q, k, h.split(self.attn.v(y))))
        return x + self.ffn.fc2(nn.functional.gelu(self.ffn.fc1(self.norm_ffn(x))))


class Encoder(nn.Module):
    def __init__(self, dims):
        super().__init__()
        d = dims["d"]
        self.heads = Heads(dims, ROTARY_FACTOR)
        self.conv0 = nn.Conv1d(1, d, KERNELS[0], stride=STRIDES[0], bias=False)
        self.norm = nn.GroupNorm(1, d, eps=1e-5)
        self.conv1 = nn.Conv1d(d, 2 * d, KERNELS[1], stride=STRIDES[1])
        self.conv2 = nn.Conv1d(2 * d, d, KERNELS[2], stride=STRIDES[2])
        self.blocks = nn.ModuleList(EncoderBlock(dims) for _ in range(dims["layers"]))
        self.final_norm = Norm(d)

    def forward(self, audio):  # [1, N] -> [1, T, d]
        x = self.norm(torch.tanh(self.conv0(audio.unsqueeze(1))))
        x = nn.functional.gelu(self.conv1(x))
        x = nn.functional.gelu(self.conv2(x)).transpose(1, 2)
        positions = torch.arange(x.shape[1])
        for block in self.blocks:
            x = block(x, positions, self.heads)
        return self.final_norm(x)


class Decoder(nn.Module):
    def __init__(self, dims):
        super().__init__()
        self.heads = Heads(dims, ROTARY_FACTOR)
        self.token_embd = nn.Embedding(VOCAB, dims["d"])
        self.blocks = nn.ModuleList(DecoderBlock(dims) for _ in range(dims["layers"]))
        self.final_norm = Norm(dims["d"])

    def step(self, token, position, caches, cross):
        """Logits [1, V] of `token` [1, 1] at `position` [1] after `caches` ((key, value) per layer
        of the positions before it); the caches grown by it."""
        x = self.token_embd(token)
        grown = []
        for block, (pk, pv), (ck, cv) in zip(self.blocks, caches, cross):
            x, k, v = block(x, position, pk, pv, ck, cv, self.heads)
            grown.append((k, v))
        return nn.functional.linear(self.final_norm(x), self.token_embd.weight)[:, -1], grown


class Moonshine(nn.Module):
    def __init__(self, dims):
        super().__init__()
        self.enc = Encoder(dims)
        self.dec = Decoder(dims)


class CrossGraph(nn.Module):
    def __init__(self, net):
        super().__init__()
        self.net = net

    def forward(self, encoded):
        out = []
        for block in self.net.dec.blocks:
            out += block.cross(encoded, self.net.dec.heads)
        return tuple(out)


class StepGraph(nn.Module):
    def __init__(self, net):
        super().__init__()
        self.net = net

    def forward(self, token, position, *caches):
        layers = len(self.net.dec.blocks)
        past = [(caches[2 * l], caches[2 * l + 1]) for l in range(layers)]
        cross = [(caches[2 * layers + 2 * l], caches[2 * layers + 2 * l + 1]) for l in range(layers)]
        logits, grown = self.net.dec.step(token, position, past, cross)
        present = [t for kv in grown for t in kv]
        return (logits, torch.argmax(logits, dim=-1)) + tuple(present)


def seed_weights(net):
    """Torch's own initialisation for the products, the convolutions and the token embedding; gains
    around 1 and the stem norm's bias around 0. The decoder's feed-forward outputs are scaled up so that
    they, not the input token's own embedding, lead the head: random weights then decode a long chain of
    distinct tokens rather than echoing one."""
    with torch.no_grad():
        for m in net.modules():
            if isinstance(m, Norm):
                m.weight.normal_(1.0, 0.1)
            if isinstance(m, nn.GroupNorm):
                m.weight.normal_(1.0, 0.1)
                m.bias.normal_(0.0, 0.1)
    scale_decoder_ffn(net.dec.blocks, DECODER_FFN_GAIN)


def layer_names(net):
    return ["cross_%s_%d" % (kind, l) for l in range(len(net.dec.blocks)) for kind in ("key", "value")]


def gguf_name(key):
    return key.replace("enc.conv0.", "enc.conv.0.").replace("enc.conv1.", "enc.conv.1.").replace(
        "enc.conv2.", "enc.conv.2.").replace("enc.norm.", "enc.conv.norm.")


def write_gguf(net, dims, head_pad, path):
    gguf = export_gguf.import_gguf(None)
    w = gguf.GGUFWriter(path, "moonshine")
    w.add_name("seeded Moonshine (benchmark)")
    u32 = gguf.GGUFValueType.UINT32
    for part in ("encoder", "decoder"):
        p = "stt.moonshine.%s." % part
        w.add_uint32(p + "n_layers", dims["layers"])
        w.add_uint32(p + "d_model", dims["d"])
        w.add_uint32(p + "n_heads", dims["heads"])
        w.add_uint32(p + "ffn_dim", dims["ffn"])
        w.add_string(p + "activation", "gelu" if part == "encoder" else "silu")
    w.add_uint32("stt.moonshine.decoder.vocab_size", VOCAB)
    w.add_uint32("stt.moonshine.decoder.max_position_embeddings", POSITIONS)
    w.add_uint32("stt.moonshine.bos_token_id", START_ID)
    w.add_uint32("stt.moonshine.eos_token_id", EOS_ID)
    w.add_uint32("stt.moonshine.pad_token_id", PAD_ID)
    w.add_uint32("stt.moonshine.decoder_start_token_id", START_ID)
    w.add_float32("stt.moonshine.partial_rotary_factor", ROTARY_FACTOR)
    w.add_float32("stt.moonshine.rope_theta", ROPE_THETA)
    w.add_uint32("stt.moonshine.pad_head_dim_to_multiple_of", head_pad)
    w.add_key_value("stt.moonshine.conv_stem.channels", [dims["d"], 2 * dims["d"], dims["d"]],
                    gguf.GGUFValueType.ARRAY, sub_type=u32)
    w.add_key_value("stt.moonshine.conv_stem.kernel_sizes", list(KERNELS), gguf.GGUFValueType.ARRAY, sub_type=u32)
    w.add_key_value("stt.moonshine.conv_stem.strides", list(STRIDES), gguf.GGUFValueType.ARRAY, sub_type=u32)
    w.add_uint32("stt.moonshine.conv_stem.groupnorm_num_groups", 1)
    w.add_float32("stt.moonshine.conv_stem.groupnorm_eps", 1e-5)
    w.add_string("stt.frontend.type", "raw")
    w.add_uint32("stt.frontend.sample_rate", 16000)
    add_vocabulary(w, VOCAB)
    for key, value in net.state_dict().items():
        w.add_tensor(gguf_name(key), np.ascontiguousarray(value.detach().numpy(), dtype=np.float32))
    w.write_header_to_file()
    w.write_kv_data_to_file()
    w.write_tensors_to_file()
    w.close()


def export_graphs(net, dims, paths):
    h = net.dec.heads
    layers = dims["layers"]
    with torch.no_grad():
        audio = torch.randn(1, EXPORT_SAMPLES) * 0.3
        torch.onnx.export(net.enc, (audio,), paths["encoder"], input_names=["audio"], output_names=["encoded"],
                          opset_version=17, dynamic_axes={"audio": {1: "samples"}, "encoded": {1: "frames"}})
        encoded = net.enc(audio)
        cross_names = layer_names(net)
        torch.onnx.export(CrossGraph(net), (encoded,), paths["cross"], input_names=["encoded"],
                          output_names=cross_names, opset_version=17,
                          dynamic_axes=dict({"encoded": {1: "frames"}}, **{n: {2: "frames"} for n in cross_names}))
        cross = CrossGraph(net)(encoded)
        past = [torch.randn(1, h.n, EXPORT_PAST, h.hd) for _ in range(2 * layers)]
        past_names = ["past_%s_%d" % (kind, l) for l in range(layers) for kind in ("key", "value")]
        present_names = ["present_%s_%d" % (kind, l) for l in range(layers) for kind in ("key", "value")]
        axes = {n: {2: "past"} for n in past_names}
        axes.update({n: {2: "total"} for n in present_names})
        axes.update({n: {2: "frames"} for n in cross_names})
        token = torch.tensor([[5]], dtype=torch.int64)
        position = torch.tensor([EXPORT_PAST], dtype=torch.int64)
        torch.onnx.export(StepGraph(net), (token, position, *past, *cross), paths["step"],
                          input_names=["token", "position"] + past_names + cross_names,
                          output_names=["logits", "next"] + present_names, opset_version=17, dynamic_axes=axes)


def main():
    args = maker_args(__doc__, DIMS, extra=lambda ap: ap.add_argument(
        "--head-pad", type=int, default=HEAD_PAD,
        help="the GGUF file's head padding; other than %d it names the file (-pad<N>.gguf)" % HEAD_PAD))
    base = os.path.join(args.out_dir, "moonshine-%s" % args.dims)
    graphs = ("encoder", "cross", "step")
    onnx_paths = {g: "%s-%s.onnx" % (base, g) for g in graphs}
    gguf_path = base + ("" if args.head_pad == HEAD_PAD else "-pad%d" % args.head_pad) + ".gguf"
    dims = DIMS[args.dims]
    missing_graphs = not all(os.path.exists(p) for p in onnx_paths.values())
    if not os.path.exists(gguf_path) or missing_graphs:
        torch.manual_seed(args.seed)
        net = Moonshine(dims)
        seed_weights(net)
        net.eval()
        if not os.path.exists(gguf_path):
            write_gguf(net, dims, args.head_pad, gguf_path + ".part")
            os.replace(gguf_path + ".part", gguf_path)
        if missing_graphs:
            export_graphs(net, dims, {g: p + ".part" for g, p in onnx_paths.items()})
            for p in onnx_paths.values():
                os.replace(p + ".part", p)
    for g, p in onnx_paths.items():
        write_int8_once(p, "%s-%s-int8.onnx" % (base, g))


if __name__ == "__main__":
    main()
