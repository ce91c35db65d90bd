#!/usr/bin/python3
"""Makes the Parakeet models of the engine-against-onnxruntime benchmark: the PyTorch FastConformer
encoder of bench/onnx_peer/fastconformer.py (the math of our engine's parakeet architecture) with
seeded random weights and one of two heads, at the released 0.6B dimensions or tiny ones:
- ctc: a 1x1 convolution to the vocabulary plus the blank;
- tdt: the token-and-duration transducer, a predictor (the token embedding, the blank's row zero as
  the start input, and an LSTM) and a joint (the encoder frame and the prediction projected, added,
  ReLU, one product to the token logits and then the duration logits), its output weights and its
  blank and duration-0 biases drawn so that it decodes like a trained head.
Written as GGUF (architecture "parakeet", head_kind "ctc" or "tdt") and as ONNX with the interface of
the Parakeet encoder graphs our ONNX runner reads: audio_signal [1, mels, T] and length [1] ->
outputs [1, d_model, T'] and encoded_lengths [1], plus the CTC log-probabilities log_probs
[1, T', vocab + 1] for ctc; T free; once in F32 and once with int8 products
(bench/onnx_peer/onnx_int8.py). For tdt three F32 graphs of the decoder beside it, for the greedy loop
the benchmark drives:
- <base>-joint-enc.onnx: outputs [1, d_model, T'] -> enc_proj [1, T', joint];
- <base>-predictor.onnx: targets [1, 1] (int64), h [layers, 1, hidden], c [layers, 1, hidden] ->
  pred_proj [1, joint], h_out, c_out;
- <base>-joint.onnx: enc [1, joint], pred [1, joint] -> logits [1, vocab + 1 + durations].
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
from seeded_pair import maker_args, make_once  # noqa: E402

# released: the 0.6B FastConformer-XL models (24 blocks of 1024, 8 heads, feed-forward 4096,
# convolution kernel 9, 256 subsampling channels, 1024 pieces), with biases: the CTC model on 80 mel
# bands; the TDT model (v2) on 128, with a predictor of 2 LSTM layers of 640, a joint of 640 and the
# durations 0 to 4.
ENCODER = dict(n_layers=24, d_model=1024, n_heads=8, d_ff=4096, conv_kernel=9, channels=256, vocab=1024)
TINY = dict(n_layers=2, d_model=64, n_heads=4, d_ff=128, conv_kernel=9, channels=16, num_mels=80, vocab=32)
DIMS = {
    ("released", "ctc"): dict(ENCODER, num_mels=80),
    ("released", "tdt"): dict(ENCODER, num_mels=128, pred_hidden=640, pred_layers=2, joint_hidden=640,
                              blank_bias=600.0, duration0_penalty=15.0),
    ("tiny", "ctc"): TINY,
    ("tiny", "tdt"): dict(TINY, pred_hidden=48, pred_layers=2, joint_hidden=40, blank_bias=0.4,
                          duration0_penalty=0.2),
}
DURATIONS = [0, 1, 2, 3, 4]
MAX_SYMBOLS = 10
# The joint's output weights are drawn from a Cauchy distribution of this scale: like a trained
# head's, its logits have one clear winner (the best stands far above the second), so that the two
# sides' rounding does not flip a choice. The dimensions' blank_bias is added to the blank's logit
# and their duration0_penalty taken from the duration-0 logit: mostly blanks that skip frames, with a
# token every few frames rather than at nearly every step.
JOINT_OUT_SCALE = 0.01


class ParakeetCtc(nn.Module):
    def __init__(self, d):
        super().__init__()
        self.encoder = fc.Encoder(d)
        self.ctc = nn.Conv1d(d["d_model"], d["vocab"] + 1, 1)

    def forward(self, audio_signal, length):
        x = self.encoder(audio_signal)
        log_probs = torch.log_softmax(self.ctc(x.transpose(1, 2)).transpose(1, 2), dim=-1)
        return x.transpose(1, 2), fc.encoded_lengths(length), log_probs

    def head_tensors(self):
        return [("head.ctc.weight", self.ctc.weight.detach().numpy()),
                ("head.ctc.bias", self.ctc.bias.detach().numpy())]


class TdtEncoder(nn.Module):
    def __init__(self, encoder):
        super().__init__()
        self.encoder = encoder

    def forward(self, audio_signal, length):
        return self.encoder(audio_signal).transpose(1, 2), fc.encoded_lengths(length)


class JointEnc(nn.Module):
    def __init__(self, linear):
        super().__init__()
        self.linear = linear

    def forward(self, outputs):  # [1, D, T'] -> [1, T', J]
        return self.linear(outputs.transpose(1, 2))


class Predictor(nn.Module):
    def __init__(self, embed, lstm, linear):
        super().__init__()
        self.embed, self.lstm, self.linear = embed, lstm, linear

    def forward(self, targets, h, c):
        y, (h_out, c_out) = self.lstm(self.embed(targets), (h, c))
        return self.linear(y[:, 0]), h_out, c_out


class Joint(nn.Module):
    def __init__(self, out):
        super().__init__()
        self.out = out

    def forward(self, enc, pred):
        return self.out(torch.relu(enc + pred))


class ParakeetTdt(nn.Module):
    def __init__(self, d):
        super().__init__()
        v = d["vocab"] + 1
        self.encoder = fc.Encoder(d)
        self.embed = nn.Embedding(v, d["pred_hidden"])
        self.lstm = nn.LSTM(d["pred_hidden"], d["pred_hidden"], d["pred_layers"], batch_first=True)
        self.joint_enc = nn.Linear(d["d_model"], d["joint_hidden"])
        self.joint_pred = nn.Linear(d["pred_hidden"], d["joint_hidden"])
        self.joint_out = nn.Linear(d["joint_hidden"], v + len(DURATIONS))
        with torch.no_grad():
            self.embed.weight[v - 1].zero_()  # the blank: the start input, zeros in our engine
            w = self.joint_out.weight
            w.copy_(JOINT_OUT_SCALE * torch.tan(math.pi * (torch.rand_like(w) - 0.5)))
            self.joint_out.bias[v - 1] += d["blank_bias"]
            self.joint_out.bias[v] -= d["duration0_penalty"]

    def head_tensors(self):
        t = lambda p: p.detach().numpy()  # noqa: E731
        out = [("pred.embed.weight", t(self.embed.weight))]
        for i in range(self.lstm.num_layers):
            layer = "pred.lstm.%d." % i
            out += [(layer + "Wx", t(getattr(self.lstm, "weight_ih_l%d" % i))),
                    (layer + "Wh", t(getattr(self.lstm, "weight_hh_l%d" % i))),
                    (layer + "bias", t(getattr(self.lstm, "bias_ih_l%d" % i) + getattr(self.lstm, "bias_hh_l%d" % i)))]
        for name, linear in (("enc", self.joint_enc), ("pred", self.joint_pred), ("out", self.joint_out)):
            out += [("joint.%s.weight" % name, t(linear.weight)), ("joint.%s.bias" % name, t(linear.bias))]
        return out


def write_gguf(net, d, head, path):
    w = fc.gguf_writer(path, "parakeet")
    w.add_name("seeded Parakeet %s (benchmark)" % head.upper())
    enc = "stt.parakeet.encoder."
    fc.add_encoder_keys(w, enc, d)
    w.add_bool(enc + "xscaling", True)
    w.add_string(enc + "att_context_style", "regular")
    w.add_string(enc + "conv_norm_type", "batch_norm")
    w.add_string("stt.parakeet.head_kind", head)
    if head == "tdt":
        w.add_uint32("stt.parakeet.predictor.hidden", d["pred_hidden"])
        w.add_uint32("stt.parakeet.predictor.n_layers", d["pred_layers"])
        w.add_uint32("stt.parakeet.predictor.vocab", d["vocab"] + 1)
        w.add_uint32("stt.parakeet.joint.hidden", d["joint_hidden"])
        w.add_uint32("stt.parakeet.joint.num_extra_outputs", len(DURATIONS))
        w.add_string("stt.parakeet.joint.activation", "relu")
        w.add_array("stt.parakeet.tdt.durations", DURATIONS)
        w.add_uint32("stt.parakeet.tdt.max_symbols", MAX_SYMBOLS)
    fc.add_frontend_keys(w, d)
    fc.add_unigram_vocabulary(w, d["vocab"])
    fc.write_tensors(w, fc.encoder_tensors(net.encoder, d) + net.head_tensors())


def export_ctc(net, d, path):
    fc.export_mel_graph(net, d, path, ["outputs", "encoded_lengths", "log_probs"],
                        {"outputs": {2: "enc_frames"}, "log_probs": {1: "enc_frames"}})


def export_tdt(net, d, path, base):
    fc.export_mel_graph(TdtEncoder(net.encoder), d, path, ["outputs", "encoded_lengths"],
                        {"outputs": {2: "enc_frames"}})
    frames = torch.randn(1, d["d_model"], 25)
    fc.export_onnx(JointEnc(net.joint_enc), (frames,), base + "-joint-enc.onnx", input_names=["outputs"],
                   output_names=["enc_proj"], dynamic_axes={"outputs": {2: "enc_frames"},
                                                            "enc_proj": {1: "enc_frames"}})
    state = torch.zeros(d["pred_layers"], 1, d["pred_hidden"])
    targets = torch.tensor([[d["vocab"]]], dtype=torch.int64)
    fc.export_onnx(Predictor(net.embed, net.lstm, net.joint_pred), (targets, state, state),
                   base + "-predictor.onnx", input_names=["targets", "h", "c"],
                   output_names=["pred_proj", "h_out", "c_out"])
    row = torch.randn(1, d["joint_hidden"])
    fc.export_onnx(Joint(net.joint_out), (row, row), base + "-joint.onnx", input_names=["enc", "pred"],
                   output_names=["logits"])


def main():
    args = maker_args(__doc__, ["released", "tiny"],
                      extra=lambda ap: ap.add_argument("--head", choices=["ctc", "tdt"], default="ctc"))
    d = DIMS[(args.dims, args.head)]
    base = os.path.join(args.out_dir, "parakeet-%s-%s" % (args.dims, args.head))

    def write(gguf_path, onnx_path):
        torch.manual_seed(args.seed)
        net = ParakeetCtc(d) if args.head == "ctc" else ParakeetTdt(d)
        fc.seed_weights(net)
        net.eval()
        write_gguf(net, d, args.head, gguf_path)
        if args.head == "ctc":
            export_ctc(net, d, onnx_path)
        else:
            export_tdt(net, d, onnx_path, base)

    make_once(base, write)


if __name__ == "__main__":
    main()
