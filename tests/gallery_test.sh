#!/usr/bin/env bash
# Runs scripts/gallery into a scratch directory and checks what it made: the
# page is the committed docs/gallery.md, there is a picture for each
# committed one and no other, each as large as the committed picture of its
# name and made of whole 640 x 480 views, no view is blank (one colour, or
# nearly), and the two views of a pair differ where the pair is there to show
# a difference and agree where it shows two ways of drawing the same.
#   tests/gallery_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "gallery test: $*" >&2; exit 1; }
identify=$(command -v identify-im6.q16 || command -v identify)
convert=$(command -v convert-im6.q16 || command -v convert)
compare=$(command -v compare-im6.q16 || command -v compare)

"$source/scripts/gallery" --build "$build" --out "$work" > "$work/log" 2>&1 || fail "scripts/gallery failed: $(cat "$work/log")"
diff -u "$source/docs/gallery.md" "$work/gallery.md" ||
  fail "docs/gallery.md is not what scripts/gallery writes: run scripts/gallery and commit its output"

made=$(cd "$work/gallery" && ls *.png)
committed=$(cd "$source/docs/gallery" && ls *.png)
[[ $made == "$committed" ]] || fail "the pictures made are not the committed ones: $made / $committed"

# A view with fewer colours than this is blank or nearly: a cleared screen,
# a console, one flat colour.
min_colours=64
# The pairs: how many pixels of the two views (of 307200) must differ by more
# than 3 % where the pair shows a difference, or may where it shows two ways
# of drawing the same. The light styles' pair differs in its moving entities
# alone by some 6000 pixels; its light must add far more.
declare -A pair_differ_at_least=([dynamic-light]=3000 [light-styles]=20000 [hand]=5000 [celshading]=1000)
declare -A pair_agree_at_most=([texture-units]=300)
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
  (( width == 640 )) && continue
  name=${file%.png}
  differ=${pair_differ_at_least[$name]:-}
  agree=${pair_agree_at_most[$name]:-}
  [[ ( -n $differ || -n $agree ) && $width == 1280 ]] ||
    fail "$file: a picture of $((width / 640)) views this test does not know"
  "$convert" "$work/gallery/$file" -crop 640x480+0+0 +repage "$work/left.png"
  "$convert" "$work/gallery/$file" -crop 640x480+640+0 +repage "$work/right.png"
  changed=$("$compare" -fuzz 3% -metric AE "$work/left.png" "$work/right.png" null: 2>&1 || true)
  if [[ -n $agree ]]; then
    (( changed <= agree )) || fail "$file: the two views should agree, $changed pixels differ"
  else
    (( changed >= differ )) || fail "$file: the two views should differ, only $changed pixels do"
  fi
done
echo "gallery test: $(wc -w <<< "$made") pictures checked"
