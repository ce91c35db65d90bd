#!/usr/bin/python3
"""Makes the Moonshine streaming models of the engine-against-onnxruntime benchmark: a PyTorch
Moonshine streaming model (the math of our engine's moonshine_streaming architecture: raw frames of 80
samples normalised each on its own, asinh(k x), a linear layer with SiLU and two causal stride-2
convolutions of kernel 5, the first with SiLU; pre-norm encoder blocks whose bidirectional attention
sees a window of frames back and ahead per layer, without positions, and a GELU feed-forward; an
adapter that adds a learned position table; a decoder of rotated causal self-attention,
cross-attention and a gated SiLU feed-forward with its own output head) with seeded random weights,
written as GGUF (architecture "moonshine_streaming", <dir>/model.gguf) and as the five ONNX graphs a
Moonshine streaming model folder holds, with their inputs and outputs:
  frontend.onnx    audio_chunk [1, n], sample_buffer [1, 79], sample_len [1], conv1_buffer [1, E, 4],
                   conv2_buffer [1, 2E, 4], frame_count [1] -> features [1, new, E] and the six
                   state outputs "<name>_out": the frames of 80 samples the chunk completes through
                   the embedder, its convolutions carried from chunk to chunk (sample_buffer holds
                   the last 79 samples, sample_len how many of them wait for a frame; the buffers the
                   last 4 inputs of each convolution; frame_count the frames so far, their parity
                   the stride's)
  encoder.onnx     features [1, T, E] -> encoded [1, T, E]
  adapter.onnx     encoded [1, n, E], pos_offset [1] -> memory [1, n, E]
  cross_kv.onnx    memory [1, M, E] -> k_cross, v_cross [depth, 1, H, M, hd]
  decoder_kv.onnx  token [1, 1], k_self, v_self [depth, 1, H, P, hd] (the rotated keys and values of
                   positions 0 ... P-1; P may be 0), out_k_cross, out_v_cross [depth, 1, H, M, hd]
                   -> out_k_self, out_v_self [depth, 1, H, P + 1, hd], logits [1, 1, V]
(integers int64). The encoder, cross_kv and decoder_kv graphs are also written with int8 products
(bench/onnx_peer/onnx_int8.py) as "<name>.int8.onnx"; the frontend's one product (a Gemm) and the
adapter (no product) stay F32. Files already present in the output folder are kept.
"""
import os
import sys

sys.dont_write_bytecode = True

import torch  # noqa: E402
from torch import nn  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "onnx_peer"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "tiny_gigaam"))
from fastconformer import gguf_writer, write_tensors  # noqa: E402
from moonshine_decoder import (EOS_ID, PAD_ID, ROPE_THETA, START_ID, DecoderBlock, Heads, Norm,  # noqa: E402
                               Projections, add_vocabulary, scale_decoder_ffn)
from onnx_int8 import write_int8_once  # noqa: E402
from seeded_pair import maker_args  # noqa: E402
import export_gguf  # noqa: E402

# "released": the dimensions of the released Moonshine streaming tiny model (6 + 6 layers of 320, 8
# heads of 40, feed-forward 4 x width, windows of 16 frames back and 4 ahead in the first and last
# encoder layers, 1 ahead in the others, 32768 pieces, 4096 positions); "tiny": a small model of the
# same shape whose rows run in seconds.
DIMS = {
    "released": dict(enc_layers=6, dec_layers=6, d=320, heads=8, ffn=1280, vocab=32768, positions=4096,
                     windows=[16, 4, 16, 1, 16, 1, 16, 1, 16, 1, 16, 4]),
    "tiny": dict(enc_layers=2, dec_layers=2, d=64, heads=4, ffn=128, vocab=1024, positions=1024,
                 windows=[16, 4, 16, 4]),
}
FRAME = 80  # samples of one embedder frame (5 ms)
KERNEL = 5
CONV_HISTORY = KERNEL - 1
SAMPLE_BUFFER = FRAME - 1
ROTARY_FACTOR = 0.8
CMVN_EPS = 1e-6
DECODER_FFN_GAIN = 60.0
POS_EMB_SCALE = 0.1
EXPORT_CHUNK = 1280
EXPORT_FRAMES = 100
EXPORT_PAST = 3


class Embedder(nn.Module):
    """Frames [F, 80] -> [1, E, F]: the linear layer's SiLU output of each frame normalised on its own
    and compressed by asinh(k x); the convolutions are the frontend's."""

    def __init__(self, d):
        super().__init__()
        self.comp = nn.Module()
        self.comp.log_k = nn.Parameter(torch.zeros(1))
        self.linear = nn.Linear(FRAME, d, bias=False)
        self.conv1 = nn.Conv1d(d, 2 * d, KERNEL, stride=2)
        self.conv2 = nn.Conv1d(2 * d, d, KERNEL, stride=2)

    def frames(self, frames):
        centred = frames - frames.mean(dim=1, keepdim=True)
        x = centred / torch.sqrt((centred * centred).mean(dim=1, keepdim=True) + CMVN_EPS)
        s = torch.exp(self.comp.log_k) * x
        x = torch.log(s + torch.sqrt(s * s + 1.0))  # asinh, which the exporter lacks
        return nn.functional.silu(self.linear(x)).transpose(0, 1).unsqueeze(0)


def columns(x, keep):
    """The columns of x [1, C, L] where `keep` [L] holds."""
    return torch.masked_select(x, keep).reshape(x.shape[0], x.shape[1], -1)


def strided(conv, history, x, done):
    """The causal stride-2 convolution's outputs at the inputs of even index among `done` + 0, 1, ...
    of x [1, C, F] after `history` [1, C, 4] (the 4 inputs before them), and the 4 last inputs."""
    seq = torch.cat((history, x), dim=2)
    odd = torch.remainder(done, 2)
    # From the first input of even index on, with two zero inputs more that keep the kernel inside when
    # no output is due; the outputs due are ceil(count / 2) of count = F - odd.
    taken = nn.functional.pad(columns(seq, torch.arange(seq.shape[2]) >= odd), (0, 2))
    out = conv(taken)
    due = torch.div(x.shape[2] - odd + 1, 2, rounding_mode="floor")
    return columns(out, torch.arange(out.shape[2]) < due), seq[:, :, -CONV_HISTORY:]


class Frontend(nn.Module):
    def __init__(self, embedder):
        super().__init__()
        self.embedder = embedder

    def forward(self, audio_chunk, sample_buffer, sample_len, conv1_buffer, conv2_buffer, frame_count):
        joined = torch.cat((sample_buffer, audio_chunk), dim=1)
        waiting = sample_len + audio_chunk.shape[1]
        new_frames = torch.div(waiting, FRAME, rounding_mode="floor")
        first = SAMPLE_BUFFER - sample_len
        at = torch.arange(joined.shape[1])
        framed = torch.masked_select(joined, (at >= first) & (at < first + new_frames * FRAME))
        x = self.embedder.frames(framed.reshape(-1, FRAME))
        y, conv1_out = strided(self.embedder.conv1, conv1_buffer, x, frame_count)
        y = nn.functional.silu(y)
        halves = torch.div(frame_count + 1, 2, rounding_mode="floor")
        z, conv2_out = strided(self.embedder.conv2, conv2_buffer, y, halves)
        return (z.transpose(1, 2), joined[:, -SAMPLE_BUFFER:], waiting - new_frames * FRAME, conv1_out,
                conv2_out, frame_count + new_frames)


class EncoderBlock(nn.Module):
    def __init__(self, d, ffn):
        super().__init__()
        self.norm_attn = Norm(d)
        self.attn = Projections(d)
        self.norm_ffn = Norm(d)
        self.ffn = nn.Module()
        self.ffn.fc1 = nn.Linear(d, ffn)
        self.ffn.fc2 = nn.Linear(ffn, d)

    def forward(self, x, mask, h):
        y = self.norm_attn(x)
        q, k, v = (h.split(p(y)) for p in (self.attn.q, self.attn.k, self.attn.v))
        x = x + self.attn.out(h.attend(q, k, v, mask))
        return x + self.ffn.fc2(nn.functional.gelu(self.ffn.fc1(self.norm_ffn(x))))


def window_mask(frames, left, right):
    """0 where frame i sees frame j (j <= i within `left` back, j > i within `right` ahead), else -inf."""
    at = torch.arange(frames)
    back = at.unsqueeze(1) - at.unsqueeze(0)
    open_ = ((back >= 0) & (back < left)) | ((back < 0) & (-back < right))
    return torch.where(open_, torch.zeros(()), torch.full((), float("-inf")))


class Encoder(nn.Module):
    def __init__(self, dims):
        super().__init__()
        d = dims["d"]
        self.windows = dims["windows"]
        self.heads = Heads(dims, ROTARY_FACTOR)
        self.embedder = Embedder(d)
        self.blocks = nn.ModuleList(EncoderBlock(d, dims["ffn"]) for _ in range(dims["enc_layers"]))
        self.final_norm = Norm(d)

    def forward(self, features):
        x = features
        for l, block in enumerate(self.blocks):
            x = block(x, window_mask(x.shape[1], self.windows[2 * l], self.windows[2 * l + 1]), self.heads)
        return self.final_norm(x)


class Adapter(nn.Module):
    def __init__(self, dims):
        super().__init__()
        self.pos_emb = nn.Embedding(dims["positions"], dims["d"])

    def forward(self, encoded, pos_offset):
        return encoded + self.pos_emb(pos_offset + torch.arange(encoded.shape[1]))


class Decoder(nn.Module):
    def __init__(self, dims):
        super().__init__()
        block_dims = dict(d=dims["d"], heads=dims["heads"], ffn=dims["ffn"])
        self.heads = Heads(block_dims, ROTARY_FACTOR)
        self.token_embd = nn.Embedding(dims["vocab"], dims["d"])
        self.final_norm = Norm(dims["d"])
        self.lm_head = nn.Linear(dims["d"], dims["vocab"], bias=False)
        self.blocks = nn.ModuleList(DecoderBlock(block_dims) for _ in range(dims["dec_layers"]))

    def cross_kv(self, memory):
        pairs = [block.cross(memory, self.heads) for block in self.blocks]
        return torch.stack([k for k, _ in pairs]), torch.stack([v for _, v in pairs])

    def step(self, token, k_self, v_self, out_k_cross, out_v_cross):
        position = torch.arange(k_self.shape[3], k_self.shape[3] + 1)
        x = self.token_embd(token)
        keys, values = [], []
        for l, block in enumerate(self.blocks):
            x, k, v = block(x, position, k_self[l], v_self[l], out_k_cross[l], out_v_cross[l], self.heads)
            keys.append(k)
            values.append(v)
        return torch.stack(keys), torch.stack(values), self.lm_head(self.final_norm(x))


class Traced(nn.Module):
    """A module whose forward is `method` of `owner`, for the export to trace."""

    def __init__(self, owner, method):
        super().__init__()
        self.owner = owner
        self.method = method

    def forward(self, *args):
        return getattr(self.owner, self.method)(*args)


def build(dims):
    """The seeded module: enc, adapter and dec, named as the GGUF file's tensors."""
    net = nn.Module()
    net.enc = Encoder(dims)
    net.adapter = Adapter(dims)
    net.dec = Decoder(dims)
    seed_weights(net)
    return net.eval()


def seed_weights(net):
    """Torch's own initialisation for the products, the convolutions and the tables; gains around 1,
    the compression's log k around 0, the position table scaled down to the encoder output's size, and
    the decoder's feed-forward scaled up (scale_decoder_ffn)."""
    with torch.no_grad():
        for m in net.modules():
            if isinstance(m, Norm):
                m.weight.normal_(1.0, 0.1)
        net.enc.embedder.comp.log_k.normal_(0.0, 0.1)
        net.adapter.pos_emb.weight.mul_(POS_EMB_SCALE)
    scale_decoder_ffn(net.dec.blocks, DECODER_FFN_GAIN)


def write_gguf(net, dims, path):
    gguf = export_gguf.import_gguf(None)
    w = gguf_writer(path, "moonshine_streaming")
    w.add_name("seeded Moonshine streaming (benchmark)")
    p = "stt.moonshine_streaming."
    heads, head_dim = dims["heads"], dims["d"] // dims["heads"]
    for part, layers, activation in (("encoder", dims["enc_layers"], "gelu"), ("decoder", dims["dec_layers"], "silu")):
        w.add_uint32(p + part + ".n_layers", layers)
        w.add_uint32(p + part + ".d_model", dims["d"])
        w.add_uint32(p + part + ".n_heads", heads)
        w.add_uint32(p + part + ".n_kv_heads", heads)
        w.add_uint32(p + part + ".head_dim", head_dim)
        w.add_uint32(p + part + ".ffn_dim", dims["ffn"])
        w.add_string(p + part + ".activation", activation)
    w.add_float32(p + "encoder.frame_ms", FRAME / 16.0)
    w.add_uint32(p + "encoder.frame_len", FRAME)
    w.add_key_value(p + "encoder.sliding_windows", dims["windows"], gguf.GGUFValueType.ARRAY,
                    sub_type=gguf.GGUFValueType.UINT32)
    w.add_uint32(p + "decoder.vocab_size", dims["vocab"])
    w.add_uint32(p + "decoder.max_position_embeddings", dims["positions"])
    w.add_bool(p + "decoder.tie_word_embeddings", False)
    w.add_uint32(p + "bos_token_id", START_ID)
    w.add_uint32(p + "eos_token_id", EOS_ID)
    w.add_uint32(p + "pad_token_id", PAD_ID)
    w.add_uint32(p + "decoder_start_token_id", START_ID)
    w.add_float32(p + "partial_rotary_factor", ROTARY_FACTOR)
    w.add_float32(p + "rope_theta", ROPE_THETA)
    w.add_bool(p + "attention_bias", False)
    w.add_uint32(p + "pad_head_dim_to_multiple_of", 0)
    w.add_float32(p + "cmvn_eps", CMVN_EPS)
    w.add_uint32(p + "encoder_hidden_size", dims["d"])
    w.add_bool(p + "adapter_has_proj", False)
    w.add_string("stt.frontend.type", "raw")
    w.add_uint32("stt.frontend.sample_rate", 16000)
    w.add_bool("stt.capability.streaming", True)
    add_vocabulary(w, dims["vocab"])
    # The module's parameter names are the file's tensor names.
    write_tensors(w, ((key, value.detach().numpy()) for key, value in net.state_dict().items()))


def export_graphs(net, dims, paths):
    d, layers = dims["d"], dims["dec_layers"]
    h = net.dec.heads
    i64 = torch.int64
    with torch.no_grad():
        frontend = Frontend(net.enc.embedder)
        state = (torch.zeros(1, SAMPLE_BUFFER), torch.zeros(1, dtype=i64), torch.zeros(1, d, CONV_HISTORY),
                 torch.zeros(1, 2 * d, CONV_HISTORY), torch.zeros(1, dtype=i64))
        state_names = ["sample_buffer", "sample_len", "conv1_buffer", "conv2_buffer", "frame_count"]
        torch.onnx.export(frontend, (torch.randn(1, EXPORT_CHUNK) * 0.3,) + state, paths["frontend"],
                          input_names=["audio_chunk"] + state_names,
                          output_names=["features"] + [n + "_out" for n in state_names], opset_version=17,
                          dynamic_axes={"audio_chunk": {1: "samples"}, "features": {1: "frames"}})
        features = torch.randn(1, EXPORT_FRAMES, d)
        torch.onnx.export(net.enc, (features,), paths["encoder"], input_names=["features"],
                          output_names=["encoded"], opset_version=17,
                          dynamic_axes={"features": {1: "frames"}, "encoded": {1: "frames"}})
        torch.onnx.export(net.adapter, (features, torch.tensor([7], dtype=i64)), paths["adapter"],
                          input_names=["encoded", "pos_offset"], output_names=["memory"], opset_version=17,
                          dynamic_axes={"encoded": {1: "frames"}, "memory": {1: "frames"}})
        cross_axes = {"k_cross": {3: "frames"}, "v_cross": {3: "frames"}}
        torch.onnx.export(Traced(net.dec, "cross_kv"), (features,), paths["cross_kv"], input_names=["memory"],
                          output_names=["k_cross", "v_cross"], opset_version=17,
                          dynamic_axes=dict({"memory": {1: "frames"}}, **cross_axes))
        k_cross, v_cross = net.dec.cross_kv(features)
        past = [torch.randn(layers, 1, h.n, EXPORT_PAST, h.hd) for _ in range(2)]
        axes = {"k_self": {3: "past"}, "v_self": {3: "past"}, "out_k_self": {3: "total"},
                "out_v_self": {3: "total"}, "out_k_cross": {3: "frames"}, "out_v_cross": {3: "frames"}}
        torch.onnx.export(Traced(net.dec, "step"), (torch.tensor([[5]], dtype=i64), *past, k_cross, v_cross),
                          paths["decoder_kv"],
                          input_names=["token", "k_self", "v_self", "out_k_cross", "out_v_cross"],
                          output_names=["out_k_self", "out_v_self", "logits"], opset_version=17,
                          dynamic_axes=axes)


GRAPHS = ("frontend", "encoder", "adapter", "cross_kv", "decoder_kv")
INT8_GRAPHS = ("encoder", "cross_kv", "decoder_kv")


def main():
    args = maker_args(__doc__, DIMS)
    folder = os.path.join(args.out_dir, "moonshine-streaming-%s" % args.dims)
    os.makedirs(folder, exist_ok=True)
    onnx_paths = {g: os.path.join(folder, g + ".onnx") for g in GRAPHS}
    gguf_path = os.path.join(folder, "model.gguf")
    dims = DIMS[args.dims]
    missing_graphs = not all(os.path.exists(p) for p in onnx_paths.values())
    if not os.path.exists(gguf_path) or missing_graphs:
        torch.manual_seed(args.seed)
        net = build(dims)
        if not os.path.exists(gguf_path):
            write_gguf(net, dims, gguf_path + ".part")
            os.replace(gguf_path + ".part", gguf_path)
        if missing_graphs:
            export_graphs(net, dims, {g: p + ".part" for g, p in onnx_paths.items()})
            for p in onnx_paths.values():
                os.replace(p + ".part", p)
    for g in INT8_GRAPHS:
        write_int8_once(onnx_paths[g], os.path.join(folder, g + ".int8.onnx"))


if __name__ == "__main__":
    main()
