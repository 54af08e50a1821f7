#!/usr/bin/env bash
# Resident memory through one run: starts an Rscript child on an R
# expression (with `x` read from an .rds file), samples the child's VmRSS
# every DT seconds (default 0.5) and prints, for every line the child writes
# (stage lines of verbose runs), the seconds since the start and the largest
# resident size seen since the previous line, then the child's VmHWM.
#
#   R_LIBS=$PWD/.Rlib QUORVEX_NUM_THREADS=8 bash bench/rss_profile.sh DATA.rds \
#     "rs_umap(x, 2L, 0.1, 1, 15L, list(knn_method = 'hnsw'), 42L, NULL, 1L)" [LOG]
#
# The raw samples and lines go to LOG (default: a temporary file). Not run by CI.
set -euo pipefail
data=$1
expr=$2
log=${3:-$(mktemp)}
dt=${DT:-0.5}
fifo=$(mktemp -u)
mkfifo "$fifo"
Rscript -e "library(quorvex); x <- readRDS('$data'); invisible($expr); message(grep('VmHWM', readLines('/proc/self/status'), value = TRUE))" \
  >"$fifo" 2>&1 &
child=$!
start=$(date +%s.%N)
(while IFS= read -r line; do echo "$(date +%s.%N) L $line"; done <"$fifo") >"$log.lines" &
reader=$!
: >"$log"
while kill -0 "$child" 2>/dev/null; do
  rss=$(awk '/VmRSS/ {print $2}' "/proc/$child/status" 2>/dev/null || true)
  [ -n "$rss" ] && echo "$(date +%s.%N) R $rss" >>"$log"
  sleep "$dt"
done
wait "$child" || true
wait "$reader" || true
rm -f "$fifo"
cat "$log.lines" >>"$log"
rm -f "$log.lines"
sort -n -k1,1 "$log" | awk -v t0="$start" '
  $2 == "R" { last = $3; if ($3 > m) m = $3; next }
  { printf "%8.1f s  %7.0f MB  %s\n", $1 - t0, m / 1024, substr($0, index($0, $3)); m = last }'
echo "samples and lines: $log"
