#!/usr/bin/env bash
# Seeds for the decoder fuzz target: small streams of every kind the tests use.
set -euo pipefail
dir=${1:?usage: make_corpus.sh DIR}
mkdir -p "$dir"
gen() { ffmpeg -y -v error -f lavfi -i "testsrc2=size=$1:rate=25" -pix_fmt "$2" $3 -f mpeg2video "$dir/$4.m2v"; }
gen 64x48 yuv420p "-c:v mpeg1video -g 6 -bf 2 -frames:v 6" mpeg1
gen 64x48 yuv420p "-c:v mpeg2video -g 6 -bf 2 -frames:v 6" mpeg2
gen 64x64 yuv420p "-c:v mpeg2video -flags +ildct+ilme -g 6 -bf 2 -frames:v 6" interlaced
gen 64x48 yuv422p "-c:v mpeg2video -g 3 -bf 1 -frames:v 4" c422
gen 72x40 yuv420p "-c:v mpeg2video -g 1 -intra_vlc 1 -alternate_scan 1 -non_linear_quant 1 -qmax 28 -frames:v 2" intra
# The first byte of every fuzz input chooses table, output format and frame mode.
for f in "$dir"/*.m2v; do { printf '\x00'; cat "$f"; } > "$f.in" && rm "$f"; done
