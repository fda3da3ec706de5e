#!/usr/bin/env bash
# The generated workloads are programs the compiler accepts, with exactly the tree the generator
# counts (every node is one dump line, and the dump's size follows from the node depths), and
# their C versions compile with tcc.
#   check_workloads.sh BENCH_GEN BENCH_MEASURE I16C
set -euo pipefail
GEN=$(realpath "$1") MEASURE=$(realpath "$2") I16C=$(realpath "$3")

if ! command -v tcc >/dev/null 2>&1; then
  echo "tcc is not installed; scripts/run-tests installs it (apt-get install tcc)" >&2
  exit 1
fi

TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
stat_of() { sed -n "s/^$1=//p" "$2"; }
bad=0
complain() { echo "FAIL: $*"; bad=1; }

# kind size seed: small, large enough for two levels of nesting, and an odd size with a
# partial last group.
for row in "balanced 1 1" "balanced 8 2" "balanced 9 3" "balanced 1000 4" "balanced 4097 5" \
            "flat 0 6" "flat 1 7" "flat 300 8"; do
  set -- $row
  p=$TMP/$1-$2
  "$GEN" "$1" "$2" "$3" "$p.i16" "$p.c" "$p.stats"
  mkdir -p "$p.dir"
  line=$("$MEASURE" -i "$p.i16" -o "$p.out" -d "$p.dir" -- "$I16C")
  case $line in *" status=0 "*) ;; *) complain "$row: i16c: $line"; continue ;; esac
  src=$(stat_of source_bytes "$p.stats")
  [ "$(stat -c %s "$p.i16")" = "$src" ] || complain "$row: source size differs from the stats"
  head -c "$src" "$p.out" | cmp -s - "$p.i16" || complain "$row: listing is not the source"
  tail -c +"$((src + 1))" "$p.out" >"$p.dump"
  [ "$(wc -l <"$p.dump")" = "$(stat_of nodes "$p.stats")" ] ||
    complain "$row: dump has $(wc -l <"$p.dump") lines, generator counts $(stat_of nodes "$p.stats") nodes"
  [ "$(stat -c %s "$p.dump")" = "$(stat_of dump_bytes "$p.stats")" ] ||
    complain "$row: dump is $(stat -c %s "$p.dump") bytes, generator predicts $(stat_of dump_bytes "$p.stats")"
  [ "$(grep -c '^ *astDecimConst=' "$p.dump" || true)" = "$(stat_of consts "$p.stats")" ] ||
    complain "$row: constant leaves differ from the generator's count"
  tcc -c "$p.c" -o "$p.o" 2>"$p.tccerr" || complain "$row: tcc rejects the C version: $(head -n 3 "$p.tccerr")"
done

# The same seed gives the same program; another seed another one.
"$GEN" balanced 500 11 "$TMP/r1.i16" "$TMP/r1.c"
"$GEN" balanced 500 11 "$TMP/r2.i16" "$TMP/r2.c"
"$GEN" balanced 500 12 "$TMP/r3.i16"
cmp -s "$TMP/r1.i16" "$TMP/r2.i16" && cmp -s "$TMP/r1.c" "$TMP/r2.c" || complain "same seed, different programs"
cmp -s "$TMP/r1.i16" "$TMP/r3.i16" && complain "different seeds, same program"

# Balanced means no sequence longer than 8: the deepest dump line of 8^5 statements is bounded
# by 5 levels of sequences, while a flat program of that size would go thousands deep.
"$GEN" balanced 32768 13 "$TMP/d.i16" - "$TMP/d.stats"
mkdir -p "$TMP/d.dir"
"$MEASURE" -i "$TMP/d.i16" -o "$TMP/d.out" -d "$TMP/d.dir" -- "$I16C" >/dev/null
deepest=$(tail -c +"$(( $(stat_of source_bytes "$TMP/d.stats") + 1 ))" "$TMP/d.out" |
          awk '{ match($0, /^ */); if (RLENGTH > m) m = RLENGTH } END { print m }')
# 5 levels of sequences of at most 8 (3 blanks each), the statement, its expression.
[ "$deepest" -le $(( 3 * (1 + 5 * 8 + 1 + 8) )) ] || complain "balanced dump indented $deepest blanks deep"

exit $bad
