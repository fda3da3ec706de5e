#!/usr/bin/env bash
# The performance comparison, in one session: builds the compiler and the bench tools (Release),
# generates the workloads and prints the figures with PASS/FAIL per target.
#
#   bench/run.sh            environment: REPS (runs per median, default 5), SEED (default 7),
#                           I16C_BENCH_BUILD (build directory, default <repo>/build-bench),
#                           ONE_CPU (the CPU for the one-CPU comparison, default 0)
# Exit status 0 when every target is met, 1 when one is missed, 2 when the run itself failed.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${I16C_BENCH_BUILD:-$ROOT/build-bench}
REPS=${REPS:-5}
SEED=${SEED:-7}
BIG=1000000
SCALE_N=250000
FLAT_SIZES="5000 10000"
ONE_CPU=${ONE_CPU:-0}   # the CPU of the one-CPU comparison

fail() { echo "bench: $*" >&2; exit 2; }

if ! command -v tcc >/dev/null 2>&1; then
  echo "installing tcc"
  if [ "$(id -u)" -eq 0 ]; then
    apt-get update -qq && apt-get install -y -qq tcc >/dev/null
  else
    sudo apt-get update -qq && sudo apt-get install -y -qq tcc >/dev/null
  fi
fi

cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >/dev/null ||
  fail "cmake configure failed"
cmake --build "$BUILD" -j"$(nproc)" --target i16c bench_gen bench_measure bench_sizes >/dev/null ||
  fail "build failed"
I16C=$BUILD/i16c
GEN=$BUILD/bench/bench_gen
MEASURE=$BUILD/bench/bench_measure
eval "$("$BUILD/bench/bench_sizes")"   # astnode=, slot=, symrec=, digits=

TMP=$(mktemp -d "${TMPDIR:-/tmp}/i16c-bench.XXXXXX")
trap 'rm -rf "$TMP"' EXIT
WORK=$TMP/work     # i16c writes its five files here
mkdir -p "$WORK"
FILES="arx.cod kodikas.dat coda.cod kodikas.cod telik.cod"
FAILS=0

# stat KEY FILE: a value from a generator stats file.
stat_of() { sed -n "s/^$1=//p" "$2"; }
# field KEY LINE: a value from a bench_measure line.
field() { printf '%s\n' "$2" | tr ' ' '\n' | sed -n "s/^$1=//p"; }
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
maxof() { printf '%s\n' "$@" | sort -g | tail -n 1; }
mib() { awk -v b="$1" 'BEGIN {printf "%.1f MiB", b/1048576}'; }
verdict() {  # verdict OK? TEXT
  if [ "$1" = 1 ]; then echo "  PASS  $2"; else echo "  FAIL  $2"; FAILS=$((FAILS + 1)); fi
}
le() { awk -v a="$1" -v b="$2" 'BEGIN {print (a <= b) ? 1 : 0}'; }

# settle: lets the file system finish writing what earlier runs left, so that one section's
# write-out does not land in the next one's timings.
settle() { sync; }

# run_i16c PROG [replace]: one timed run, standard output to /dev/null; prints the measure
# line. The five files go to an empty directory unless `replace` is given: then they replace
# those of the previous run, and the file system's work to drop the old ones counts too.
run_i16c() {
  local line
  [ "${2:-}" = replace ] || rm -f "$WORK"/*
  line=$("$MEASURE" -i "$1" -o /dev/null -d "$WORK" -- "$I16C")
  [ "$(field status "$line")" = 0 ] || fail "i16c failed on $1: $line"
  echo "$line"
}

# check_i16c PROG STATS: an untimed run that counts standard output; it must be the listing
# (the source itself) followed by the dump whose size the generator predicted. Prints the
# bytes written: standard output plus the five files.
check_i16c() {
  local line out expect total f
  line=$("$MEASURE" -i "$1" -c -d "$WORK" -- "$I16C")
  [ "$(field status "$line")" = 0 ] || fail "i16c failed on $1: $line"
  out=$(field out_bytes "$line")
  expect=$(( $(stat_of source_bytes "$2") + $(stat_of dump_bytes "$2") ))
  [ "$out" = "$expect" ] ||
    fail "i16c wrote $out bytes of listing and dump for $1, the generator predicts $expect"
  total=$out
  for f in $FILES; do total=$((total + $(stat -c %s "$WORK/$f"))); done
  echo "$total"
}

echo "i16c benchmark: $REPS runs per median, seed $SEED, $(nproc) CPUs, $(tcc -v 2>&1 | head -n 1)"
echo "struct sizes: AstNode $astnode B and $slot B a slot (each child, its record), SymRec $symrec B"

# ---------------------------------------------------------------- balanced 1M against tcc
B=$TMP/balanced-$BIG
"$GEN" balanced "$BIG" "$SEED" "$B.i16" "$B.c" "$B.stats"
echo
echo "== balanced program of $BIG statements: i16c against tcc -c"
echo "   source $(mib "$(stat_of source_bytes "$B.stats")"), C version $(mib "$(stat_of c_bytes "$B.stats")"), $(stat_of nodes "$B.stats") tree nodes"
bytes=$(check_i16c "$B.i16" "$B.stats")
echo "   i16c output: $(mib "$bytes") (listing, dump and five files)"
t=$("$MEASURE" -o /dev/null -- tcc -c "$B.c" -o "$TMP/b.o")
[ "$(field status "$t")" = 0 ] || fail "tcc failed on $B.c: $t"
it=(); iu=(); is=(); im=(); tt=(); tu=(); ts=(); tm=()
rt=(); rc=()
settle
for _ in $(seq "$REPS"); do
  l=$(run_i16c "$B.i16")
  it+=("$(field wall "$l")"); iu+=("$(field user "$l")"); is+=("$(field sys "$l")")
  im+=("$(field maxrss_kib "$l")")
  rm -f "$TMP/b.o"
  l=$("$MEASURE" -o /dev/null -- tcc -c "$B.c" -o "$TMP/b.o")
  tt+=("$(field wall "$l")"); tu+=("$(field user "$l")"); ts+=("$(field sys "$l")")
  tm+=("$(field maxrss_kib "$l")")
  # The same runs over the outputs of the runs before (not a target).
  l=$(run_i16c "$B.i16" replace); rt+=("$(field wall "$l")")
  l=$("$MEASURE" -o /dev/null -- tcc -c "$B.c" -o "$TMP/b.o"); rc+=("$(field wall "$l")")
done
i_t=$(median "${it[@]}"); t_t=$(median "${tt[@]}")
i_m=$(( $(maxof "${im[@]}") * 1024 )); t_m=$(( $(maxof "${tm[@]}") * 1024 ))
ratio=$(awk -v a="$i_t" -v b="$t_t" 'BEGIN {printf "%.3f", a/b}')
printf '   i16c   : %8.3f s (user %.3f, sys %.3f)   peak %s\n' "$i_t" "$(median "${iu[@]}")" \
  "$(median "${is[@]}")" "$(mib "$i_m")"
printf '   tcc -c : %8.3f s (user %.3f, sys %.3f)   peak %s\n' "$t_t" "$(median "${tu[@]}")" \
  "$(median "${ts[@]}")" "$(mib "$t_m")"
verdict "$(le "$ratio" 0.5)" "time ratio i16c/tcc = $ratio (target at most 0.5)"
printf '   replacing the previous outputs: i16c %.3f s, tcc -c %.3f s (ratio %s)\n' \
  "$(median "${rt[@]}")" "$(median "${rc[@]}")" \
  "$(awk -v a="$(median "${rt[@]}")" -v b="$(median "${rc[@]}")" 'BEGIN {printf "%.3f", a/b}')"

# The tree: every node with its slots (a child is in one slot of its parent; names, constants
# and declarators have one for their record), and the records that stay to the end (declared
# variables and literals; the semantic stack's operands are two shared records), at their
# struct sizes. Uses of a name or a literal of up to eight characters share one leaf, and a
# literal of up to eight digits one record, per text; such a literal's leaf has room beyond its
# record's slot for its digits and their text.
nodes=$(stat_of nodes "$B.stats"); named=$(stat_of named_nodes "$B.stats")
shared=$(stat_of shared_leaves "$B.stats")
recs=$(( $(stat_of vars "$B.stats") + $(stat_of const_records "$B.stats") ))
stored=$(( nodes - shared ))
slots=$(( nodes - 1 + named - shared ))
dleaves=$(stat_of digit_leaves "$B.stats")
tree=$(( stored * astnode + slots * slot + dleaves * digits + recs * symrec ))
limit=$(awk -v t="$tree" 'BEGIN {printf "%.0f", (t + 16*1048576) * 1.15}')
echo "   tree: $stored nodes x $astnode B + $slots slots x $slot B + $dleaves literals' digits x $digits B + $recs records x $symrec B = $(mib "$tree");" \
     "target (tree + 16 MiB) + 15% = $(mib "$limit")"
echo "   ($nodes nodes in the dump: $shared uses of a name or literal share the leaf of its first use)"
verdict "$(le "$i_m" "$limit")" "i16c peak memory $(mib "$i_m") within $(mib "$limit") (highest of $REPS runs)"
verdict "$(le "$ratio" 0.3)" "all CPUs: time ratio i16c/tcc = $ratio (target at most 0.3)"
verdict "$(le "$i_m" "$t_m")" "i16c peak memory $(mib "$i_m") at most tcc's $(mib "$t_m")"

# ---------------------------------------------------------------- one CPU
echo
echo "== the same program with both compilers on one CPU (taskset -c $ONE_CPU)"
ot=(); oc=()
settle
for _ in $(seq "$REPS"); do
  rm -f "$WORK"/*
  l=$("$MEASURE" -i "$B.i16" -o /dev/null -d "$WORK" -- taskset -c "$ONE_CPU" "$I16C")
  [ "$(field status "$l")" = 0 ] || fail "i16c failed on one CPU: $l"
  ot+=("$(field wall "$l")")
  rm -f "$TMP/b.o"
  l=$("$MEASURE" -o /dev/null -- taskset -c "$ONE_CPU" tcc -c "$B.c" -o "$TMP/b.o")
  [ "$(field status "$l")" = 0 ] || fail "tcc failed on one CPU: $l"
  oc+=("$(field wall "$l")")
done
o_i=$(median "${ot[@]}"); o_t=$(median "${oc[@]}")
ratio=$(awk -v a="$o_i" -v b="$o_t" 'BEGIN {printf "%.3f", a/b}')
printf '   i16c %.3f s, tcc -c %.3f s\n' "$o_i" "$o_t"
verdict "$(le "$ratio" 0.6)" "one CPU: time ratio i16c/tcc = $ratio (target at most 0.6)"

# ---------------------------------------------------------------- flat programs against the copy
echo
echo "== flat programs: i16c against copying its output bytes (head -c BYTES /dev/zero > /dev/null)"
for n in $FLAT_SIZES; do
  F=$TMP/flat-$n
  "$GEN" flat "$n" "$SEED" "$F.i16" - "$F.stats"
  bytes=$(check_i16c "$F.i16" "$F.stats")
  it=(); ct=()
  settle
  for _ in $(seq "$REPS"); do
    l=$(run_i16c "$F.i16"); it+=("$(field wall "$l")")
    l=$("$MEASURE" -o /dev/null -- head -c "$bytes" /dev/zero)
    [ "$(field status "$l")" = 0 ] || fail "head failed: $l"
    ct+=("$(field wall "$l")")
  done
  i_t=$(median "${it[@]}"); c_t=$(median "${ct[@]}")
  ratio=$(awk -v a="$i_t" -v b="$c_t" 'BEGIN {printf "%.3f", a/b}')
  printf '   flat %6d: output %s, i16c %.3f s, copy %.3f s\n' "$n" "$(mib "$bytes")" "$i_t" "$c_t"
  verdict "$(le "$ratio" 2)" "flat $n: time ratio i16c/copy = $ratio (target at most 2)"
done

# ---------------------------------------------------------------- scaling
N2=$((2 * SCALE_N))
echo
echo "== scaling: balanced programs of $SCALE_N and $N2 statements"
"$GEN" balanced "$SCALE_N" "$SEED" "$TMP/s1.i16" - "$TMP/s1.stats"
"$GEN" balanced "$N2" "$SEED" "$TMP/s2.i16" - "$TMP/s2.stats"
check_i16c "$TMP/s1.i16" "$TMP/s1.stats" >/dev/null
check_i16c "$TMP/s2.i16" "$TMP/s2.stats" >/dev/null
t1=(); t2=()
settle
for _ in $(seq "$REPS"); do
  l=$(run_i16c "$TMP/s1.i16"); t1+=("$(field wall "$l")")
  l=$(run_i16c "$TMP/s2.i16"); t2+=("$(field wall "$l")")
done
a=$(median "${t1[@]}"); b=$(median "${t2[@]}")
ratio=$(awk -v a="$a" -v b="$b" 'BEGIN {printf "%.3f", b/a}')
printf '   N=%d: %.3f s   2N=%d: %.3f s\n' "$SCALE_N" "$a" "$N2" "$b"
verdict "$(le "$ratio" 2.2)" "time(2N)/time(N) = $ratio (target at most 2.2)"
verdict "$(le "$ratio" 2.1)" "time(2N)/time(N) = $ratio (target at most 2.1)"

echo
if [ "$FAILS" = 0 ]; then echo "all targets met"; exit 0; fi
echo "$FAILS target(s) missed"
exit 1
