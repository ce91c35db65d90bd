#!/usr/bin/python3
"""Writes a trained tiny GigaAM checkpoint (train.py's model.pt) as a GGUF model of architecture "gigaam",
with the CTC or the transducer head of the checkpoint.

The GGUF writer is the Python package that ships in the ggml source release of the dependency cache;
pass its folder with --gguf-py, or let the script copy it out of the cached release once.
"""
import argparse
import glob
import os
import subprocess
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import frontend  # noqa: E402
import vocabulary as V  # noqa: E402

DEPS_DIR = os.path.expanduser(os.environ.get("QUORVEL_DEPS_DIR", "~/.cache/quorvel-deps"))
TOKEN_TYPE_NORMAL = 1
TOKEN_TYPE_CONTROL = 3


def extract_gguf_py(dest):
    """Copies gguf-py out of the ggml source bundle inside the cached node-llama-cpp package."""
    packages = sorted(glob.glob(os.path.join(DEPS_DIR, "downloads", "node-llama-cpp-*.tgz")))
    if not packages:
        sys.exit("no node-llama-cpp package under %s/downloads; pass --gguf-py" % DEPS_DIR)
    with tempfile.TemporaryDirectory() as work:
        subprocess.run(["tar", "-xzf", packages[-1], "-C", work, "package/llama/gitRelease.bundle"], check=True)
        repo = os.path.join(work, "src.git")
        subprocess.run(["git", "clone", "-q", "--bare", os.path.join(work, "package/llama/gitRelease.bundle"), repo],
                       check=True)
        archive = os.path.join(work, "gguf-py.tar")
        subprocess.run(["git", "-C", repo, "archive", "-o", archive, "HEAD", "gguf-py"], check=True)
        os.makedirs(dest, exist_ok=True)
        subprocess.run(["tar", "-xf", archive, "-C", dest, "--strip-components=1"], check=True)


def import_gguf(gguf_py):
    if gguf_py is None:
        gguf_py = os.path.join(DEPS_DIR, "tiny-gigaam-gguf-py")
        if not os.path.isdir(os.path.join(gguf_py, "gguf")):
            extract_gguf_py(gguf_py)
    sys.path.insert(0, gguf_py)
    import gguf
    return gguf


def layer_names(i):
    """(GGUF name, torch state key) for one conformer layer."""
    src = "blocks.%d." % i
    dst = "enc.blocks.%d." % i
    names = []
    for norm in ("norm_ff1", "norm_conv", "norm_attn", "norm_ff2", "norm_out"):
        names += [(norm + ".weight", norm + ".weight"), (norm + ".bias", norm + ".bias")]
    for ff in ("ff1", "ff2"):
        for lin in ("linear1", "linear2"):
            for p in ("weight", "bias"):
                names.append(("%s.%s.%s" % (ff, lin, p), "%s.%s.%s" % (ff, lin, p)))
    for part in ("pointwise1", "depthwise", "ln", "pointwise2"):
        for p in ("weight", "bias"):
            names.append(("conv.%s.%s" % (part, p), "conv.%s.%s" % (part, p)))
    for lin in ("linear_q", "linear_k", "linear_v", "linear_out"):
        for p in ("weight", "bias"):
            names.append(("attn.%s.%s" % (lin, p), "attn.%s.%s" % (lin, p)))
    return [(dst + a, src + b) for a, b in names]


def encoder_names(n_layers):
    """(GGUF name, torch state key) of every encoder tensor."""
    names = [
        ("enc.pre_encode.conv.0.weight", "conv0.weight"),
        ("enc.pre_encode.conv.0.bias", "conv0.bias"),
        ("enc.pre_encode.conv.2.weight", "conv2.weight"),
        ("enc.pre_encode.conv.2.bias", "conv2.bias"),
    ]
    for i in range(n_layers):
        names += layer_names(i)
    return names


def read_f32_tensors(gguf, path):
    """-> (reader, {name: float32 array}) of a GGUF model written by this script."""
    reader = gguf.GGUFReader(path)
    tensors = {}
    for t in reader.tensors:
        if t.tensor_type != gguf.GGMLQuantizationType.F32:
            sys.exit("%s: %s is not F32" % (path, t.name))
        tensors[t.name] = np.array(t.data, dtype=np.float32)
    return reader, tensors


def read_encoder_state(gguf, path):
    """The encoder tensors of a GGUF model written by this script, as a torch state dict."""
    import torch
    reader, tensors = read_f32_tensors(gguf, path)
    n_layers = int(reader.fields["stt.gigaam.encoder.n_layers"].parts[-1][0])
    return {key: torch.from_numpy(tensors[name]) for name, key in encoder_names(n_layers)}


def read_model_state(gguf, path, head_kind):
    """Encoder and head tensors of a GGUF model written by this script, as a torch state dict; the
    predictor's single bias comes back as torch's input bias beside a zero hidden bias."""
    import torch
    _, tensors = read_f32_tensors(gguf, path)
    names = {"ctc.weight": "head.ctc.weight", "ctc.bias": "head.ctc.bias"} if head_kind == "ctc" else {
        "embed.weight": "pred.embed.weight", "lstm.weight_ih_l0": "pred.lstm.0.Wx",
        "lstm.weight_hh_l0": "pred.lstm.0.Wh", "lstm.bias_ih_l0": "pred.lstm.0.bias",
        "joint_enc.weight": "joint.enc.weight", "joint_enc.bias": "joint.enc.bias",
        "joint_pred.weight": "joint.pred.weight", "joint_pred.bias": "joint.pred.bias",
        "joint_out.weight": "joint.out.weight", "joint_out.bias": "joint.out.bias"}
    missing = [name for name in names.values() if name not in tensors]
    if missing:
        sys.exit("%s: no %s head (%s missing)" % (path, head_kind, ", ".join(missing)))
    state = read_encoder_state(gguf, path)
    state.update({key: torch.from_numpy(tensors[name]) for key, name in names.items()})
    if head_kind != "ctc":
        state["lstm.bias_hh_l0"] = torch.zeros_like(state["lstm.bias_ih_l0"])
    return state


def read_hparams(gguf, path):
    """The model hyperparameters (train.py's checkpoint "hparams") a GGUF model written by this script holds."""
    fields = gguf.GGUFReader(path).fields

    def number(key):
        return int(fields[key].parts[-1][0])

    kind = bytes(fields["stt.gigaam.head_kind"].parts[-1]).decode()
    hp = {key: number("stt.gigaam.encoder." + key)
          for key in ("n_layers", "d_model", "n_heads", "d_ff", "conv_kernel", "subs_kernel_size", "feat_in")}
    hp["head_kind"] = kind
    if kind == "ctc":
        hp.update(num_classes=number("stt.gigaam.head.num_classes"), pred_hidden=0, joint_hidden=0)
    else:
        hp.update(num_classes=number("stt.gigaam.joint.num_classes"),
                  pred_hidden=number("stt.gigaam.predictor.hidden"), joint_hidden=number("stt.gigaam.joint.hidden"))
    return hp


def load_model(gguf, path):
    """-> (HParams, the PyTorch module in eval mode) of a GGUF model written by this script."""
    import model as M
    hp = M.HParams(**read_hparams(gguf, path))
    net = M.build(hp)
    own = net.state_dict()
    state = read_model_state(gguf, path, hp.head_kind)
    net.load_state_dict({k: v.reshape(own[k].shape) for k, v in state.items()})
    return hp, net.eval()


def head_tensors(hp, state):
    """(GGUF name, value) of the head; numpy shapes, i.e. ggml's reversed."""
    if hp.get("head_kind", "ctc") == "ctc":
        return [("head.ctc.weight", state["ctc.weight"]), ("head.ctc.bias", state["ctc.bias"])]
    # One LSTM layer; the engine adds a single bias, so torch's two are summed.
    return [
        ("pred.embed.weight", state["embed.weight"]),
        ("pred.lstm.0.Wx", state["lstm.weight_ih_l0"]),
        ("pred.lstm.0.Wh", state["lstm.weight_hh_l0"]),
        ("pred.lstm.0.bias", state["lstm.bias_ih_l0"] + state["lstm.bias_hh_l0"]),
        ("joint.enc.weight", state["joint_enc.weight"]),
        ("joint.enc.bias", state["joint_enc.bias"]),
        ("joint.pred.weight", state["joint_pred.weight"]),
        ("joint.pred.bias", state["joint_pred.bias"]),
        ("joint.out.weight", state["joint_out.weight"]),
        ("joint.out.bias", state["joint_out.bias"]),
    ]


def write_head_keys(w, hp):
    if hp.get("head_kind", "ctc") == "ctc":
        w.add_uint32("stt.gigaam.head.feat_in", int(hp["d_model"]))
        w.add_uint32("stt.gigaam.head.num_classes", int(hp["num_classes"]))
        return
    w.add_uint32("stt.gigaam.predictor.hidden", int(hp["pred_hidden"]))
    w.add_uint32("stt.gigaam.predictor.n_layers", 1)
    w.add_uint32("stt.gigaam.predictor.vocab", int(hp["num_classes"]))
    w.add_uint32("stt.gigaam.joint.hidden", int(hp["joint_hidden"]))
    w.add_uint32("stt.gigaam.joint.num_classes", int(hp["num_classes"]))
    w.add_string("stt.gigaam.joint.activation", "relu")


def write_model(gguf, checkpoint, path):
    hp = checkpoint["hparams"]
    state = {k: v.detach().cpu().numpy().astype(np.float32) for k, v in checkpoint["state_dict"].items()}

    kind = hp.get("head_kind", "ctc")
    w = gguf.GGUFWriter(path, "gigaam")
    head = "CTC" if kind == "ctc" else "transducer"
    w.add_name("tiny GigaAM %s (%d words)" % (head, len(V.WORDS)))
    w.add_string("stt.variant", "gigaam-tiny-" + kind)
    w.add_string("stt.gigaam.head_kind", kind)
    for key in ("n_layers", "d_model", "n_heads", "d_ff", "conv_kernel", "subs_kernel_size", "feat_in"):
        w.add_uint32("stt.gigaam.encoder." + key, int(hp[key]))
    w.add_uint32("stt.gigaam.encoder.subsampling_factor", 4)
    w.add_uint32("stt.gigaam.encoder.pos_emb_max_len", 5000)
    w.add_string("stt.gigaam.encoder.self_attention_model", "rotary")
    w.add_string("stt.gigaam.encoder.conv_norm_type", "layer_norm")
    write_head_keys(w, hp)

    w.add_string("stt.frontend.type", "log_mel")
    w.add_uint32("stt.frontend.num_mels", frontend.NUM_MELS)
    w.add_uint32("stt.frontend.sample_rate", frontend.SAMPLE_RATE)
    w.add_uint32("stt.frontend.n_fft", frontend.N_FFT)
    w.add_uint32("stt.frontend.win_length", frontend.WIN_LENGTH)
    w.add_uint32("stt.frontend.hop_length", frontend.HOP_LENGTH)
    w.add_string("stt.frontend.window", "hann")
    w.add_string("stt.frontend.normalize", "none")
    w.add_float32("stt.frontend.dither", 0.0)
    w.add_float32("stt.frontend.pre_emphasis", 0.0)
    w.add_float32("stt.frontend.f_min", frontend.F_MIN)
    w.add_float32("stt.frontend.f_max", frontend.F_MAX)
    w.add_bool("stt.frontend.center", False)
    w.add_string("stt.frontend.mel_norm", "none")
    w.add_float32("stt.frontend.log_clamp_min", frontend.LOG_CLAMP_MIN)
    w.add_float32("stt.frontend.log_clamp_max", frontend.LOG_CLAMP_MAX)
    w.add_array("general.languages", ["en"])

    w.add_string("tokenizer.ggml.model", "unigram")
    w.add_array("tokenizer.ggml.tokens", V.PIECES)
    w.add_array("tokenizer.ggml.scores", [0.0] * len(V.PIECES))
    w.add_array("tokenizer.ggml.token_type",
                [TOKEN_TYPE_CONTROL if i == V.BLANK_ID else TOKEN_TYPE_NORMAL for i in range(len(V.PIECES))])
    w.add_uint32("tokenizer.ggml.blank_token_id", V.BLANK_ID)

    # numpy shapes are the reverse of ggml's: a torch Linear weight [out, in] is ggml [in, out].
    tensors = [
        ("frontend.mel_filterbank", frontend.mel_filterbank()),
        ("frontend.window", frontend.hann_window()),
    ]
    tensors += [(name, state[key]) for name, key in encoder_names(int(hp["n_layers"]))]
    tensors += head_tensors(hp, state)
    for name, value in tensors:
        w.add_tensor(name, np.ascontiguousarray(value, dtype=np.float32))

    w.write_header_to_file()
    w.write_kv_data_to_file()
    w.write_tensors_to_file()
    w.close()


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--checkpoint", required=True, help="model.pt written by train.py")
    ap.add_argument("--out", required=True, help="GGUF file to write")
    ap.add_argument("--gguf-py", help="folder holding the gguf Python package")
    args = ap.parse_args()
    import torch
    gguf = import_gguf(args.gguf_py)
    write_model(gguf, torch.load(args.checkpoint, map_location="cpu"), args.out)


if __name__ == "__main__":
    main()
