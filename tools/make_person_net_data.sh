#!/bin/sh
# Cuts the person network's patches (see person_net_data.md) with zuPersonNetData.
#   tools/make_person_net_data.sh BUILD_DIR WORK_DIR [SAMPLES_DIR]
# BUILD_DIR holds tools/zuPersonNetData (a Release tree); WORK_DIR receives the .bin files and
# the montages; the held-out list goes to tests/data/person_net_heldout.txt.
set -eu
build=$1
work=$2
data=${3:-/usr/share/doc/opencv-doc/examples/data}
here=$(cd "$(dirname "$0")/.." && pwd)
cut="$build/tools/zuPersonNetData"
mkdir -p "$work"

# vtest.avi frames 0-599: every measured track is a person (the tracks were checked by eye in
# the montages), two jittered copies each; backgrounds where no object and no foreground lies.
# Once at the video's own size (small boxes are cut from the 768x576 frame) and once handed in
# at 320x240 (every box cut from the internal frame).
"$cut" --tracks --unconfirmed --last 599 --jitter 2 --backgrounds 2 --seed 1 \
  --montage "$work/vtest_train.png" "$data/vtest.avi" "$work/vtest_train_768.bin"
"$cut" --tracks --unconfirmed --last 599 --jitter 2 --backgrounds 2 --seed 2 --input-width 320 \
  "$data/vtest.avi" "$work/vtest_train_320.bin"

# Held out, frames 600-794: every measured track and two backgrounds on every second frame,
# listed for the classifier test; and on every frame, at both input sizes, for the evaluation
# of the training script.
"$cut" --tracks --unconfirmed --first 600 --every 2 --backgrounds 2 --seed 3 \
  --list "$here/tests/data/person_net_heldout.txt" --montage "$work/vtest_heldout.png" \
  "$data/vtest.avi" "$work/vtest_heldout_768.bin"
"$cut" --tracks --unconfirmed --first 600 --backgrounds 2 --seed 4 \
  "$data/vtest.avi" "$work/vtest_heldout_all_768.bin"
"$cut" --tracks --unconfirmed --first 600 --backgrounds 2 --seed 5 --input-width 320 \
  "$data/vtest.avi" "$work/vtest_heldout_all_320.bin"

# Other footage: every tracked object and random boxes are "other".
"$cut" --jitter 1 --backgrounds 4 --seed 6 --montage "$work/tree.png" \
  "$data/tree.avi" "$work/other_tree.bin"
"$cut" --every 2 --backgrounds 4 --seed 7 --montage "$work/megamind.png" \
  "$data/Megamind.avi" "$work/other_megamind.bin"
# Still images without people in them (messi5, basketball1/2 and the left/right calibration
# shots show people and are left out).
n=10
for f in aero1.jpg aero3.jpg aloeL.jpg apple.jpg baboon.jpg board.jpg box.png box_in_scene.png \
         building.jpg butterfly.jpg cards.png chicky_512.png fruits.jpg graf1.png graf3.png \
         HappyFish.jpg home.jpg leuvenA.jpg leuvenB.jpg licenseplate_motion.jpg orange.jpg \
         pca_test1.jpg rubberwhale1.png smarties.png squirrel_cls.jpg starry_night.jpg stuff.jpg \
         sudoku.png Blender_Suzanne1.jpg blox.jpg notes.png; do
  n=$((n + 1))
  "$cut" --repeat 8 --backgrounds 12 --seed $n "$data/$f" "$work/still_${f%.*}.bin"
done
