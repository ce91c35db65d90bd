#!/usr/bin/env bash
# Writes the start and stop sounds of the marimba and pop themes into resources/sounds/
# (mono, 16-bit, 44.1 kHz). Run from anywhere; needs sox.
set -euo pipefail
out="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)/resources/sounds"
mkdir -p "$out"
format=(-r 44100 -c 1 -b 16)

# Marimba: two struck notes with a fast decay, rising to start and falling to stop.
note() {  # note <file> <frequency> <seconds>
  sox -n "${format[@]}" "$1" synth "$3" sine "$2" sine "$(echo "$2 * 4" | bc)" remix 1-2 \
    fade q 0.003 "$3" "$(echo "$3 - 0.01" | bc)" gain -n -9
}
marimba() {  # marimba <file> <first Hz> <second Hz>
  local tmp
  tmp="$(mktemp -d)"
  note "$tmp/a.wav" "$2" 0.12
  note "$tmp/b.wav" "$3" 0.22
  sox "$tmp/a.wav" "$tmp/b.wav" "$1"
  rm -r "$tmp"
}
marimba "$out/marimba_start.wav" 523.25 783.99
marimba "$out/marimba_stop.wav" 783.99 523.25

# Pop: a short pitch sweep with a soft edge, upwards to start and downwards to stop.
sox -n "${format[@]}" "$out/pop_start.wav" synth 0.09 sine 400-1400 fade q 0.005 0.09 0.04 gain -n -6
sox -n "${format[@]}" "$out/pop_stop.wav" synth 0.09 sine 1400-400 fade q 0.005 0.09 0.04 gain -n -6
