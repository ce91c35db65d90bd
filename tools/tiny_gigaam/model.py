"""PyTorch reference of the GigaAM layout at tiny size, with a CTC or a transducer head.

Two stride-2 subsampling convolutions with ReLU, conformer layers (half-step feed-forward, rotary
self-attention whose rotation is applied to the normalised input before the query and key projections,
convolution module with layer norm, half-step feed-forward, output norm), then either a kernel-1
convolution as the CTC head or a transducer head: a one-layer LSTM predictor fed with the embedding of
the previous token (zeros before the first) and a ReLU joint network. Padded batches are masked so that
every utterance computes exactly what it computes alone.
"""
import math

import torch
import torch.nn as nn
import torch.nn.functional as F

ROPE_BASE = 5000.0
NORM_EPS = 1e-5


HEAD_CTC = "ctc"
HEAD_RNNT = "rnnt"


class HParams:
    def __init__(self, feat_in=64, d_model=128, n_heads=4, d_ff=512, n_layers=4, conv_kernel=15,
                 subs_kernel_size=5, num_classes=37, head_kind=HEAD_CTC, pred_hidden=0, joint_hidden=0):
        self.head_kind = head_kind
        self.feat_in = feat_in
        self.d_model = d_model
        self.n_heads = n_heads
        self.d_ff = d_ff
        self.n_layers = n_layers
        self.conv_kernel = conv_kernel
        self.subs_kernel_size = subs_kernel_size
        self.num_classes = num_classes  # blank last
        self.pred_hidden = pred_hidden
        self.joint_hidden = joint_hidden

    def as_dict(self):
        return dict(self.__dict__)


def subsampled_length(n):
    """Output length of one stride-2 convolution with kernel k and padding (k - 1) / 2, k odd."""
    return (n - 1) // 2 + 1


def encoder_length(n_frames):
    return subsampled_length(subsampled_length(n_frames))


def length_mask(lengths, width):
    """[B, width] bool, True on valid positions."""
    return torch.arange(width, device=lengths.device)[None, :] < lengths[:, None]


def rotate_neox(x):
    """x: [B, T, H, hd]; rotary embedding pairing dimension i with i + hd/2, positions 0 .. T-1."""
    _, t, _, hd = x.shape
    half = hd // 2
    inv_freq = ROPE_BASE ** (-torch.arange(0, half, dtype=torch.float32) * 2.0 / hd)
    angles = torch.arange(t, dtype=torch.float32)[:, None] * inv_freq[None, :]
    cos = torch.cos(angles)[None, :, None, :]
    sin = torch.sin(angles)[None, :, None, :]
    x0, x1 = x[..., :half], x[..., half:]
    return torch.cat([x0 * cos - x1 * sin, x0 * sin + x1 * cos], dim=-1)


class FeedForward(nn.Module):
    def __init__(self, d, d_ff):
        super().__init__()
        self.linear1 = nn.Linear(d, d_ff)
        self.linear2 = nn.Linear(d_ff, d)

    def forward(self, x):
        return self.linear2(F.silu(self.linear1(x)))


class RotaryAttention(nn.Module):
    def __init__(self, d, n_heads):
        super().__init__()
        self.n_heads = n_heads
        self.linear_q = nn.Linear(d, d)
        self.linear_k = nn.Linear(d, d)
        self.linear_v = nn.Linear(d, d)
        self.linear_out = nn.Linear(d, d)

    def forward(self, a, key_mask):
        b, t, d = a.shape
        h = self.n_heads
        hd = d // h
        rotated = rotate_neox(a.view(b, t, h, hd)).reshape(b, t, d)
        q = self.linear_q(rotated).view(b, t, h, hd).transpose(1, 2)
        k = self.linear_k(rotated).view(b, t, h, hd).transpose(1, 2)
        v = self.linear_v(a).view(b, t, h, hd).transpose(1, 2)
        scores = torch.matmul(q, k.transpose(-1, -2)) / math.sqrt(hd)
        if key_mask is not None:
            scores = scores.masked_fill(~key_mask[:, None, None, :], -1e30)
        out = torch.matmul(torch.softmax(scores, dim=-1), v)
        return self.linear_out(out.transpose(1, 2).reshape(b, t, d))


class ConvModule(nn.Module):
    def __init__(self, d, kernel):
        super().__init__()
        self.pointwise1 = nn.Conv1d(d, 2 * d, 1)
        self.depthwise = nn.Conv1d(d, d, kernel, padding=(kernel - 1) // 2, groups=d)
        self.ln = nn.LayerNorm(d, eps=NORM_EPS)
        self.pointwise2 = nn.Conv1d(d, d, 1)

    def forward(self, x, valid):
        y = F.glu(self.pointwise1(x.transpose(1, 2)), dim=1)
        if valid is not None:
            y = y * valid[:, None, :]
        y = self.depthwise(y)
        y = F.silu(self.ln(y.transpose(1, 2)))
        return self.pointwise2(y.transpose(1, 2)).transpose(1, 2)


class ConformerLayer(nn.Module):
    def __init__(self, hp):
        super().__init__()
        d = hp.d_model
        self.norm_ff1 = nn.LayerNorm(d, eps=NORM_EPS)
        self.ff1 = FeedForward(d, hp.d_ff)
        self.norm_attn = nn.LayerNorm(d, eps=NORM_EPS)
        self.attn = RotaryAttention(d, hp.n_heads)
        self.norm_conv = nn.LayerNorm(d, eps=NORM_EPS)
        self.conv = ConvModule(d, hp.conv_kernel)
        self.norm_ff2 = nn.LayerNorm(d, eps=NORM_EPS)
        self.ff2 = FeedForward(d, hp.d_ff)
        self.norm_out = nn.LayerNorm(d, eps=NORM_EPS)

    def forward(self, x, key_mask, valid, taps=None):
        x = x + 0.5 * self.ff1(self.norm_ff1(x))
        x = x + self.attn(self.norm_attn(x), key_mask)
        if taps is not None:
            taps.append(("after_attn", x))
        x = x + self.conv(self.norm_conv(x), valid)
        if taps is not None:
            taps.append(("after_conv", x))
        x = x + 0.5 * self.ff2(self.norm_ff2(x))
        return self.norm_out(x)


class GigaamEncoder(nn.Module):
    """The subsampling and the conformer layers; the heads derive from it."""

    def __init__(self, hp):
        super().__init__()
        self.hp = hp
        k = hp.subs_kernel_size
        self.conv0 = nn.Conv1d(hp.feat_in, hp.d_model, k, stride=2, padding=(k - 1) // 2)
        self.conv2 = nn.Conv1d(hp.d_model, hp.d_model, k, stride=2, padding=(k - 1) // 2)
        self.blocks = nn.ModuleList([ConformerLayer(hp) for _ in range(hp.n_layers)])

    def encode(self, mel, mel_lengths=None, taps=None):
        """mel: [B, feat_in, T] -> (encoder output [B, T', d_model], encoder lengths [B])."""
        n1 = subsampled_length(mel.shape[2])
        n2 = subsampled_length(n1)
        masked = mel_lengths is not None
        lengths = mel_lengths if masked else torch.full((mel.shape[0],), mel.shape[2], dtype=torch.long)
        l1 = torch.div(lengths - 1, 2, rounding_mode="floor") + 1
        l2 = torch.div(lengths - 1, 4, rounding_mode="floor") + 1
        x = F.relu(self.conv0(mel))
        if masked:
            x = x * length_mask(l1, n1)[:, None, :]
        x = F.relu(self.conv2(x))
        if masked:
            x = x * length_mask(l2, n2)[:, None, :]
        x = x.transpose(1, 2)
        if taps is not None:
            taps.append(("subsample", x))
        key_mask = length_mask(l2, n2) if masked else None
        valid = key_mask.float() if masked else None
        for i, block in enumerate(self.blocks):
            layer_taps = [] if (taps is not None and i == 0) else None
            x = block(x, key_mask, valid, layer_taps)
            if layer_taps is not None:
                taps.extend(("block.0." + name, t) for name, t in layer_taps)
            if taps is not None:
                taps.append(("block.%d.out" % i, x))
        return x, torch.clamp(l2, max=n2)


class TinyGigaam(GigaamEncoder):
    """The CTC head."""

    def __init__(self, hp):
        super().__init__(hp)
        self.ctc = nn.Conv1d(hp.d_model, hp.num_classes, 1)

    def log_probs(self, enc):
        """enc: [B, T', d_model] -> CTC log-probabilities [B, T', num_classes]."""
        return F.log_softmax(self.ctc(enc.transpose(1, 2)).transpose(1, 2), dim=-1)


class TinyGigaamTransducer(GigaamEncoder):
    """The transducer head: LSTM predictor and joint network, blank = num_classes - 1."""

    def __init__(self, hp):
        super().__init__(hp)
        v, h, j = hp.num_classes, hp.pred_hidden, hp.joint_hidden
        self.blank = v - 1
        # The blank row stays zero, so the start input (blank) is the zero vector the decoder feeds.
        self.embed = nn.Embedding(v, h, padding_idx=self.blank)
        self.lstm = nn.LSTM(h, h, num_layers=1, batch_first=True)
        self.joint_enc = nn.Linear(hp.d_model, j)
        self.joint_pred = nn.Linear(h, j)
        self.joint_out = nn.Linear(j, v)

    def predict(self, tokens, state=None):
        """tokens: [B, U] ids (blank as the start) -> (predictor output [B, U, H], LSTM state)."""
        return self.lstm(self.embed(tokens), state)

    def joint(self, enc, pred):
        """enc: [..., d_model], pred: [..., H] broadcastable -> logits [..., num_classes]."""
        return self.joint_out(F.relu(self.joint_enc(enc) + self.joint_pred(pred)))

    def joint_log_probs(self, enc, targets):
        """enc [B, T, d], targets [B, U] -> log-probabilities [B, T, U + 1, V] over the label contexts."""
        start = torch.full((targets.shape[0], 1), self.blank, dtype=torch.long)
        pred, _ = self.predict(torch.cat([start, targets], dim=1))
        return F.log_softmax(self.joint(enc[:, :, None, :], pred[:, None, :, :]), dim=-1)

    def greedy(self, enc, max_symbols=10):
        """Frame-by-frame greedy search over one utterance's encoder output [T, d_model].

        At each frame the joint of the frame and the current prediction picks a token; a blank moves to
        the next frame, any other token is emitted at this frame and advances the predictor, at most
        max_symbols times per frame. Returns (ids, frames, smallest margin between the best and the
        second-best logit over all decisions).
        """
        blank_input = torch.full((1, 1), self.blank, dtype=torch.long)
        pred, state = self.predict(blank_input)
        ids, frames, margin = [], [], math.inf
        for t in range(enc.shape[0]):
            for _ in range(max_symbols):
                logits = self.joint(enc[t], pred[0, 0])
                top = torch.topk(logits, 2).values
                margin = min(margin, float(top[0] - top[1]))
                k = int(torch.argmax(logits))
                if k == self.blank:
                    break
                ids.append(k)
                frames.append(t)
                pred, state = self.predict(torch.full((1, 1), k, dtype=torch.long), state)
        return ids, frames, margin

    def greedy_batch(self, enc, enc_len, max_symbols=10):
        """greedy() for a padded batch [B, T, d_model] in lockstep; -> list of id lists."""
        b = enc.shape[0]
        pred, state = self.predict(torch.full((b, 1), self.blank, dtype=torch.long))
        pred = pred[:, 0]
        ids = [[] for _ in range(b)]
        for t in range(enc.shape[1]):
            active = enc_len > t
            for _ in range(max_symbols):
                k = torch.argmax(self.joint(enc[:, t], pred), dim=-1)
                emit = active & (k != self.blank)
                if not bool(emit.any()):
                    break
                for i in torch.nonzero(emit)[:, 0].tolist():
                    ids[i].append(int(k[i]))
                out, new_state = self.predict(torch.where(emit, k, self.blank)[:, None], state)
                keep = emit[None, :, None]
                state = tuple(torch.where(keep, n, o) for n, o in zip(new_state, state))
                pred = torch.where(emit[:, None], out[:, 0], pred)
                active = emit
        return ids


def rnnt_loss(log_probs, targets, enc_lengths, target_lengths):
    """Negative log-likelihood of each utterance's targets under the transducer lattice.

    log_probs [B, T, U + 1, V] from joint_log_probs; the forward variables advance frame by frame, the
    label direction of each frame in closed form with a cumulative log-sum-exp. -> [B].
    """
    b, t_max, u1, v = log_probs.shape
    blank = v - 1
    blank_lp = log_probs[..., blank]  # [B, T, U + 1]
    label_lp = torch.gather(log_probs[:, :, :-1, :], 3, targets[:, None, :, None].expand(b, t_max, u1 - 1, 1))
    label_lp = label_lp[..., 0]  # [B, T, U]
    # s[t, u] = sum of the label log-probabilities of frame t before context u.
    s = torch.cat([torch.zeros(b, t_max, 1, dtype=log_probs.dtype), torch.cumsum(label_lp, dim=2)], dim=2)
    alpha = s[:, 0]
    rows = torch.arange(b)
    final = torch.zeros(b, dtype=log_probs.dtype)
    for t in range(t_max):
        if t > 0:
            a = alpha + blank_lp[:, t - 1]
            alpha = s[:, t] + torch.logcumsumexp(a - s[:, t], dim=1)
        last = enc_lengths - 1 == t
        if bool(last.any()):
            end = alpha[rows, target_lengths] + blank_lp[rows, t, target_lengths]
            final = torch.where(last, end, final)
    return -final


def build(hp):
    return TinyGigaamTransducer(hp) if hp.head_kind == HEAD_RNNT else TinyGigaam(hp)
