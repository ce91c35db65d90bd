"""The FastConformer encoder of the engine-against-onnxruntime benchmarks, as our engine computes it:
the depthwise-separable subsampling by 8, conformer blocks with relative-position attention and a
batch-normed convolution module, x scaled by sqrt(d_model) before the blocks. With its seeded weights,
its tensors under our engine's names ("enc.*"), the keys every FastConformer file holds, the mel
front end's keys, a unigram vocabulary, and the ONNX export that keeps a graph above protobuf's 2 GB
with its weights in one file beside it ("<name>.onnx.data").
"""
import math
import os
import shutil
import sys

import numpy as np
import onnx
from onnx import external_data_helper, numpy_helper
import torch
from torch import nn

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "tiny_gigaam"))
import export_gguf  # noqa: E402

POS_EMB_MAX_LEN = 5000
EXPORT_FRAMES = 200
WORD = "\u2581"


def stage_frames(t):
    """Frames after one stride-2 convolution of kernel 3 padded by 1."""
    return torch.div(t - 1, 2, rounding_mode="floor") + 1


def bins(num_mels):
    b = num_mels
    for _ in range(3):
        b = (b - 1) // 2 + 1
    return b


class Subsampling(nn.Module):
    def __init__(self, d):
        super().__init__()
        c = d["channels"]
        self.conv0 = nn.Conv2d(1, c, 3, stride=2, padding=1)
        self.conv2 = nn.Conv2d(c, c, 3, stride=2, padding=1, groups=c)
        self.conv3 = nn.Conv2d(c, c, 1)
        self.conv5 = nn.Conv2d(c, c, 3, stride=2, padding=1, groups=c)
        self.conv6 = nn.Conv2d(c, c, 1)
        self.out = nn.Linear(c * bins(d["num_mels"]), d["d_model"])

    def forward(self, mel):  # [B, F, T] -> [B, T', D]
        x = mel.transpose(1, 2).unsqueeze(1)  # [B, 1, T, F]
        x = torch.relu(self.conv0(x))
        x = torch.relu(self.conv3(self.conv2(x)))
        x = torch.relu(self.conv6(self.conv5(x)))  # [B, C, T', F']
        return self.out(x.transpose(1, 2).flatten(2))  # feature = channel * F' + frequency


class FeedForward(nn.Module):
    def __init__(self, d):
        super().__init__()
        self.linear1 = nn.Linear(d["d_model"], d["d_ff"])
        self.linear2 = nn.Linear(d["d_ff"], d["d_model"])

    def forward(self, x):
        return self.linear2(nn.functional.silu(self.linear1(x)))


class RelPosAttention(nn.Module):
    def __init__(self, d):
        super().__init__()
        dm, self.heads = d["d_model"], d["n_heads"]
        self.head_dim = dm // self.heads
        self.linear_q = nn.Linear(dm, dm)
        self.linear_k = nn.Linear(dm, dm)
        self.linear_v = nn.Linear(dm, dm)
        self.linear_out = nn.Linear(dm, dm)
        self.linear_pos = nn.Linear(dm, dm, bias=False)
        self.pos_bias_u = nn.Parameter(torch.zeros(self.heads, self.head_dim))
        self.pos_bias_v = nn.Parameter(torch.zeros(self.heads, self.head_dim))

    def split(self, t):  # [B, N, D] -> [B, H, N, hd]
        return t.reshape(t.shape[0], -1, self.heads, self.head_dim).transpose(1, 2)

    @staticmethod
    def rel_shift(x):  # [B, H, T, 2T - 1]: score(i, j) = x[i][j + T - 1 - i]
        b, h, t, p = x.shape
        x = nn.functional.pad(x, (1, 0)).reshape(b, h, p + 1, t)
        return x[:, :, 1:].reshape(b, h, t, p)

    def forward(self, x, pos):  # x [B, T, D], pos [1, 2T - 1, D] from position T - 1 down
        t = x.shape[1]
        q = self.linear_q(x).reshape(x.shape[0], -1, self.heads, self.head_dim)
        k = self.split(self.linear_k(x))
        v = self.split(self.linear_v(x))
        p = self.split(self.linear_pos(pos))
        q_u = (q + self.pos_bias_u).transpose(1, 2)
        q_v = (q + self.pos_bias_v).transpose(1, 2)
        ac = torch.matmul(q_u, k.transpose(-2, -1))
        bd = self.rel_shift(torch.matmul(q_v, p.transpose(-2, -1)))[:, :, :, :t]
        probs = torch.softmax((ac + bd) / math.sqrt(self.head_dim), dim=-1)
        attended = torch.matmul(probs, v).transpose(1, 2).flatten(2)
        return self.linear_out(attended)


class ConvModule(nn.Module):
    def __init__(self, d):
        super().__init__()
        dm, k = d["d_model"], d["conv_kernel"]
        self.pointwise1 = nn.Conv1d(dm, 2 * dm, 1)
        self.depthwise = nn.Conv1d(dm, dm, k, padding=(k - 1) // 2, groups=dm)
        self.bn = nn.BatchNorm1d(dm)
        self.pointwise2 = nn.Conv1d(dm, dm, 1)

    def forward(self, x):  # [B, T, D]
        y = nn.functional.glu(self.pointwise1(x.transpose(1, 2)), dim=1)
        y = nn.functional.silu(self.bn(self.depthwise(y)))
        return self.pointwise2(y).transpose(1, 2)


class Block(nn.Module):
    def __init__(self, d):
        super().__init__()
        dm = d["d_model"]
        self.norm_ff1, self.norm_attn, self.norm_conv, self.norm_ff2, self.norm_out = (
            nn.LayerNorm(dm) for _ in range(5))
        self.ff1 = FeedForward(d)
        self.attn = RelPosAttention(d)
        self.conv = ConvModule(d)
        self.ff2 = FeedForward(d)

    def forward(self, x, pos):
        x = x + 0.5 * self.ff1(self.norm_ff1(x))
        x = x + self.attn(self.norm_attn(x), pos)
        x = x + self.conv(self.norm_conv(x))
        x = x + 0.5 * self.ff2(self.norm_ff2(x))
        return self.norm_out(x)


def rel_pos_table(max_len, d_model):
    """Rows for positions max_len - 1 down to -(max_len - 1): sin and cos of p w_i interleaved."""
    pos = torch.arange(max_len - 1, -max_len, -1, dtype=torch.float32).unsqueeze(1)
    w = torch.exp(torch.arange(0, d_model, 2, dtype=torch.float32) * -(math.log(10000.0) / d_model))
    table = torch.zeros(2 * max_len - 1, d_model)
    table[:, 0::2] = torch.sin(pos * w)
    table[:, 1::2] = torch.cos(pos * w)
    return table.unsqueeze(0)


class Encoder(nn.Module):
    """mel [B, F, T] -> x [B, T', D]; the subsampled frames times sqrt(D) with `xscaling`."""

    def __init__(self, d, xscaling=True):
        super().__init__()
        self.pre_encode = Subsampling(d)
        self.blocks = nn.ModuleList(Block(d) for _ in range(d["n_layers"]))
        self.xscale = math.sqrt(d["d_model"]) if xscaling else 1.0
        self.register_buffer("pe", rel_pos_table(POS_EMB_MAX_LEN, d["d_model"]), persistent=False)

    def forward(self, mel):
        x = self.pre_encode(mel) * self.xscale
        t = x.shape[1]
        center = POS_EMB_MAX_LEN - 1
        pos = self.pe[:, center - t + 1:center + t]
        for block in self.blocks:
            x = block(x, pos)
        return x


def encoded_lengths(length):
    return stage_frames(stage_frames(stage_frames(length)))


def seed_weights(net):
    """Torch's own initialisation for the products; norms, batch-norm statistics and position biases
    drawn around their trained ranges so that none is an identity."""
    with torch.no_grad():
        for name, p in net.named_parameters():
            if name.endswith("pos_bias_u") or name.endswith("pos_bias_v"):
                p.normal_(0.0, 0.1)
        for m in net.modules():
            if isinstance(m, (nn.LayerNorm, nn.BatchNorm1d)):
                m.weight.normal_(1.0, 0.1)
                m.bias.normal_(0.0, 0.1)
            if isinstance(m, nn.BatchNorm1d):
                m.running_mean.normal_(0.0, 0.1)
                m.running_var.uniform_(0.5, 1.5)


def encoder_tensors(encoder, d):
    """(GGUF name, value) of the encoder; numpy shapes, i.e. ggml's reversed."""
    state = {k: v.detach().numpy() for k, v in encoder.state_dict().items()}
    out = []
    for conv in ("conv0", "conv2", "conv3", "conv5", "conv6"):
        index = conv[-1]
        for p in ("weight", "bias"):
            out.append(("enc.pre_encode.conv.%s.%s" % (index, p), state["pre_encode.%s.%s" % (conv, p)]))
    out += [("enc.pre_encode.out.weight", state["pre_encode.out.weight"]),
            ("enc.pre_encode.out.bias", state["pre_encode.out.bias"])]
    block_keys = []
    for norm in ("norm_ff1", "norm_attn", "norm_conv", "norm_ff2", "norm_out"):
        block_keys += [norm + ".weight", norm + ".bias"]
    for ff in ("ff1", "ff2"):
        block_keys += ["%s.%s.%s" % (ff, lin, p) for lin in ("linear1", "linear2") for p in ("weight", "bias")]
    block_keys += ["attn.%s.%s" % (lin, p) for lin in ("linear_q", "linear_k", "linear_v", "linear_out")
                   for p in ("weight", "bias")]
    block_keys += ["attn.linear_pos.weight", "attn.pos_bias_u", "attn.pos_bias_v"]
    block_keys += ["conv.%s.%s" % (part, p) for part in ("pointwise1", "depthwise", "pointwise2")
                   for p in ("weight", "bias")]
    block_keys += ["conv.bn.weight", "conv.bn.bias", "conv.bn.running_mean", "conv.bn.running_var"]
    for i in range(d["n_layers"]):
        out += [("enc.blocks.%d.%s" % (i, k), state["blocks.%d.%s" % (i, k)]) for k in block_keys]
    return out


def gguf_writer(path, arch):
    return export_gguf.import_gguf(None).GGUFWriter(path, arch)


def add_encoder_keys(w, prefix, d):
    """The keys of the encoder's geometry under `prefix` (e.g. "stt.parakeet.encoder.")."""
    for key in ("n_layers", "d_model", "n_heads", "d_ff", "conv_kernel"):
        w.add_uint32(prefix + key, d[key])
    w.add_uint32(prefix + "subsampling_factor", 8)
    w.add_uint32(prefix + "subsampling_channels", d["channels"])
    w.add_uint32(prefix + "pos_emb_max_len", POS_EMB_MAX_LEN)
    w.add_bool(prefix + "use_bias", True)


def add_frontend_keys(w, d):
    """The mel front end of the NeMo models: 25 ms Hann windows every 10 ms, per-feature normalisation."""
    w.add_string("stt.frontend.type", "mel")
    w.add_uint32("stt.frontend.num_mels", d["num_mels"])
    w.add_uint32("stt.frontend.sample_rate", 16000)
    w.add_uint32("stt.frontend.n_fft", 512)
    w.add_uint32("stt.frontend.win_length", 400)
    w.add_uint32("stt.frontend.hop_length", 160)
    w.add_string("stt.frontend.window", "hann")
    w.add_string("stt.frontend.normalize", "per_feature")
    w.add_float32("stt.frontend.dither", 0.0)
    w.add_float32("stt.frontend.pre_emphasis", 0.97)
    w.add_float32("stt.frontend.f_min", 0.0)
    w.add_float32("stt.frontend.f_max", 8000.0)


def add_unigram_vocabulary(w, pieces):
    """"<unk>" and then `pieces - 1` made-up pieces, every third starting a word."""
    tokens = ["<unk>"] + [(WORD if i % 3 == 0 else "") + "p%d" % i for i in range(1, pieces)]
    w.add_string("tokenizer.ggml.model", "unigram")
    w.add_array("tokenizer.ggml.tokens", tokens)
    w.add_array("tokenizer.ggml.scores", [0.0] * len(tokens))
    w.add_array("tokenizer.ggml.token_type", [2] + [1] * (len(tokens) - 1))
    w.add_int32("tokenizer.ggml.unknown_token_id", 0)


def write_tensors(w, tensors):
    for name, value in tensors:
        w.add_tensor(name, np.ascontiguousarray(value, dtype=np.float32))
    w.write_header_to_file()
    w.write_kv_data_to_file()
    w.write_tensors_to_file()
    w.close()


def export_onnx(net, args, path, **export_args):
    """torch.onnx.export of `net` on `args` (opset 17) into a folder of its own (torch writes a large
    graph's weights one file each), then the graph saved at `path` with its weights inline or, above
    the limit, in one file named after `path` without a ".part" ending, copied over one weight at a
    time."""
    scratch = path + ".d"
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    exported = os.path.join(scratch, "model.onnx")
    with torch.no_grad():
        torch.onnx.export(net, args, exported, opset_version=17, **export_args)
    if len(os.listdir(scratch)) > 1:
        final = path[:-len(".part")] if path.endswith(".part") else path
        join_external_data(exported, path, os.path.basename(final) + ".data")
    else:
        onnx.save_model(onnx.load(exported), path)
    shutil.rmtree(scratch)


def join_external_data(exported, path, location):
    """Saves the graph `exported` at `path` with the weights of its external files (initializers and
    constants) in the one file `location` beside it."""
    graph = onnx.load(exported, load_external_data=False)
    folder = os.path.dirname(exported)
    with open(os.path.join(os.path.dirname(path), location), "wb") as out:
        for t in external_data_helper._get_all_tensors(graph):
            if t.data_location != onnx.TensorProto.EXTERNAL:
                continue
            info = {e.key: e.value for e in t.external_data}
            with open(os.path.join(folder, info["location"]), "rb") as f:
                f.seek(int(info.get("offset", "0")))
                data = f.read(int(info["length"])) if "length" in info else f.read()
            offset = out.tell()
            out.write(data)
            del t.external_data[:]
            for key, value in (("location", location), ("offset", str(offset)), ("length", str(len(data)))):
                entry = t.external_data.add()
                entry.key, entry.value = key, value
    onnx.save_model(graph, path)


def export_mel_graph(net, d, path, output_names, dynamic_axes):
    """Exports `net` (audio_signal [1, mels, T], length [1] -> ...) with T free."""
    mel = torch.randn(1, d["num_mels"], EXPORT_FRAMES)
    length = torch.tensor([EXPORT_FRAMES], dtype=torch.int64)
    axes = {"audio_signal": {2: "frames"}}
    axes.update(dynamic_axes)
    export_onnx(net, (mel, length), path, input_names=["audio_signal", "length"], output_names=output_names,
                dynamic_axes=axes)


BLOCK_SCOPE = "/encoder/blocks.0/"


def externalise(tensor, data, location):
    """Moves the values of `tensor` to the end of the open file `data`, named `location` in the graph."""
    raw = numpy_helper.to_array(tensor).tobytes()
    offset = data.tell()
    data.write(raw)
    for field in ("raw_data", "float_data", "int32_data", "int64_data", "double_data"):
        tensor.ClearField(field)
    tensor.data_location = onnx.TensorProto.EXTERNAL
    for key, value in (("location", location), ("offset", str(offset)), ("length", str(len(raw)))):
        entry = tensor.external_data.add()
        entry.key, entry.value = key, value



def copied(message, kind):
    """A copy of a protobuf message that does not keep the graph it came from alive."""
    out = kind()
    out.CopyFrom(message)
    return out


def export_mel_graph_by_blocks(net, encoder, d, path, output_names, dynamic_axes):
    """export_mel_graph of `net` (whose encoder is `encoder`, "encoder" in its scope) for a model too
    large to export at once: one export per conformer block with that block alone, whose nodes
    (scope "/encoder/blocks.0/", and the constants among them) are chained in order between the first export's nodes before and
    after them; the blocks' weights go to the file "<name>.onnx.data" beside the graph one at a time."""
    blocks = encoder.blocks
    final = path[:-len(".part")] if path.endswith(".part") else path
    location = os.path.basename(final) + ".data"
    scratch = path + ".block.onnx"
    first, spliced, spliced_inits, block_out = None, [], [], None
    with open(os.path.join(os.path.dirname(path), location), "wb") as data:
        for i, block in enumerate(blocks):
            encoder.blocks = nn.ModuleList([block])
            try:
                export_mel_graph(net, d, scratch, output_names, dynamic_axes)
            finally:
                encoder.blocks = blocks
            part = onnx.load(scratch)
            nodes = list(part.graph.node)
            inside = [j for j, n in enumerate(nodes) if n.name.startswith(BLOCK_SCOPE)]
            block = nodes[inside[0]:inside[-1] + 1] if inside else []
            if not block or block[0].op_type != "LayerNormalization" or \
                    any(not n.name.startswith(BLOCK_SCOPE) and n.op_type != "Constant" for n in block):
                sys.exit("%s: the nodes of a block are not one run beginning with its norm" % path)
            outside = nodes[:inside[0]] + nodes[inside[-1] + 1:]
            consumed = {name for n in outside for name in n.input} | {o.name for o in part.graph.output}
            outs = [name for n in block for name in n.output if name in consumed]
            if len(outs) != 1:
                sys.exit("%s: a block has %d outputs" % (path, len(outs)))
            if first is None:
                first = dict(graph=part, pre=nodes[:inside[0]], post=nodes[inside[-1] + 1:], out=outs[0])
            inits = {t.name: t for t in part.graph.initializer}
            prefix = "block%d/" % i
            used = sorted({name for n in block for name in n.input if name in inits})
            rename = {name: prefix + name for name in used}
            rename.update({name: prefix + name for n in block for name in n.output})
            if block_out is not None:
                rename[block[0].input[0]] = block_out
            for n in block:
                n = copied(n, onnx.NodeProto)
                n.name = prefix + n.name
                n.input[:] = [rename.get(name, name) for name in n.input]
                n.output[:] = [rename[name] for name in n.output]
                spliced.append(n)
            for name in used:
                t = copied(inits[name], onnx.TensorProto)
                t.name = rename[name]
                externalise(t, data, location)
                spliced_inits.append(t)
            block_out = rename[outs[0]]
            del part, nodes, block, outside, inits
    os.remove(scratch)
    graph = first["graph"].graph
    post = [copied(n, onnx.NodeProto) for n in first["post"]]
    for n in post:
        n.input[:] = [block_out if name == first["out"] else name for name in n.input]
    outside = first["pre"] + post
    kept = [copied(t, onnx.TensorProto) for t in graph.initializer
            if any(t.name in n.input for n in outside)]
    pre = [copied(n, onnx.NodeProto) for n in first["pre"]]
    del graph.node[:]
    graph.node.extend(pre + spliced + post)
    del graph.initializer[:]
    graph.initializer.extend(kept + spliced_inits)
    onnx.save_model(first["graph"], path)
    onnx.checker.check_model(path)


def add_special_vocabulary(w, special, special_types, pieces, eos_id):
    """A unigram vocabulary of `pieces`: the pieces `special` of the token types `special_types` ("<unk>"
    first), then made-up pieces, every third starting a word; "<unk>" is 0 and the end of text `eos_id`."""
    tokens = special + [(WORD if i % 3 == 0 else "") + "p%d" % i for i in range(len(special), pieces)]
    w.add_string("tokenizer.ggml.model", "unigram")
    w.add_array("tokenizer.ggml.tokens", tokens)
    w.add_array("tokenizer.ggml.scores", [0.0] * len(tokens))
    w.add_array("tokenizer.ggml.token_type", special_types + [1] * (len(tokens) - len(special)))
    w.add_int32("tokenizer.ggml.unknown_token_id", 0)
    w.add_int32("tokenizer.ggml.eos_token_id", eos_id)
