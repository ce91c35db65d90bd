#!/bin/sh
# Builds the engine protocol fuzzer with clang and runs it for the given seconds (default 60).
# Not part of CI. Skips when clang is not installed (apt-get install clang).
set -eu

seconds="${1:-60}"
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$root/build/fuzz"
corpus="$build/engine_protocol_corpus"

if ! command -v clang++ >/dev/null 2>&1 || ! command -v clang >/dev/null 2>&1; then
  echo "clang is not installed; skipping the engine protocol fuzzer"
  exit 0
fi

cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_SANITIZE=ON >/dev/null
cmake --build "$build" --target engine_protocol_fuzz

# Seeds: one request stream and one reply stream, each a few whole frames (first byte: side).
mkdir -p "$corpus"
frame() {  # frame <side byte> <json>...: the side byte, then each JSON text as a frame without audio
  side="$1"
  shift
  printf "\\$(printf '%03o' "$side")"
  for json in "$@"; do
    n=${#json}
    printf "\\$(printf '%03o' $((n & 255)))\\$(printf '%03o' $(((n >> 8) & 255)))\\000\\000"
    printf '%s' "$json"
    printf '\000\000\000\000'
  done
}
frame 0 '{"Hello":{"list_devices":true}}' '{"Load":{"path":"/m.gguf","backend":"Cpu","device":{"Index":0}}}' \
  '{"Run":{"options":{"task":"Translate","family":{"Whisper":{"temperature":0.2,"seed":7}},"vocabulary":["a"]}}}' \
  '{"StreamBegin":{"run":{},"stream":{"commit_policy":"StablePrefix","family":{"VoxtralRealtime":{"num_delay_tokens":6}}}}}' \
  '"Feed"' '{"Finalize":{"want_language":true}}' '"StreamReset"' >"$corpus/requests"
frame 1 '"Ok"' '{"Hello":{"devices":[{"name":"CPU","description":"c","kind":"CPU","device_type":"Cpu","device_id":null,"memory_total":1,"index":0,"key":"k"}]}}' \
  '{"Transcript":{"text":"hi","language":"en","timestamp_kind":"Word","segments":[[0,1,0,1,0,1,"hi",-1]],"words":[{"text":"hi"}],"tokens":[{"id":1,"p":null}],"timings":{"load_ms":1.5}}}' \
  '{"Fed":{"update":{"revision":1,"tentative_changed":true},"text":{"full":"a","committed":"","tentative":"a"}}}' \
  '{"Finalized":{"update":{},"text":{},"language":"de"}}' '{"Error":"x"}' \
  '{"Loaded":["a","v","b","d",false,[16000,["en"],[],"None",false,false,true,false,0],true]}' >"$corpus/replies"

"$build/bin/engine_protocol_fuzz" -max_total_time="$seconds" -max_len=4096 "$corpus"
