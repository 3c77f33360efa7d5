#!/usr/bin/env bash
# Renders the artwork and composes the three windows as the launcher lays them out (main
# window, loading screen at 55 %, game window at its design size) into PNG previews.
#   Skin/tools/preview.sh [output folder]     (default: docs/images)
# Needs rsvg-convert and a CJK font for the run-time texts drawn by the launcher itself
# (the phase text of the loading screen); the pictures carry their texts as outlines.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
art=$here/../art
out=${1:-$here/../../docs/images}
mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for f in "$art"/*.svg; do
  rsvg-convert "$f" -o "$work/$(basename "${f%.svg}").png"
done

# The main window over a plain desktop; "游戏充值" and close are shown hovered.
cat >"$work/main.svg" <<'EOF'
<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="1020" height="690">
<defs><linearGradient id="desk" x1="0" y1="0" x2="0" y2="1">
<stop offset="0" stop-color="#4b5a70"/><stop offset="1" stop-color="#262e3a"/></linearGradient></defs>
<rect width="1020" height="690" fill="url(#desk)"/>
<g transform="translate(20 20)">
<image xlink:href="bg.png" width="980" height="650"/>
<image xlink:href="minimize01.png" x="883" y="62" width="25" height="19"/>
<image xlink:href="close02.png" x="911" y="59" width="25" height="25"/>
<image xlink:href="游戏官网01.png" x="312" y="86" width="96" height="40"/>
<image xlink:href="充值中心02.png" x="414" y="88" width="96" height="36"/>
<image xlink:href="游戏论坛01.png" x="693" y="86" width="96" height="40"/>
<image xlink:href="官方客服01.png" x="795" y="86" width="96" height="40"/>
</g></svg>
EOF

# The loading screen while fetching, progress 0.55: bar width 462 * sin(0.55 * pi / 2) = 351.
cat >"$work/loading.svg" <<'EOF'
<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="628" height="198">
<defs><clipPath id="bar"><rect x="64" y="71" width="351" height="38"/></clipPath></defs>
<rect width="628" height="198" fill="#3a4656"/>
<g transform="translate(20 20)">
<image xlink:href="loading_bg.png" width="588" height="158"/>
<image xlink:href="loading_bar.png" x="64" y="71" width="462" height="38" clip-path="url(#bar)"/>
<text x="294" y="141" font-family="WenQuanYi Micro Hei, sans-serif" font-size="12" fill="#ffffff"
      text-anchor="middle">正在给植物浇水</text>
</g></svg>
EOF

# The game window at its design size 1380 x 820 (GAME_W, GAME_H for another size): frame
# pictures stretched as the game window stretches them, the game's view over the "ie"
# rectangle, buttons right-anchored (maximised state: "restore" shown).
W=${GAME_W:-1380} H=${GAME_H:-820}
cat >"$work/game.svg" <<EOF
<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="$W" height="$H">
<defs><radialGradient id="scene" cx="50%" cy="60%" r="70%">
<stop offset="0" stop-color="#1d2b4a"/><stop offset="1" stop-color="#05070d"/></radialGradient></defs>
<rect width="$W" height="$H" fill="#000000"/>
<rect x="7" y="34" width="$((W - 14))" height="$((H - 52))" fill="url(#scene)"/>
<text x="$((W / 2))" y="$((H / 2 + 20))" font-family="WenQuanYi Micro Hei, sans-serif" font-size="28" fill="#5d7194"
      text-anchor="middle">（游戏画面）</text>
<image xlink:href="left.png" x="0" y="34" width="7" height="$((H - 18 - 34))" preserveAspectRatio="none"/>
<image xlink:href="top.png" x="0" y="0" width="$W" height="34" preserveAspectRatio="none"/>
<image xlink:href="left.png" x="$((W - 7))" y="34" width="7" height="$((H - 18 - 34))" preserveAspectRatio="none"/>
<image xlink:href="bottom.png" x="0" y="$((H - 18))" width="$W" height="18" preserveAspectRatio="none"/>
<image xlink:href="logo.png" x="10" y="0" width="99" height="34"/>
<image xlink:href="hide01.png" x="$((W - 25 - 96))" y="2" width="25" height="25"/>
<image xlink:href="mini02.png" x="$((W - 25 - 66))" y="2" width="25" height="25"/>
<image xlink:href="restore01.png" x="$((W - 25 - 36))" y="2" width="25" height="25"/>
<image xlink:href="gameclose01.png" x="$((W - 25 - 6))" y="2" width="25" height="25"/>
</svg>
EOF

# The buttons in all their states, enlarged, for checking that the states differ.
{
  echo '<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="560" height="330">'
  echo '<rect width="560" height="330" fill="#0a1433"/>'
  y=10
  for b in gameclose hide max mini restore; do
    x=10
    for s in 01 02 03; do
      echo "<image xlink:href=\"$b$s.png\" x=\"$x\" y=\"$y\" width=\"50\" height=\"50\" style=\"image-rendering:pixelated\"/>"
      x=$((x + 60))
    done
    y=$((y + 60))
  done
  y=10
  for b in 游戏官网 充值中心 游戏论坛 官方客服; do
    echo "<image xlink:href=\"${b}01.png\" x=\"200\" y=\"$y\" width=\"144\" height=\"60\"/>"
    echo "<image xlink:href=\"${b}02.png\" x=\"360\" y=\"$y\" width=\"144\" height=\"60\"/>"
    y=$((y + 66))
  done
  echo '<image xlink:href="close01.png" x="200" y="280" width="50" height="50"/>'
  echo '<image xlink:href="close02.png" x="260" y="280" width="50" height="50"/>'
  echo '<image xlink:href="minimize01.png" x="360" y="286" width="50" height="38"/>'
  echo '<image xlink:href="minimize02.png" x="420" y="286" width="50" height="38"/>'
  echo '</svg>'
} >"$work/buttons.svg"

for n in main loading game buttons; do
  (cd "$work" && rsvg-convert "$n.svg" -o "$out/skin-$n.png")
done

# The loading screen's failure state (cause, advice and the 重试 / 修复 / 退出 buttons) is
# drawn by the launcher at run time, not by the artwork: the loading screen's window test
# renders it from the built pack when LAUNCHER_SAVE_PICTURES names a folder.
test_bin=${LOADING_SCREEN_TEST:-$here/../../build/Tests/loading/loading_screen_test}
if [ -x "$test_bin" ]; then
  LAUNCHER_SAVE_PICTURES="$out" xvfb-run -a -s "-screen 0 1280x1024x24" "$test_bin" \
    --gtest_filter='LoadingScreenFailureOnX.AFailedRunShows*' >/dev/null 2>&1
else
  echo "preview: $test_bin is not built; skin-loading-failed.png left as it is" >&2
fi
echo "previews in $out"
