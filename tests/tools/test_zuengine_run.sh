#!/usr/bin/env bash
# Runs the host program as a user would and checks its answers: --set writes the cell type the
# property takes (read back in the summary), unwritable outputs and bad options fail up front
# with a message, the JSON lines hold one record per frame, and on the sample video (when
# installed) tracked objects with paths and track events come out.
#   test_zuengine_run.sh <zuengine_run> <scratch folder>
set -uo pipefail
exe=$1
work=$2
rm -rf "$work"
mkdir -p "$work/frames"

# Three small PPM frames: a grey background with a bright square that moves.
for n in 0 1 2; do
  {
    printf 'P6\n64 48\n255\n'
    for ((y = 0; y < 48; ++y)); do
      for ((x = 0; x < 64; ++x)); do
        if ((x >= 10 + 8 * n && x < 26 + 8 * n && y >= 16 && y < 32)); then
          printf '\xf0\xf0\xf0'
        else
          printf '\x40\x40\x40'
        fi
      done
    done
  } > "$work/frames/frame_$n.ppm"
done
touch "$work/plain_file"
blocked="$work/plain_file/sub"  # below a regular file: no one can create it, root included

failures=0
# check <why> <expected exit status> <pattern the output must hold> <arguments...>
check() {
  local why=$1 want=$2 pattern=$3
  shift 3
  local out rc
  out=$("$exe" --no-progress "$@" 2>&1)
  rc=$?
  if [ "$rc" -ne "$want" ]; then
    echo "FAIL ($why): exit status $rc, expected $want"; echo "$out"; failures=$((failures + 1))
  elif ! grep -qE -- "$pattern" <<< "$out"; then
    echo "FAIL ($why): output lacks /$pattern/"; echo "$out"; failures=$((failures + 1))
  else
    echo "ok   ($why)"
  fi
}

frames="$work/frames"
check "an int property gets an int cell" 0 'property 1401: 1 \(int\)' \
  --set 1401=1 --max-frames 2 "$frames"
check "a float property gets a float cell" 0 'property 10000: 5 \(float\)' \
  --set 10000=5 --max-frames 2 "$frames"
check "an enumeration gets an int cell" 0 'property 1427: 2 \(int\)' \
  --set 1427=2 --max-frames 2 "$frames"
check "the summary says what rate 0 means" 0 'rate 0 \(every frame processed\)' \
  --max-frames 2 "$frames"
check "the summary counts the blobs" 0 'blobs: [0-9]+ in all, at most [0-9]+ in a frame' \
  --max-frames 3 "$frames"
check "the summary counts the tracks" 0 \
  'tracks: [0-9]+, [0-9]+ of them reported in 20 frames or more, the longest in [0-9]+' \
  --max-frames 3 "$frames"
check "the summary counts the events" 0 '^events: [0-9]+' --max-frames 3 "$frames"
check "an int property refuses a fraction" 2 'property 1401 takes a whole number' \
  --set 1401=0.5 "$frames"
check "an unknown id is named" 2 '12345 is not a property id' --set 12345=1 "$frames"
check "a non-scalar id is refused" 2 'not a numeric scalar' --set 901=1 "$frames"
check "--set without a value" 2 '--set needs ID=VALUE' "$frames" --set
check "--max-frames 0" 2 '--max-frames takes a whole number of frames, 1 or more' \
  --max-frames 0 "$frames"
check "--json without a value" 2 '--json needs a file name' "$frames" --json
check "--video without a value" 2 '--video needs a file name' "$frames" --video
check "--png without a value" 2 '--png needs a folder' "$frames" --png
check "--help lists the preset sizes" 0 '4 80x60, 5 input size, 6 120x90' --help
check "unwritable --json" 1 "cannot write $blocked/out.jsonl" --json "$blocked/out.jsonl" "$frames"
check "unwritable --video" 1 "cannot write $blocked/out.avi" --video "$blocked/out.avi" "$frames"
check "unwritable --png" 1 "cannot create the folder $blocked/png" --png "$blocked/png" "$frames"
# The unwritable output is found before any frame is processed: no summary follows.
out=$("$exe" --no-progress --video "$blocked/out.avi" "$frames" 2>&1)
if grep -q 'frames submitted' <<< "$out"; then
  echo "FAIL (unwritable --video stops before the run): $out"; failures=$((failures + 1))
fi
check "writable outputs are written" 0 'frames submitted: 3' \
  --video "$work/out.avi" --png "$work/png" --json "$work/out.jsonl" "$frames"
for f in "$work/out.avi" "$work/png/frame_000002.png" "$work/out.jsonl"; do
  [ -s "$f" ] || { echo "FAIL: $f was not written"; failures=$((failures + 1)); }
done
[ "$(wc -l < "$work/out.jsonl")" -eq 3 ] || { echo "FAIL: out.jsonl has not 3 lines"; failures=$((failures + 1)); }
# Every line is one frame's record with its blob, object and event lists (empty or not).
bad=$(grep -cvE '^\{"frame":[0-9]+,"timestamp":[0-9]+,"blobs":\[.*\],"objects":\[.*\],"events":\[.*\]\}$' \
  "$work/out.jsonl")
[ "$bad" -eq 0 ] || { echo "FAIL: $bad malformed JSON lines"; cat "$work/out.jsonl"; failures=$((failures + 1)); }


# A property document with an intrusion zone over the right half and a counting line: both are
# read back, drawn, and reported in the JSON lines and the summary.
cat > "$work/scene.json" <<'DOC'
{"z":{"id":1201,"value":{"7":{"m_i_enable":1,"m_i_objClassBitMask":255,"m_u_intrusionMask":{"data":[0,255],"size":2,"width":2,"height":1,"step":2},"m_i_enableDirection":0,"m_f_directionX":0,"m_f_directionY":0}}},
 "e":{"id":1204,"value":1},
 "c":{"id":1332,"value":1},
 "l":{"id":1310,"value":{"2":{"m_i_enable":1,"m_i_x1":50,"m_i_y1":0,"m_i_x2":50,"m_i_y2":100,"m_i_directionInX":1,"m_i_directionInY":0,"m_i_enableAreaBased":0,"m_i_cameraHeight":0,"m_f_minPersonWidPer":0,"m_f_minPersonHighPer":0,"m_f_maxPersonWidPer":0,"m_f_maxPersonHighPer":0,"m_i_numVertices":0,"m_u_vertices":[{"x":0,"y":0}]}}}}
DOC
check "a property document sets zones and lines" 0 'zone 7: in alarm in [0-9]+ frames' \
  --properties "$work/scene.json" --json "$work/scene.jsonl" --video "$work/scene.avi" "$frames"
check "the summary holds the line counts" 0 'line 2: [0-9]+ in, [0-9]+ out' \
  --properties "$work/scene.json" "$frames"
grep -qE '"zones":\[\{"key":7,"intrusion":[01],"objects":\[[0-9,]*\]\}\],"lines":\[\{"key":2,"in":[0-9]+,"out":[0-9]+\}\]' \
  "$work/scene.jsonl" || { echo "FAIL: no zone and line results in the JSON lines"; failures=$((failures + 1)); }
printf '{"z":{"id":1201,"value":{"1":{"m_i_enable":"yes"}}}}' > "$work/bad.json"
check "a refused document stops the run" 1 'property document was refused' \
  --properties "$work/bad.json" "$frames"
check "an unreadable document" 1 "cannot read $work/none.json" --properties "$work/none.json" "$frames"
check "--properties without a value" 2 '--properties needs a file name' "$frames" --properties
# On the sample video the walking people become tracked objects: JSON lines carry objects with
# an id and a path, the events name the track events, the summary counts the tracks.
vtest=/usr/share/doc/opencv-doc/examples/data/vtest.avi
if [ -f "$vtest" ]; then
  check "tracked objects on the sample video" 0 'tracks: [1-9][0-9]*,' \
    --max-frames 40 --json "$work/vtest.jsonl" "$vtest"
  grep -qE '"objects":\[\{"id":[0-9]+,"state":[-0-9]+,"box":\[[0-9]+,[0-9]+,[0-9]+,[0-9]+\].*"path":\[\[[0-9]+,[0-9]+\]' \
    "$work/vtest.jsonl" || { echo "FAIL: no tracked object with a path in vtest.jsonl"; failures=$((failures + 1)); }
  grep -qE '"events":\[.*\{"type":3,"object":[0-9]+' "$work/vtest.jsonl" ||
    { echo "FAIL: no track-entered event in vtest.jsonl"; failures=$((failures + 1)); }
else
  echo "skip (sample video not installed)"
fi

echo "$failures failure(s)"
[ "$failures" -eq 0 ]
