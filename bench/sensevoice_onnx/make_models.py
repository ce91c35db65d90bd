#!/usr/bin/python3
"""Makes the SenseVoice models of the engine-against-onnxruntime benchmark: a PyTorch SAN-M encoder
with a CTC head (the math of our engine's sensevoice architecture: four query rows from a 16-row
table in front of the stacked filterbank rows, scaling by sqrt(d_model) and sinusoidal positions
counted from 1, a first layer from the feature width without the attention residual, layers whose
attention adds a centred depthwise memory convolution of its values, layer norms with epsilon
1e-12, a ReLU feed-forward, the two stack norms, a linear head and its log-softmax) with seeded
random weights, at the released Small dimensions or tiny ones, written as GGUF (architecture
"sensevoice") and as ONNX with the inputs of the SenseVoice graphs our ONNX runner reads:
x [1, T, d_input] (features after CMVN), x_length, language and text_norm int32 [1] ->
log_probs [1, T + 4, vocab] and log_probs_length int32 [1]; T free. Once in F32 and once with
int8 products (bench/onnx_peer/onnx_int8.py). Files already present in the output folder are kept.
"""
import math
import os
import sys

sys.dont_write_bytecode = True

import numpy as np  # noqa: E402
import torch  # noqa: E402
from torch import nn  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "onnx_peer"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "tiny_gigaam"))
from seeded_pair import maker_main  # noqa: E402
import export_gguf  # noqa: E402

# released: SenseVoice-Small (50 + 20 layers of 512, 4 heads, feed-forward 2048, memory kernel 11,
# 80 mel bands stacked 7 at a shift of 6: 560 features, 25055 pieces).
DIMS = {
    "released": dict(n_blocks=50, tp_blocks=20, d_model=512, n_heads=4, d_ff=2048, kernel=11, num_mels=80,
                     lfr_m=7, lfr_n=6, vocab=25055),
    "tiny": dict(n_blocks=3, tp_blocks=1, d_model=64, n_heads=4, d_ff=128, kernel=11, num_mels=80, lfr_m=7,
                 lfr_n=6, vocab=64),
}
QUERY_ROWS = 16
EVENT_ROW, EMOTION_ROW = 1, 2
QUERY_IDS = dict(lang_auto=0, lang_zh=3, lang_en=4, lang_yue=7, lang_ja=11, lang_ko=12, lang_nospeech=13,
                 withitn=14, woitn=15)
MAX_ROWS = 1024
EXPORT_FRAMES = 100
CMVN_SEED = 20240602
NORM_EPS = 1e-12
WORD = "\u2581"
TAGS = ["<|zh|>", "<|en|>", "<|yue|>", "<|ja|>", "<|ko|>", "<|nospeech|>", "<|HAPPY|>", "<|Speech|>",
        "<|withitn|>", "<|woitn|>"]
TOKEN_TYPE_NORMAL, TOKEN_TYPE_CONTROL = 1, 3


class SanmAttention(nn.Module):
    def __init__(self, width, d):
        super().__init__()
        self.d, self.heads = d["d_model"], d["n_heads"]
        self.qkv = nn.Linear(width, 3 * self.d)
        self.out = nn.Linear(self.d, self.d)
        k = d["kernel"]
        self.fsmn = nn.Conv1d(self.d, self.d, k, padding=(k - 1) // 2, groups=self.d, bias=False)

    def split(self, t):  # [B, T, D] -> [B, H, T, hd]
        return t.reshape(t.shape[0], t.shape[1], self.heads, -1).transpose(1, 2)

    def forward(self, x):
        q, k, v = self.qkv(x).split(self.d, dim=-1)
        memory = v + self.fsmn(v.transpose(1, 2)).transpose(1, 2)
        scores = torch.matmul(self.split(q), self.split(k).transpose(-2, -1)) / math.sqrt(self.d // self.heads)
        attended = torch.matmul(torch.softmax(scores, dim=-1), self.split(v)).transpose(1, 2).flatten(2)
        return self.out(attended) + memory


class FeedForward(nn.Module):
    def __init__(self, d):
        super().__init__()
        self.fc1 = nn.Linear(d["d_model"], d["d_ff"])
        self.fc2 = nn.Linear(d["d_ff"], d["d_model"])

    def forward(self, x):
        return self.fc2(torch.relu(self.fc1(x)))


class SanmLayer(nn.Module):
    def __init__(self, width, d, residual):
        super().__init__()
        self.residual = residual
        self.norm_attn = nn.LayerNorm(width, eps=NORM_EPS)
        self.attn = SanmAttention(width, d)
        self.norm_ffn = nn.LayerNorm(d["d_model"], eps=NORM_EPS)
        self.ffn = FeedForward(d)

    def forward(self, x):
        a = self.attn(self.norm_attn(x))
        x = x + a if self.residual else a
        return x + self.ffn(self.norm_ffn(x))


def positions_table(rows, width):
    """Rows of sin then cos of positions 1.. at rates 10000^(-i / (width / 2 - 1)), in double."""
    half = width // 2
    p = np.arange(1, rows + 1, dtype=np.float64)[:, None]
    rates = np.exp(-math.log(10000.0) * np.arange(half, dtype=np.float64) / (half - 1))[None, :]
    table = np.zeros((rows, width), dtype=np.float64)
    table[:, :half] = np.sin(p * rates)
    table[:, half:2 * half] = np.cos(p * rates)
    return torch.from_numpy(table.astype(np.float32)).unsqueeze(0)


class Encoder(nn.Module):
    def __init__(self, d):
        super().__init__()
        width, dm = d["num_mels"] * d["lfr_m"], d["d_model"]
        self.embed = nn.Embedding(QUERY_ROWS, width)
        self.encoders0 = nn.ModuleList([SanmLayer(width, d, False)])
        self.encoders = nn.ModuleList(SanmLayer(dm, d, True) for _ in range(d["n_blocks"] - 1))
        self.after_norm = nn.LayerNorm(dm, eps=NORM_EPS)
        self.tp_encoders = nn.ModuleList(SanmLayer(dm, d, True) for _ in range(d["tp_blocks"]))
        self.tp_norm = nn.LayerNorm(dm, eps=NORM_EPS)
        self.xscale = math.sqrt(dm)
        self.register_buffer("pe", positions_table(MAX_ROWS, width), persistent=False)
        self.register_buffer("event_emotion", torch.tensor([EVENT_ROW, EMOTION_ROW]), persistent=False)

    def forward(self, x, language, text_norm):
        query = torch.cat([self.embed(language.long()), self.embed(self.event_emotion),
                           self.embed(text_norm.long())]).unsqueeze(0)
        x = torch.cat([query, x], dim=1)
        x = x * self.xscale + self.pe[:, :x.shape[1]]
        for layer in self.encoders0:
            x = layer(x)
        for layer in self.encoders:
            x = layer(x)
        x = self.after_norm(x)
        for layer in self.tp_encoders:
            x = layer(x)
        return self.tp_norm(x)


class CtcHead(nn.Module):
    def __init__(self, d):
        super().__init__()
        self.head = nn.Linear(d["d_model"], d["vocab"])


class SenseVoiceCtc(nn.Module):
    def __init__(self, d):
        super().__init__()
        self.enc = Encoder(d)
        self.ctc = CtcHead(d)

    def forward(self, x, x_length, language, text_norm):
        log_probs = torch.log_softmax(self.ctc.head(self.enc(x, language, text_norm)), dim=-1)
        return log_probs, x_length + 4


def seed_weights(net):
    """Torch's own initialisation for the products, the memory kernels and the query table; norms
    drawn around 1 and 0 so that none is an identity."""
    with torch.no_grad():
        for m in net.modules():
            if isinstance(m, nn.LayerNorm):
                m.weight.normal_(1.0, 0.1)
                m.bias.normal_(0.0, 0.1)


def cmvn(width, generator):
    """A shift and scale that bring the log-mel of int16-scaled audio near zero and unit range."""
    shift = -13.0 + torch.randn(width, generator=generator).numpy()
    scale = 0.25 + 0.05 * torch.rand(width, generator=generator).numpy()
    return shift.astype(np.float32), scale.astype(np.float32)


def pieces(vocab):
    specials = ["<blank>", "<s>", "</s>"] + TAGS
    names = specials + [(WORD if i % 3 == 0 else "") + "p%d" % i for i in range(len(specials), vocab)]
    types = [TOKEN_TYPE_CONTROL] * len(specials) + [TOKEN_TYPE_NORMAL] * (vocab - len(specials))
    return names, types


def write_gguf(net, d, path):
    gguf = export_gguf.import_gguf(None)
    w = gguf.GGUFWriter(path, "sensevoice")
    w.add_name("seeded SenseVoice (benchmark)")
    w.add_array("general.languages", ["zh", "en", "yue", "ja", "ko"])
    width = d["num_mels"] * d["lfr_m"]
    enc = "stt.sensevoice.encoder."
    for key, value in (("n_blocks", d["n_blocks"]), ("tp_blocks", d["tp_blocks"]), ("d_model", d["d_model"]),
                       ("d_input", width), ("n_heads", d["n_heads"]), ("d_ff", d["d_ff"]),
                       ("kernel_size", d["kernel"]), ("sanm_shift", 0)):
        w.add_uint32(enc + key, value)
    w.add_string(enc + "attention_type", "sanm")
    w.add_bool(enc + "normalize_before", True)
    for key, value in QUERY_IDS.items():
        w.add_uint32("stt.sensevoice.special." + key, value)
    fe = "stt.frontend."
    w.add_string(fe + "type", "kaldi_fbank_lfr")
    for key, value in (("num_mels", d["num_mels"]), ("sample_rate", 16000), ("n_fft", 512), ("win_length", 400),
                       ("hop_length", 160)):
        w.add_uint32(fe + key, value)
    w.add_string(fe + "window", "hamming")
    w.add_string(fe + "normalize", "per_feature")
    w.add_string(fe + "fbank_style", "kaldi_htk")
    w.add_float32(fe + "dither", 0.0)
    w.add_bool(fe + "upscale_samples", True)
    w.add_bool(fe + "snip_edges", True)
    w.add_uint32(fe + "lfr_m", d["lfr_m"])
    w.add_uint32(fe + "lfr_n", d["lfr_n"])
    names, types = pieces(d["vocab"])
    w.add_string("tokenizer.ggml.model", "unigram")
    w.add_array("tokenizer.ggml.tokens", names)
    w.add_array("tokenizer.ggml.scores", [0.0] * len(names))
    w.add_array("tokenizer.ggml.token_type", types)
    w.add_int32("tokenizer.ggml.blank_token_id", 0)
    shift, scale = cmvn(width, torch.Generator().manual_seed(CMVN_SEED))
    w.add_tensor("frontend.cmvn.shift", shift)
    w.add_tensor("frontend.cmvn.scale", scale)
    # The module's parameter names are the file's tensor names.
    for name, value in net.state_dict().items():
        w.add_tensor(name, np.ascontiguousarray(value.detach().numpy(), dtype=np.float32))
    w.write_header_to_file()
    w.write_kv_data_to_file()
    w.write_tensors_to_file()
    w.close()


def export_onnx(net, d, path):
    x = torch.randn(1, EXPORT_FRAMES, d["num_mels"] * d["lfr_m"])
    ids = [torch.tensor([v], dtype=torch.int32) for v in (EXPORT_FRAMES, QUERY_IDS["lang_auto"], QUERY_IDS["withitn"])]
    with torch.no_grad():
        torch.onnx.export(net, (x, *ids), path, input_names=["x", "x_length", "language", "text_norm"],
                          output_names=["log_probs", "log_probs_length"], opset_version=17,
                          dynamic_axes={"x": {1: "frames"}, "log_probs": {1: "rows"}})


def build(d):
    net = SenseVoiceCtc(d)
    seed_weights(net)
    return net


if __name__ == "__main__":
    maker_main(__doc__, "sensevoice", DIMS, build, write_gguf, export_onnx)
