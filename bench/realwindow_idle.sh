#!/bin/sh
# What the game costs while it sits at the main menu in a real window: it starts the program
# under its own Xvfb (800x600), waits 10 s and prints the CPU share, resident size and thread
# count, and the time from start until the window was mapped.
#   bench/realwindow_idle.sh [build folder]      (default build/release)
# Run by hand on the release build; it is not part of CTest.
set -eu
build=${1:-build/release}
program=$(cd "$build/game" && pwd)/quillmarsh
[ -x "$program" ] || { echo "no program at $program" >&2; exit 1; }
command -v Xvfb >/dev/null || { echo "Xvfb is not installed" >&2; exit 1; }
command -v xwininfo >/dev/null || { echo "xwininfo is not installed" >&2; exit 1; }

scratch=$(mktemp -d /tmp/mg_idle.XXXXXX)
display=:$((200 + $$ % 500))
Xvfb "$display" -screen 0 800x600x24 -nolisten tcp >/dev/null 2>&1 &
server=$!
game=
cleanup() {
  [ -n "$game" ] && kill "$game" 2>/dev/null && wait "$game" 2>/dev/null || true
  kill "$server" 2>/dev/null && wait "$server" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT INT TERM
tries=0
until DISPLAY=$display xwininfo -root >/dev/null 2>&1; do
  tries=$((tries + 1))
  [ "$tries" -lt 100 ] || { echo "no X server came up" >&2; exit 1; }
  sleep 0.05
done

start=$(date +%s%N)
(cd "$(dirname "$program")" && DISPLAY=$display SDL_AUDIODRIVER=dummy HOME=$scratch \
  XDG_CONFIG_HOME=$scratch/config XDG_DATA_HOME=$scratch/data XDG_RUNTIME_DIR=$scratch \
  exec "$program" --multiple >"$scratch/out.log" 2>&1) &
game=$!
mapped=
while [ -z "$mapped" ]; do
  if DISPLAY=$display xwininfo -name Quillmarsh 2>/dev/null | grep -q "IsViewable"; then
    mapped=$(( ($(date +%s%N) - start) / 1000000 ))
  elif [ $(( ($(date +%s%N) - start) / 1000000000 )) -ge 20 ]; then
    echo "the window did not appear" >&2
    exit 1
  else
    sleep 0.01
  fi
done
# Fields 14 and 15 of stat are user and system time; the command name may hold spaces.
cputime() { sed 's/.*) //' "/proc/$game/stat" | awk '{print $12 + $13}'; }
cpu0=$(cputime)
t0=$(date +%s%N)
sleep 10
ticks=$(getconf CLK_TCK)
now=$(date +%s%N)
cpu=$(( $(cputime) - cpu0 ))
elapsed_ms=$(( (now - t0) / 1000000 ))
rss=$(awk '/^VmRSS/ {print $2}' "/proc/$game/status")
threads=$(awk '/^Threads/ {print $2}' "/proc/$game/status")
echo "window mapped after ${mapped} ms"
awk -v c="$cpu" -v t="$ticks" -v e="$elapsed_ms" \
  'BEGIN { printf "cpu %.1f%% of one core over %.1f s\n", 100 * c / t / (e / 1000), e / 1000 }'
echo "resident ${rss} kB, ${threads} threads"
# The machine may be shared: the figures mean little without its load.
echo "load average $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
