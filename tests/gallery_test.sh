#!/usr/bin/env bash
# Runs scripts/gallery into a scratch directory and checks what it made: the
# page is the committed docs/gallery.md, there is a picture for each
# committed one and no other, each as large as the committed picture of its
# name and made of whole 640 x 480 views, and no view is blank (one colour,
# or nearly).
#   tests/gallery_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "gallery test: $*" >&2; exit 1; }
identify=$(command -v identify-im6.q16 || command -v identify)
convert=$(command -v convert-im6.q16 || command -v convert)

"$source/scripts/gallery" --build "$build" --out "$work" > "$work/log" 2>&1 || fail "scripts/gallery failed: $(cat "$work/log")"
diff -u "$source/docs/gallery.md" "$work/gallery.md" ||
  fail "docs/gallery.md is not what scripts/gallery writes: run scripts/gallery and commit its output"

made=$(cd "$work/gallery" && ls *.png)
committed=$(cd "$source/docs/gallery" && ls *.png)
[[ $made == "$committed" ]] || fail "the pictures made are not the committed ones: $made / $committed"

# A view with fewer colours than this is blank or nearly: a cleared screen,
# a console, one flat colour.
min_colours=64
for file in $made; do
  size=$("$identify" -format '%wx%h' "$work/gallery/$file")
  expected=$("$identify" -format '%wx%h' "$source/docs/gallery/$file")
  [[ $size == "$expected" ]] || fail "$file is $size, the committed picture $expected"
  width=${size%x*}
  height=${size#*x}
  (( height == 480 && width % 640 == 0 && width > 0 )) || fail "$file is $size, not whole 640 x 480 views"
  for (( x = 0; x < width; x += 640 )); do
    colours=$("$convert" "$work/gallery/$file" -crop "640x480+$x+0" +repage -format '%k' info:)
    (( colours >= min_colours )) || fail "$file: the view at x $x has $colours colours, it is blank"
  done
done
echo "gallery test: $(wc -w <<< "$made") pictures checked"
