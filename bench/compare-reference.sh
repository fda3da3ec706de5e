#!/usr/bin/env bash
# Runs two builds of i16c on the same inputs and fails on the first byte that differs in
# standard output, standard error, exit status or any of the five files (or their absence).
#
#   bench/compare-reference.sh CANDIDATE REFERENCE [RANDOM_COUNT]
#
# With BENCH_GEN set to a built bench_gen, the two large workloads are included.
#
# Inputs: the balanced 1,000,000-statement program, a flat 10,000-statement program, a few
# hand-written edge cases, and RANDOM_COUNT (default 400) seeded random programs covering every
# operator, chained and nested assignments, print/read, and each kind of error.
set -u
here=$(cd "$(dirname "$0")" && pwd)
if [ $# -lt 2 ]; then
  echo "usage: $0 CANDIDATE REFERENCE [RANDOM_COUNT]" >&2
  exit 2
fi
cand=$(realpath -e "$1") || exit 2   # the runs happen in other directories
ref=$(realpath -e "$2") || exit 2
count=${3:-400}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
gen=${BENCH_GEN:-}
files="arx.cod kodikas.dat coda.cod kodikas.cod telik.cod"
fail=0

# run BINARY INPUT DIR [stdout-target]: output of one run, all in DIR
run() {
  local bin=$1 in=$2 dir=$3 outto=${4:-}
  rm -rf "$dir"; mkdir -p "$dir"
  if [ -n "$outto" ]; then
    (cd "$dir" && "$bin" < "$in" > "$outto" 2> "$dir/.err"; echo $? > "$dir/.rc")
  else
    (cd "$dir" && "$bin" < "$in" > "$dir/.out" 2> "$dir/.err"; echo $? > "$dir/.rc")
  fi
}

same() {
  local a=$1 b=$2 name=$3
  for f in .out .err .rc $files; do
    if [ -e "$a/$f" ] || [ -e "$b/$f" ]; then
      if ! cmp -s "$a/$f" "$b/$f"; then
        echo "DIFF in $f for $name"; fail=1; return 1
      fi
    fi
  done
  # nothing else (no temporaries left behind)
  if [ "$(cd "$a" && ls -A | sort)" != "$(cd "$b" && ls -A | sort)" ]; then
    echo "DIFF in directory listing for $name"; fail=1; return 1
  fi
  return 0
}

# same_oom C R INPUT NAME: both ran out of memory on INPUT. Everything is the same except how far
# the listing got, which depends on how much memory the build takes: each standard output must
# be a prefix of the input followed by the message, and the candidate must get at least as far
# as the reference. A candidate that needs no more than the limit must write what the reference
# writes without one.
same_oom() {
  local a=$1 b=$2 in=$3 name=$4 msg="Out of memory" d la lb
  if [ "$(cat "$a/.rc")" = 0 ]; then
    (cd "$b" && rm -rf -- * .out .err .rc && "$ref" < "$in" > .out 2> .err; echo $? > .rc)
    same "$a" "$b" "$name (the candidate within the limit)"
    return
  fi
  for d in "$a" "$b"; do
    if [ "$(tail -c $((${#msg} + 1)) "$d/.out")" != "$msg" ]; then
      echo "DIFF in .out for $name: $d does not end with the message"; fail=1; return 1
    fi
    if ! cmp -s -n $(($(stat -c %s "$d/.out") - ${#msg} - 1)) "$d/.out" "$in"; then
      echo "DIFF in .out for $name: $d does not list a prefix of the input"; fail=1; return 1
    fi
  done
  la=$(stat -c %s "$a/.out"); lb=$(stat -c %s "$b/.out")
  if [ "$la" -lt "$lb" ]; then
    echo "DIFF in .out for $name: the candidate stops earlier ($la bytes against $lb)"; fail=1
    return 1
  fi
  cp "$b/.out" "$work/kept.out"; cp "$a/.out" "$b/.out"
  same "$a" "$b" "$name"; local rc=$?
  mv "$work/kept.out" "$b/.out"
  return $rc
}

check() {  # check INPUT NAME
  run "$cand" "$1" "$work/c"
  run "$ref" "$1" "$work/r"
  same "$work/c" "$work/r" "$2"
}

mkdir -p "$work/in"
if [ -n "$gen" ] && [ -x "$gen" ]; then
  "$gen" balanced 1000000 7 "$work/in/bal1m.src"
  "$gen" flat 10000 7 "$work/in/flat10k.src"
fi

python3 - "$work/in" "$count" <<'PY'
import random, sys, os
d, count = sys.argv[1], int(sys.argv[2])
ops = ['*', '/', '%', '+', '-', '>', '>=', '<', '<=', '==', '<>']
def write(name, text):
    with open(os.path.join(d, name), 'w', encoding='latin-1') as f: f.write(text)
for k in range(count):
    r = random.Random(k)
    names = ['v%d' % i for i in range(r.randint(1, 6))] + ['Abc', 'x' * r.choice([1, 32, 33])]
    names = list(dict.fromkeys(names))
    def const():
        return r.choice(['0', '1', '2', '7', '10', '255', '32767', '32768', '65535', '65536',
                         '99999', '000012', str(r.randint(0, 70000)), '0' * 40 + '5'])
    def atom(depth):
        return r.choice(names) if r.random() < 0.6 else const()
    # top: an unparenthesized assignment may stand here (the whole expression, or the right
    # side of another assignment: chains); elsewhere it needs parentheses.
    def expr(depth, top=True):
        x = r.random()
        if depth > 4 or x < 0.25: return atom(depth)
        if x < 0.4: return '(' + expr(depth + 1) + ')'
        if x < 0.55:
            a = r.choice(names) + ' = ' + expr(depth + 1)
            return a if top else '(' + a + ')'
        return expr(depth + 1, False) + ' ' + r.choice(ops) + ' ' + expr(depth + 1, False)
    def stmt(depth):
        x = r.random()
        if x < 0.1: return 'read(' + r.choice(names) + ');'
        if x < 0.2: return 'print(' + expr(0) + ');'
        if x < 0.25: return ';'
        if x < 0.33 and depth < 4: return '{ ' + ' '.join(stmt(depth + 1) for _ in range(r.randint(0, 4))) + ' }'
        if x < 0.5: return r.choice(names) + ' = ' + expr(0) + ';'
        return expr(0) + ';'
    decls = ''
    rest = list(names)
    while rest:
        m = r.randint(1, len(rest)); decls += 'int ' + ', '.join(rest[:m]) + ';\n'; rest = rest[m:]
    body = '\n'.join(stmt(0) for _ in range(r.randint(0, 25)))
    text = '{ ' + decls + body + '\n}\n'
    e = r.random()
    if k % 4 == 3:   # inject one fault
        kind = r.randint(0, 9)
        if kind == 0: text = text.replace(';', '', 1) if r.random() < .5 else text[:-3]       # syntax
        elif kind == 1: text = text.replace('}\n', 'zz = 1;\n}\n', 1)                         # undeclared
        elif kind == 2: text = text.replace('\n}\n', '\nv0 = v0 / 0;\n}\n')                   # zero divisor
        elif kind == 3: text = text.replace('\n}\n', '\n3 = v0;\n}\n')                        # lvalue
        elif kind == 4: text = text.replace('\n}\n', '\nread(3);\n}\n')                       # read target
        elif kind == 5: text = text.replace('int ', 'int v0, ', 1)                            # redeclaration
        elif kind == 6: text = text.replace('\n}\n', '\nv0 = 1 $ 2; @ \x80\x00\n}\n')        # unknown characters
        elif kind == 7: text = text.replace('\n}\n', '\nif (v0) v0 = 1;\n}\n')                # reserved word
        elif kind == 8: text = text.replace('\n}\n', '\nv0 = ' + '1' * 81 + ';\n}\n')        # token too long
        else: text = text.replace('\n}\n', '\nv0 = v0 % 00;\n}\n')
    if e < 0.05: text = text.replace('\n', ' ')
    write('r%04d.src' % k, text)
# edge cases
write('e_empty.src', '')
write('e_blank.src', '  \n')
write('e_emptyprog.src', '{}')
write('e_nodecl.src', '{ ; ; { } }')
write('e_trailing.src', '{ int a; a = 1; } x')
write('e_deep.src', '{ int a; ' + '{' * 700 + '}' * 700 + ' }')
write('e_deepexpr.src', '{ int a; a = ' + '(' * 300 + 'a' + ')' * 300 + '; }')
write('e_longchain.src', '{ int a, b; a = ' + ' + '.join(['a', 'b', '1'] * 3000) + '; b = ' + ' = '.join(['a'] * 200) + '; }')
write('e_fold.src', '{ int a; a = 32767 + 1; a = -1; a = 65535 * 65535; a = 32768 / 65535; a = 7 % 0; a = 1 / 0 + a; }')
write('e_reserved.src', '{ int readint; }')
write('e_case.src', '{ int a, A; }')
write('e_flat.src', '{ int a, b; ' + ' '.join('a = a + %d; b = b - a; print(a * b); read(b);' % i for i in range(3000)) + ' }')
write('e_incdec.src', '{ int a, b; a = a + 1; a = a - 1; b = b + a; a = 1 + a; b = a; a = a; print(a = b = 3); }')
write('e_nul.src', '{ int a; a\x00 = 1; }')
PY

n=0
for f in "$work"/in/*.src; do
  check "$f" "$(basename "$f")" || true
  n=$((n + 1))
done

# A closed or full standard output: same message and status, and no file written.
for f in "$work/in/r0000.src" "$work/in/e_flat.src" "$work/in/bal1m.src"; do
  [ -f "$f" ] || continue
  run "$cand" "$f" "$work/c" /dev/full
  run "$ref" "$f" "$work/r" /dev/full
  same "$work/c" "$work/r" "$(basename "$f") > /dev/full" || true
  n=$((n + 1))
done

# Out of memory under a limit on the address space, at two points of the parse.
for limit in 120000 300000; do
  [ -f "$work/in/bal1m.src" ] || break
  for bin in "$cand" "$ref"; do
    d=$work/$( [ "$bin" = "$cand" ] && echo c || echo r )
    rm -rf "$d"; mkdir -p "$d"
    (cd "$d" && ulimit -v $limit && "$bin" < "$work/in/bal1m.src" > .out 2> .err; echo $? > .rc)
  done
  same_oom "$work/c" "$work/r" "$work/in/bal1m.src" "bal1m.src under ulimit -v $limit" || true
  n=$((n + 1))
done

# A limit that only refuses the arena's large reservation: the generator then runs after the parse.
for f in "$work/in/flat10k.src" "$work/in/e_flat.src" "$work/in/r0001.src"; do
  [ -f "$f" ] || continue
  for bin in "$cand" "$ref"; do
    d=$work/$( [ "$bin" = "$cand" ] && echo c || echo r )
    rm -rf "$d"; mkdir -p "$d"
    (cd "$d" && ulimit -v 4000000 && "$bin" < "$f" > .out 2> .err; echo $? > .rc)
  done
  same "$work/c" "$work/r" "$(basename "$f") under ulimit -v 4000000" || true
  n=$((n + 1))
done

# An earlier run's files stay untouched when a later run fails, and a read-only target is refused.
for bin in "$cand" "$ref"; do
  d=$work/$( [ "$bin" = "$cand" ] && echo c || echo r )
  rm -rf "$d"; mkdir -p "$d"
  (cd "$d" && "$bin" < "$work/in/e_incdec.src" > .out1 2>&1; echo $? >> .out1
   "$bin" < "$work/in/r0003.src" > .out2 2>&1; echo $? >> .out2
   chmod a-w kodikas.dat; "$bin" < "$work/in/e_flat.src" > .out 2> .err; echo $? > .rc; chmod u+w kodikas.dat)
done
same "$work/c" "$work/r" "files kept / read-only target" || true
n=$((n + 1))

if [ $fail -eq 0 ]; then echo "identical on $n inputs"; else echo "FAILED"; fi
exit $fail
