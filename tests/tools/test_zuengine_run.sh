#!/usr/bin/env bash
# Runs the host program as a user would and checks its answers: --set writes the cell the
# property takes (read back in the summary) and names the cell of untyped ids; unwritable and
# failing outputs stop the run with the file and the reason; bad options, unknown ids and
# refused document entries are named; out-of-range values and unknown entries are warned about;
# the JSON lines hold one record per frame; on the sample video (when installed) tracked
# objects with paths and named track events come out, and with a processing rate the summary
# counts the blobs of processed frames only.
#   test_zuengine_run.sh <zuengine_run> <scratch folder>
set -uo pipefail
exe=$1
work=$2
rm -rf "$work"
mkdir -p "$work/frames" "$work/empty"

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
failed() { echo "FAIL ($1)"; shift; [ $# -gt 0 ] && printf '%s\n' "$@"; failures=$((failures + 1)); }
# check <why> <expected exit status> <pattern the output must hold> <arguments...>
check() {
  local why=$1 want=$2 pattern=$3
  shift 3
  local out rc
  out=$("$exe" --no-progress "$@" 2>&1)
  rc=$?
  if [ "$rc" -ne "$want" ]; then
    failed "$why" "exit status $rc, expected $want" "$out"
  elif ! grep -qE -- "$pattern" <<< "$out"; then
    failed "$why" "output lacks /$pattern/" "$out"
  else
    echo "ok   ($why)"
  fi
}
# lacks <why> <pattern the output must not hold> <arguments...>: the run's output lacks it.
lacks() {
  local why=$1 pattern=$2
  shift 2
  local out
  out=$("$exe" --no-progress "$@" 2>&1)
  if grep -qE -- "$pattern" <<< "$out"; then failed "$why" "output holds /$pattern/" "$out"
  else echo "ok   ($why)"; fi
}
# absent <why> <files...>: none of the files exists.
absent() {
  local why=$1 f
  shift
  for f in "$@"; do
    if [ -e "$f" ]; then failed "$why" "$f was left behind"; return; fi
  done
  echo "ok   ($why)"
}

frames="$work/frames"
# --- --set --------------------------------------------------------------------------------
# (1409, continuous classification: 1401 would load the classifier's network, not installed here)
check "an int property gets an int cell" 0 'property 1409: 1 \(int\)' \
  --set 1409=1 --max-frames 2 "$frames"
check "a float property gets a float cell" 0 'property 10000: 5 \(float\)' \
  --set 10000=5 --max-frames 2 "$frames"
check "an enumeration gets an int cell" 0 'property 1427: 2 \(int\)' \
  --set 1427=2 --max-frames 2 "$frames"
check "an untyped id takes the float cell it is given" 0 'property 121: 1 \(float\)' \
  --set 121=1:float --max-frames 2 "$frames"
check "blob mode and distance, untyped, reach the engine" 0 'property 304: 40 \(float\)' \
  --set 303=7:float --set 304=40:float --max-frames 2 "$frames"
check "an untyped id without a cell type is refused" 2 \
  'property 121 has no type in the registry: name its cell, e.g. 121=VALUE:float' \
  --set 121=1 "$frames"
check "a cell type against the registry is refused" 2 'property 101 takes a float cell, not int' \
  --set 101=70:int "$frames"
check "a wrong cell type shows in the read-back" 0 \
  'warning: property 121 was set to 1 \(int cell\) and reads back 0: check the cell type' \
  --set 121=1:int --max-frames 1 "$frames"
check "an unknown cell type is refused" 2 '--set takes ID=VALUE or ID=VALUE:int' \
  --set 121=1:double "$frames"
check "an int property refuses a fraction" 2 'property 1401 takes a whole number' \
  --set 1401=0.5 "$frames"
check "an unknown id is named" 2 '12345 is not a property id' --set 12345=1:float "$frames"
check "an id the scalar functions refuse is named" 2 \
  'property 10005 is not served by the scalar functions' --set 10005=0:float "$frames"
check "a collection points to --properties" 2 \
  'property 1310 is a collection .*: give it in a property document with --properties FILE' \
  --set 1310=1 "$frames"
check "a text is refused" 2 'property 446 is a text, not a number' --set 446=1:int "$frames"
check "an image id is refused" 2 'property 227 takes an image or record, not a number' \
  --set 227=1:int "$frames"
check "an out-of-range --set is warned about and set" 0 \
  'warning: --set 101=170: property 101 = 170 lies outside the range 0 .. 100 the registry publishes' \
  --set 101=170 --max-frames 1 "$frames"
check "... and the engine keeps it" 0 'property 101: 170 \(float\)' \
  --set 101=170 --max-frames 1 "$frames"
lacks "a value inside the range gives no warning" 'warning' --set 101=70 --max-frames 1 "$frames"
check "--help names the cell types of untyped ids" 0 '--set ID=VALUE:float, --set ID=VALUE:int' --help
check "--help names the video's codec" 0 'AVI file of Motion-JPEG frames' --help

# --- options and the summary ---------------------------------------------------------------
check "the summary says what rate 0 means" 0 'rate 0 \(every frame processed\)' \
  --max-frames 2 "$frames"
check "the summary counts the blobs" 0 'blobs: [0-9]+ in all, at most [0-9]+ in a frame' \
  --max-frames 3 "$frames"
check "the summary counts the tracks" 0 \
  'tracks: [0-9]+, [0-9]+ of them reported in 20 frames or more, the longest in [0-9]+' \
  --max-frames 3 "$frames"
check "the summary counts the events" 0 '^events: [0-9]+' --max-frames 3 "$frames"
check "--set without a value" 2 '--set needs ID=VALUE' "$frames" --set
check "--max-frames 0" 2 '--max-frames takes a whole number of frames, 1 or more' \
  --max-frames 0 "$frames"
check "--json without a value" 2 '--json needs a file name' "$frames" --json
check "--video without a value" 2 '--video needs a file name' "$frames" --video
check "--png without a value" 2 '--png needs a folder' "$frames" --png
check "--dump-properties without a value" 2 '--dump-properties needs a file name' "$frames" \
  --dump-properties
check "--help lists the preset sizes" 0 '4 80x60, 5 input size, 6 120x90' --help

# --- inputs --------------------------------------------------------------------------------
check "a missing input gives the reason" 1 "cannot read $work/none: No such file or directory" \
  "$work/none"
check "an empty image folder says so" 1 "the folder $work/empty holds no images" "$work/empty"
check "a file that is no video" 1 "cannot read $work/plain_file: OpenCV cannot open it as a video" \
  "$work/plain_file"

# --- outputs -------------------------------------------------------------------------------
check "unwritable --json" 1 "cannot write $blocked/out.jsonl: Not a directory" \
  --json "$blocked/out.jsonl" "$frames"
check "unwritable --video" 1 "cannot write $blocked/out.avi: Not a directory" \
  --video "$blocked/out.avi" "$frames"
check "unwritable --png" 1 "cannot create the folder $blocked/png" --png "$blocked/png" "$frames"
# The unwritable output is found before any frame is processed: no summary follows.
lacks "unwritable --video stops before the run" 'frames submitted' --video "$blocked/out.avi" "$frames"
if [ -w /dev/full ]; then
  check "JSON lines to a full disk" 1 'cannot write /dev/full: No space left on device' \
    --json /dev/full "$frames"
  check "a video to a full disk" 1 'cannot write /dev/full: No space left on device' \
    --video /dev/full "$frames"
  lacks "a failed write ends without a summary" 'frames submitted' --json /dev/full "$frames"
  out=$("$exe" --no-progress --json - "$frames" 2>&1 > /dev/full); rc=$?
  if [ "$rc" -ne 1 ] || ! grep -q 'cannot write standard output: No space left on device' <<< "$out"; then
    failed "JSON lines to a full standard output" "exit status $rc" "$out"
  else echo "ok   (JSON lines to a full standard output)"; fi
  out=$("$exe" --no-progress "$frames" 2>&1 > /dev/full); rc=$?
  if [ "$rc" -ne 1 ] || ! grep -q 'cannot write the summary to standard output: No space left on device' <<< "$out"; then
    failed "the summary to a full standard output" "exit status $rc" "$out"
  else echo "ok   (the summary to a full standard output)"; fi
  # A failed output is never cleaned up by removing what was there before.
  [ -c /dev/full ] || failed "/dev/full is no longer a device after the runs that wrote to it"
else
  echo "skip (no /dev/full)"
fi
check "writable outputs are written" 0 'frames submitted: 3' \
  --video "$work/out.avi" --png "$work/png" --json "$work/out.jsonl" "$frames"
for f in "$work/out.avi" "$work/png/frame_000002.png" "$work/out.jsonl"; do
  [ -s "$f" ] || failed "$f was not written"
done
[ "$(wc -l < "$work/out.jsonl")" -eq 3 ] || failed "out.jsonl has not 3 lines"
# Every line is one frame's record with its blob, object and event lists (empty or not).
bad=$(grep -cvE '^\{"frame":[0-9]+,"timestamp":[0-9]+,"processed":(true|false),"blobs":\[.*\],"objects":\[.*\],"events":\[.*\]\}$' \
  "$work/out.jsonl")
[ "$bad" -eq 0 ] || failed "$bad malformed JSON lines" "$(cat "$work/out.jsonl")"
# The video is an AVI of MJPG frames, whatever its name says, and it reads back frame by frame.
check "the annotated video holds every frame" 0 'frames submitted: 3' "$work/out.avi"
grep -qa 'vidsMJPG' "$work/out.avi" || failed "out.avi has no MJPG video stream"
"$exe" --no-progress --quiet --video "$work/out.mp4" "$frames" &&
  grep -qa 'vidsMJPG' "$work/out.mp4" && [ "$(head -c 4 "$work/out.mp4")" = RIFF ] ||
  failed "--video out.mp4 is not the MJPG AVI the help names"
# A video that opens but yields no frame stops the run; the outputs it created go again.
head -c 300 "$work/out.avi" > "$work/cut.avi"
check "a video without a readable frame" 1 "no frame could be read from $work/cut.avi" \
  --json "$work/cut.jsonl" --video "$work/cut_out.avi" --png "$work/cut_png" "$work/cut.avi"
absent "no empty output is left behind" "$work/cut.jsonl" "$work/cut_out.avi" "$work/cut_png"

# --- property documents --------------------------------------------------------------------
# An intrusion zone over the right half and a counting line: both are read back, drawn, and
# reported in the JSON lines and the summary.
line_fields='"m_i_enableAreaBased":0,"m_i_cameraHeight":0,"m_f_minPersonWidPer":0,"m_f_minPersonHighPer":0,"m_f_maxPersonWidPer":0,"m_f_maxPersonHighPer":0,"m_i_numVertices":0,"m_u_vertices":[{"x":0,"y":0}]'
line() {  # line <key> <x1> <y1> <x2> <y2> <direction x> <direction y>
  printf '"l":{"id":1310,"value":{"%s":{"m_i_enable":1,"m_i_x1":%s,"m_i_y1":%s,"m_i_x2":%s,"m_i_y2":%s,"m_i_directionInX":%s,"m_i_directionInY":%s,%s}}}' \
    "$@" "$line_fields"
}
cat > "$work/scene.json" <<DOC
{"z":{"id":1201,"value":{"7":{"m_i_enable":1,"m_i_objClassBitMask":255,"m_u_intrusionMask":{"data":[0,255],"size":2,"width":2,"height":1,"step":2},"m_i_enableDirection":0,"m_f_directionX":0,"m_f_directionY":0}}},
 "e":{"id":1204,"value":1},
 "c":{"id":1332,"value":1},
 $(line 2 50 0 50 100 1 0)}
DOC
check "a property document sets zones and lines" 0 'zone 7: in alarm in [0-9]+ frames' \
  --properties "$work/scene.json" --json "$work/scene.jsonl" --video "$work/scene.avi" "$frames"
check "the summary holds the line counts" 0 'line 2: [0-9]+ in, [0-9]+ out' \
  --properties "$work/scene.json" "$frames"
check "the summary names the documents" 0 "properties: $work/scene.json" \
  --properties "$work/scene.json" "$frames"
grep -qE '"zones":\[\{"key":7,"intrusion":[01],"objects":\[[0-9,]*\]\}\],"lines":\[\{"key":2,"in":[0-9]+,"out":[0-9]+\}\]' \
  "$work/scene.jsonl" || failed "no zone and line results in the JSON lines"

# Refusals name the entry, the key and the field; the run stops with status 1 and leaves no
# empty output behind.
printf '{"z":{"id":1201,"value":{"1":{"m_i_enable":"yes","m_i_objClassBitMask":255,"m_u_intrusionMask":{"data":[0,255],"size":2,"width":2,"height":1,"step":2},"m_i_enableDirection":0,"m_f_directionX":0,"m_f_directionY":0}}}}' \
  > "$work/bad.json"
check "a refused document names entry, key and member" 1 \
  "$work/bad.json: entry \"z\" \(id 1201\), key 1 was refused: .*'m_i_enable'" \
  --properties "$work/bad.json" --json "$work/bad.jsonl" --video "$work/bad.avi" "$frames"
absent "a refused document leaves no empty output behind" "$work/bad.jsonl" "$work/bad.avi"
: > "$work/kept.jsonl"
"$exe" --no-progress --properties "$work/bad.json" --json "$work/kept.jsonl" "$frames" > /dev/null 2>&1
[ -e "$work/kept.jsonl" ] || failed "a file that was there before the failed run was removed"
printf '{%s}' "$(line 2 150 0 50 100 1 0)" > "$work/bad_line.json"
check "a refused line names its field" 1 \
  "entry \"l\" \(id 1310\), key 2 was refused: the field 'm_i_x1' is 150, outside 0..100" \
  --properties "$work/bad_line.json" "$frames"
printf '{%s}' "$(line 3 50 0 50 100 0 0)" > "$work/no_direction.json"
check "a line without a direction names both fields" 1 \
  "key 3 was refused: the fields 'm_i_directionInX' and 'm_i_directionInY' are both 0" \
  --properties "$work/no_direction.json" "$frames"
printf '{"a":{"id":1332,"value":1},\n "b":{"type":"int","value":1}}' > "$work/no_id.json"
check "an entry without an id" 1 "entry \"b\": the field 'id' is missing" \
  --properties "$work/no_id.json" "$frames"
printf '{"a":{"id":1332,"value":1},' > "$work/cut.json"
check "a document that is no JSON says where" 1 "$work/cut.json is no JSON text: line 1, column 28: a member name" \
  --properties "$work/cut.json" "$frames"
check "an unreadable document gives the reason" 1 \
  "cannot read $work/none.json: No such file or directory" --properties "$work/none.json" "$frames"
check "--properties without a value" 2 '--properties needs a file name' "$frames" --properties

# Warnings: an unknown id and an out-of-range value; the run goes on.
printf '{"x":{"id":12345,"type":"int","value":1},"s":{"id":101,"type":"float","value":170.0}}' \
  > "$work/warn.json"
check "an unknown id in a document is warned about" 0 \
  "warning: $work/warn.json: entry \"x\" \(id 12345\): 12345 is not a property id the engine knows; the entry is skipped" \
  --properties "$work/warn.json" "$frames"
check "an out-of-range document value is warned about" 0 \
  "warning: $work/warn.json: entry \"s\" \(id 101\): property 101 = 170 lies outside the range 0 .. 100" \
  --properties "$work/warn.json" "$frames"
# Untyped ids in a document are set through the scalar setter, in the cell "type" names.
printf '{"s":{"id":121,"type":"int","value":1},"b":{"id":304,"type":"float","value":40}}' \
  > "$work/untyped.json"
check "an untyped entry is set in its cell" 0 \
  'warning: property 121 was set to 1 \(int cell\) and reads back 0' \
  --properties "$work/untyped.json" "$frames"
printf '{"s":{"id":121,"value":1}}' > "$work/untyped_bare.json"
check "an untyped entry without a type" 1 \
  "entry \"s\" \(id 121\): the field 'type' is missing; property 121 has no type in the registry" \
  --properties "$work/untyped_bare.json" "$frames"
# Later documents and --set win over earlier ones.
printf '{"s":{"id":101,"type":"float","value":60}}' > "$work/s60.json"
printf '{"s":{"id":101,"type":"float","value":50}}' > "$work/s50.json"
check "--set is applied after the documents" 0 'property 101: 75 \(float\)' \
  --properties "$work/s60.json" --set 101=75 "$frames"

# --dump-properties: the engine's document, which applies again as it stands and keeps the
# documents' lines.
check "--dump-properties writes the document and stops" 0 "wrote the property document for 64x48 to $work/dump.json" \
  --properties "$work/scene.json" --properties "$work/s50.json" --dump-properties "$work/dump.json" \
  --json "$work/dump.jsonl" "$frames"
absent "--dump-properties leaves no empty output behind" "$work/dump.jsonl"
grep -q '"I_PROP_COUNTER_LINE_COLLECTION"' "$work/dump.json" &&
  grep -q '"m_i_x1": 50' "$work/dump.json" ||
  failed "the dump lacks the counting line"
grep -A3 '"I_PROP_SENSITIVITY"' "$work/dump.json" | grep -q '"value": 50' ||
  failed "the dump lacks the later document's sensitivity"
check "a dump applies again" 0 'line 2: [0-9]+ in, [0-9]+ out' --properties "$work/dump.json" "$frames"
"$exe" --no-progress --dump-properties "$work/defaults.json" "$frames" 2> /dev/null ||
  failed "--dump-properties of the defaults"
lacks "the engine's own defaults are not warned about" 'warning' \
  --properties "$work/defaults.json" "$frames"
check "an unwritable dump" 1 "cannot write $blocked/dump.json: Not a directory" \
  --dump-properties "$blocked/dump.json" "$frames"

# --- the sample video ------------------------------------------------------------------------
# The walking people become tracked objects: JSON lines carry objects with an id and a path,
# the events are named, the summary counts the tracks.
vtest=/usr/share/doc/opencv-doc/examples/data/vtest.avi
if [ -f "$vtest" ]; then
  check "tracked objects on the sample video" 0 'tracks: [1-9][0-9]*,' \
    --max-frames 40 --json "$work/vtest.jsonl" "$vtest"
  grep -qE '"objects":\[\{"id":[0-9]+,"state":[-0-9]+,"box":\[[0-9]+,[0-9]+,[0-9]+,[0-9]+\].*"path":\[\[[0-9]+,[0-9]+\]' \
    "$work/vtest.jsonl" || failed "no tracked object with a path in vtest.jsonl"
  grep -qE '"events":\[.*\{"type":3,"object":[0-9]+,"key":-1,"value":-1,"name":"entered"\}' \
    "$work/vtest.jsonl" || failed "no named track-entered event in vtest.jsonl"
  check "the summary names the events" 0 '^events: [0-9]+.*; entered \(3\): [1-9]' \
    --max-frames 40 "$vtest"
  # At 2 frames per second of the 10 the video has, most frames are skipped; they repeat the
  # last processed frame's blobs, which the summary leaves out.
  out=$("$exe" --no-progress --fps 2 --max-frames 60 --json "$work/fps.jsonl" "$vtest" 2>&1)
  processed=$(grep -c '"processed":true' "$work/fps.jsonl")
  skipped=$(grep -c '"processed":false' "$work/fps.jsonl")
  summary_blobs=$(sed -nE 's/^blobs: ([0-9]+) in all.*/\1/p' <<< "$out")
  count_blobs() { grep "$1" "$work/fps.jsonl" | sed -e 's/.*"blobs":\[//' -e 's/\],"objects".*//' |
                  grep -o '\[' | wc -l; }
  processed_blobs=$(count_blobs '"processed":true')
  all_blobs=$(count_blobs '"processed"')
  if ! grep -q "frames processed: $processed\$" <<< "$out" || [ "$skipped" -lt 40 ]; then
    failed "--fps: the JSON lines mark the processed frames" "processed $processed, skipped $skipped" "$out"
  elif [ "$summary_blobs" != "$processed_blobs" ] || [ "$all_blobs" -le "$processed_blobs" ]; then
    failed "--fps: the summary counts the blobs of processed frames" \
      "summary $summary_blobs, processed frames $processed_blobs, all frames $all_blobs"
  else
    echo "ok   (--fps: processed frames marked, blobs of processed frames counted)"
  fi
else
  echo "skip (sample video not installed)"
fi

echo "$failures failure(s)"
[ "$failures" -eq 0 ]
