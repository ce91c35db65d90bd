"""CTC greedy collapse and word error rate."""


def greedy_ctc(frame_tokens, blank):
    out, prev = [], -1
    for t in frame_tokens:
        if t != prev and t != blank:
            out.append(t)
        prev = t
    return out


def edit_distance(ref, hyp):
    d = list(range(len(hyp) + 1))
    for i, r in enumerate(ref, 1):
        prev, d[0] = d[0], i
        for j, h in enumerate(hyp, 1):
            prev, d[j] = d[j], min(d[j] + 1, d[j - 1] + 1, prev + (r != h))
    return d[len(hyp)]


def word_error_rate(refs, hyps):
    errors = sum(edit_distance(r.split(), h.split()) for r, h in zip(refs, hyps))
    words = sum(len(r.split()) for r in refs)
    return errors / max(1, words)
