#!/usr/bin/python3
"""Trains the tiny GigaAM model, CTC or transducer head, on speech made by make_speech.py (CPU, deterministic).

Writes <out>/model.pt (weights and hyperparameters) and prints the loss, the word error rate on a
validation split of the training voices and on the held-out voices, and the training time. The
encoder can start from the encoder of a GGUF model that export_gguf.py wrote (--init-encoder), or the
whole network from such a model of the same head (--init-model).
"""
import argparse
import ctypes
import math
import os
import sys
import time

# torch runs its own thread pool; BLAS threads of their own beside it only contend for the cores.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
os.environ.setdefault("OMP_WAIT_POLICY", "PASSIVE")
# Large tensors are reused through malloc instead of being mapped and unmapped on every step.
_libc = ctypes.CDLL("libc.so.6")
_libc.mallopt(-3, 1 << 30)  # M_MMAP_THRESHOLD
_libc.mallopt(-1, 1 << 30)  # M_TRIM_THRESHOLD

import numpy as np  # noqa: E402
import torch  # noqa: E402
import torch.nn.functional as F  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dataset  # noqa: E402
import export_gguf  # noqa: E402
import model as M  # noqa: E402
import vocabulary as V  # noqa: E402
from wer import greedy_ctc, word_error_rate  # noqa: E402


def make_batches(items, max_frames, rng):
    order = sorted(range(len(items)), key=lambda i: items[i][2].shape[1])
    batches, current, longest = [], [], 0
    for i in order:
        n = items[i][2].shape[1]
        if current and max(longest, n) * (len(current) + 1) > max_frames:
            batches.append(current)
            current, longest = [], 0
        current.append(i)
        longest = max(longest, n)
    if current:
        batches.append(current)
    rng.shuffle(batches)
    return batches


def collate(items, idx, spec_augment, rng):
    mels = [items[i][2] for i in idx]
    lengths = torch.tensor([m.shape[1] for m in mels], dtype=torch.long)
    x = torch.zeros(len(mels), mels[0].shape[0], int(lengths.max()))
    for b, m in enumerate(mels):
        x[b, :, : m.shape[1]] = torch.from_numpy(m)
        if spec_augment:
            f = int(rng.integers(0, 9))
            f0 = int(rng.integers(0, m.shape[0] - f + 1))
            x[b, f0:f0 + f, : m.shape[1]] = float(m.mean())
            t = int(rng.integers(0, min(9, m.shape[1] // 8 + 1)))
            t0 = int(rng.integers(0, m.shape[1] - t + 1))
            x[b, :, t0:t0 + t] = float(m.mean())
    target_lengths = torch.tensor([len(items[i][3]) for i in idx], dtype=torch.long)
    # Padded [B, U]; the padding id only reaches lattice positions past each utterance's end.
    targets = torch.zeros(len(idx), int(target_lengths.max()), dtype=torch.long)
    for b, i in enumerate(idx):
        targets[b, : len(items[i][3])] = torch.tensor(items[i][3], dtype=torch.long)
    return x, lengths, targets, target_lengths


def decode_batch(net, enc, enc_len):
    """Greedy token ids of every utterance of an encoded batch."""
    if isinstance(net, M.TinyGigaamTransducer):
        return net.greedy_batch(enc, enc_len)
    lp = net.log_probs(enc)
    return [greedy_ctc(lp[b, : enc_len[b]].argmax(-1).tolist(), V.BLANK_ID) for b in range(enc.shape[0])]


def batch_loss(net, x, lengths, targets, target_lengths):
    enc, enc_len = net.encode(x, lengths)
    if isinstance(net, M.TinyGigaamTransducer):
        lp = net.joint_log_probs(enc, targets)
        return (M.rnnt_loss(lp, targets, enc_len, target_lengths) / target_lengths).mean()
    lp = net.log_probs(enc).transpose(0, 1)
    flat = torch.cat([targets[b, : target_lengths[b]] for b in range(targets.shape[0])])
    return F.ctc_loss(lp, flat, enc_len, target_lengths, blank=V.BLANK_ID, zero_infinity=True)


def evaluate(net, items, max_frames):
    net.eval()
    refs, hyps = [], []
    with torch.no_grad():
        for idx in make_batches(items, max_frames, np.random.default_rng(0)):
            x, lengths, _, _ = collate(items, idx, False, None)
            enc, enc_len = net.encode(x, lengths)
            for ids, i in zip(decode_batch(net, enc, enc_len), idx):
                hyps.append(" ".join(V.WORDS[k] for k in ids))
                refs.append(items[i][1])
    net.train()
    return word_error_rate(refs, hyps)


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--train", required=True, nargs="+", help="folders made by make_speech.py --voices train")
    ap.add_argument("--held-out", required=True, help="folder made by make_speech.py --voices held-out")
    ap.add_argument("--out", required=True)
    ap.add_argument("--steps", type=int, default=1800)
    ap.add_argument("--max-frames", type=int, default=8000, help="padded mel frames per batch")
    ap.add_argument("--lr", type=float, default=2e-3)
    ap.add_argument("--seed", type=int, default=1234)
    ap.add_argument("--threads", type=int, default=4)
    ap.add_argument("--d-model", type=int, default=96)
    ap.add_argument("--d-ff", type=int, default=256)
    ap.add_argument("--heads", type=int, default=4)
    ap.add_argument("--layers", type=int, default=4)
    ap.add_argument("--conv-kernel", type=int, default=15)
    ap.add_argument("--head", choices=[M.HEAD_CTC, M.HEAD_RNNT], default=M.HEAD_CTC)
    ap.add_argument("--pred-hidden", type=int, default=96, help="transducer predictor LSTM size")
    ap.add_argument("--joint-hidden", type=int, default=96, help="transducer joint size")
    ap.add_argument("--init-encoder", help="GGUF model whose encoder weights the training starts from")
    ap.add_argument("--init-model", help="GGUF model of the same head whose weights the training starts from")
    args = ap.parse_args()

    torch.set_num_threads(args.threads)
    torch.manual_seed(args.seed)
    rng = np.random.default_rng(args.seed)
    os.makedirs(args.out, exist_ok=True)

    t_start = time.time()
    items = [item for folder in args.train for item in dataset.load_features(folder, args.threads)]
    held_out = dataset.load_features(args.held_out, args.threads)
    perm = rng.permutation(len(items))
    n_val = max(1, len(items) // 50)
    val = [items[i] for i in perm[:n_val]]
    train = [items[i] for i in perm[n_val:]]
    print("features: %d train, %d validation, %d held-out (%.0f s)"
          % (len(train), len(val), len(held_out), time.time() - t_start), flush=True)

    hp = M.HParams(feat_in=64, d_model=args.d_model, n_heads=args.heads, d_ff=args.d_ff, n_layers=args.layers,
                   conv_kernel=args.conv_kernel, num_classes=len(V.PIECES), head_kind=args.head,
                   pred_hidden=args.pred_hidden if args.head == M.HEAD_RNNT else 0,
                   joint_hidden=args.joint_hidden if args.head == M.HEAD_RNNT else 0)
    net = M.build(hp)
    if args.init_encoder and args.init_model:
        sys.exit("--init-encoder and --init-model exclude each other")
    init = args.init_encoder or args.init_model
    if init:
        gguf = export_gguf.import_gguf(None)
        if args.init_model:
            state = export_gguf.read_model_state(gguf, init, args.head)
        else:
            state = export_gguf.read_encoder_state(gguf, init)
        own = net.state_dict()
        if any(k not in own or own[k].numel() != v.numel() for k, v in state.items()):
            sys.exit("%s: weights do not match the hyperparameters" % init)
        missing, _ = net.load_state_dict({k: v.reshape(own[k].shape) for k, v in state.items()}, strict=False)
        if args.init_model and missing or any(k.startswith(("conv", "blocks.")) for k in missing):
            sys.exit("%s: weights do not match the hyperparameters" % init)
        print("%s from %s" % ("model" if args.init_model else "encoder", init), flush=True)
    print("parameters: %d" % sum(p.numel() for p in net.parameters()), flush=True)
    opt = torch.optim.AdamW(net.parameters(), lr=args.lr, weight_decay=0.01)
    warmup = max(1, args.steps // 15)

    def lr_at(step):
        if step < warmup:
            return args.lr * (step + 1) / warmup
        p = (step - warmup) / max(1, args.steps - warmup)
        return args.lr * (0.03 + 0.97 * 0.5 * (1.0 + math.cos(math.pi * p)))

    t_train = time.time()
    step, epoch, smooth = 0, 0, None
    while step < args.steps:
        for idx in make_batches(train, args.max_frames, rng):
            if step >= args.steps:
                break
            for g in opt.param_groups:
                g["lr"] = lr_at(step)
            x, lengths, targets, target_lengths = collate(train, idx, True, rng)
            loss = batch_loss(net, x, lengths, targets, target_lengths)
            opt.zero_grad()
            loss.backward()
            torch.nn.utils.clip_grad_norm_(net.parameters(), 5.0)
            opt.step()
            smooth = loss.item() if smooth is None else 0.95 * smooth + 0.05 * loss.item()
            step += 1
            if step % 50 == 0:
                print("step %d epoch %d loss %.4f lr %.2e (%.0f s)"
                      % (step, epoch, smooth, lr_at(step), time.time() - t_train), flush=True)
            if step % 500 == 0:
                print("  validation WER %.2f%%" % (100 * evaluate(net, val, args.max_frames)), flush=True)
        epoch += 1
    train_seconds = time.time() - t_train
    torch.save({"hparams": hp.as_dict(), "state_dict": net.state_dict(), "train_seconds": train_seconds,
                "steps": args.steps}, os.path.join(args.out, "model.pt"))
    print("training time %.0f s (%d steps, %d epochs)" % (train_seconds, step, epoch))
    print("validation WER %.2f%%" % (100 * evaluate(net, val, args.max_frames)))
    print("held-out voices WER %.2f%%" % (100 * evaluate(net, held_out, args.max_frames)))


if __name__ == "__main__":
    main()
