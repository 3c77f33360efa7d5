#!/usr/bin/env bash
# make-content.sh <demo-game binary> <output folder>
# Lays out the demo game's content for launcher-publish: the output folder is what the
# player gets under Publish/ (entry names are relative to it), with the game where the
# launcher looks for it (Publish/Bin/Win32/ReleaseStatic/ZIVare) and data files of realistic sizes, generated deterministically (the same
# bytes every time), some that compress well and some that do not.
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 <demo-game binary> <output folder>" >&2; exit 2; }
game=$1 out=$2
[ -x "$game" ] || { echo "not an executable: $game" >&2; exit 1; }

bin="$out/Bin/Win32/ReleaseStatic"
data="$out/ZIVare/Data"
mkdir -p "$bin" "$data/Maps" "$data/Textures" "$data/Sound"
install -m 0755 "$game" "$bin/ZIVare"

# Bytes that look random (they do not compress): AES-CTR over zeros with a fixed key.
noise() {  # noise BYTES KEYHEX
  head -c "$1" /dev/zero |
    openssl enc -aes-128-ctr -nosalt -K "$2" -iv 00000000000000000000000000000000 2>/dev/null
}
noise 3145728 0123456789abcdef0123456789abcdef >"$data/Textures/starfield.tex"
noise 1572864 fedcba9876543210fedcba9876543210 >"$data/Sound/engine.snd"
noise 262144 00112233445566778899aabbccddeeff >"$data/Textures/ships.tex"

# Text tables (they compress well).
awk 'BEGIN {
  for (i = 0; i < 24000; i++)
    printf "item_%05d\tname=星舰部件%d\tmass=%d\tprice=%d\trarity=%d\n", i, i, (i * 37) % 900 + 10, (i * 7919) % 50000, i % 5
}' >"$data/items.tab"
awk 'BEGIN {
  for (i = 0; i < 6000; i++)
    printf "%d=星系 %d 的航道说明，第 %d 段：保持航向，注意小行星带。\n", i, i % 97, i
}' >"$data/strings.txt"

# A map: a regular grid with some structure (compresses partly).
awk 'BEGIN {
  srand(7)
  for (y = 0; y < 1024; y++) {
    line = ""
    for (x = 0; x < 1024; x++) line = line sprintf("%c", 65 + int(((x * y) % 13 + rand() * 3)))
    print line
  }
}' >"$data/Maps/sector01.map"

cat >"$data/game.cfg" <<'CFG'
# 星海纪元 demo configuration
resolution=auto
fullscreen=0
music_volume=70
effects_volume=80
language=zh_CN
CFG

find "$out" -type f -printf '%P\t%s\n' | sort
