#!/usr/bin/env bash
# Large programs compiled with the machine stack limited to 512 KiB: the parser,
# the actions, the dump and the generator must not recurse per statement, per
# nesting level or per pending operand, and the semantic stack must hold
# whatever the parser can hold.
#   large_programs.sh <i16c> flat|declarations|sum|chain|nesting
set -u
i16c=$1
mode=$2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/in" "$work/run" "$work/want"
fail() { echo "FAIL ($mode): $*"; exit 1; }

# The three framing files; $1 is 1 when the program declares variables.
write_frame() {
  {
    printf '      .model small\n      .stack 100h\n      .586\n'
    [ "$1" = 1 ] && printf '; The Data Segment\n      .data\n'
  } > "$work/want/arx.cod"
  {
    printf '; The Code Segment\n      .code\n      extrn _PrintInt:proc\n'
    printf '      extrn _ReadInt:proc\nmain proc\n'
    [ "$1" = 1 ] && printf '      mov ax,@data\n      mov ds,ax\n'
  } > "$work/want/coda.cod"
  printf ';  Return to the Operating System\n      mov  ax,4c00h\n      int  21h\nmain endp\n      end main\n' \
    > "$work/want/telik.cod"
}

src=$work/in/program.i16
case $mode in
flat)
  # 20,000 statements in one sequence: the dump of the left-nested statement
  # sequence is about 4 GB, so standard output goes to /dev/null.
  n=20000
  awk -v n=$n 'BEGIN { print "{ int x;"; for (i = 0; i < n; i++) print "  x = x + 1;"; print "}" }' > "$src"
  printf '_x sword ? \n' > "$work/want/kodikas.dat"
  # Each statement's mov/add/mov becomes inc _x once the next statement starts;
  # the last one is still pending at the end and is flushed unchanged.
  awk -v n=$n 'BEGIN { for (i = 1; i < n; i++) print "      inc _x"
                       print "      mov ax,_x"; print "      add ax,1"; print "      mov _x,ax" }' \
    > "$work/want/kodikas.cod"
  write_frame 1
  want_stdout=
  ;;
declarations)
  # One declaration of 20,000 names: the declarator list nests to the left just
  # as deep (its dump is over 1 GB, sent to /dev/null).
  n=20000
  awk -v n=$n 'BEGIN { printf "{ int v1"; for (i = 2; i <= n; i++) printf ",\n  v%d", i; print ";"; print "}" }' > "$src"
  awk -v n=$n 'BEGIN { for (i = 1; i <= n; i++) printf "_v%d sword ? \n", i }' > "$work/want/kodikas.dat"
  : > "$work/want/kodikas.cod"
  write_frame 1
  want_stdout=
  ;;
sum)
  # a = a + a + ... + a; with 20,000 terms: the sums nest to the left. Each
  # inner sum is pushed as a left operand and popped back into ax, a pair that
  # the window drops, so only the first load, the adds and the store remain.
  n=20000
  awk -v n=$n 'BEGIN { print "{ int a;"; printf "a = a"; for (i = 2; i <= n; i++) printf " +\n  a"; print ";"; print "}" }' > "$src"
  printf '_a sword ? \n' > "$work/want/kodikas.dat"
  awk -v n=$n 'BEGIN { print "      mov ax,_a"; for (i = 2; i <= n; i++) print "      add ax,_a"; print "      mov _a,ax" }' \
    > "$work/want/kodikas.cod"
  write_frame 1
  want_stdout=
  ;;
chain)
  # x1 = x2 = ... = x297 = 1; is the longest chain that fits the 600-entry parser
  # stack (one more name overflows it). It keeps 297 identifier copies, the
  # constant and the program's null entry (299 entries) on the semantic stack.
  n=297
  awk -v n=$n 'BEGIN { printf "{ int x1"; for (i = 2; i <= n; i++) printf ", x%d", i; print ";"
                       for (i = 1; i <= n; i++) printf "x%d = ", i; print "1;"; print "}" }' > "$src"
  awk -v n=$n 'BEGIN { for (i = 1; i <= n; i++) printf "_x%d sword ? \n", i }' > "$work/want/kodikas.dat"
  awk -v n=$n 'BEGIN { for (i = n; i >= 1; i--) printf "      mov _x%d,1\n", i }' > "$work/want/kodikas.cod"
  write_frame 1
  want_stdout=$work/want/stdout
  {
    cat "$src"
    awk -v n=$n 'function line(d, t) { printf "%*s%s\n", d, "", t }
      BEGIN {
        line(0, "astProgram"); line(3, "astDeclSeq"); line(6, "astEmptyDeclSeq")
        line(6, "astDecl"); line(9, "INT")
        for (j = 0; j <= n - 2; j++) line(9 + 3 * j, "astDcltrSeq")
        line(9 + 3 * (n - 1), "astVarDcltr"); line(9 + 3 * (n - 1), "astVarDcltr")
        for (j = n - 2; j >= 1; j--) line(9 + 3 * j, "astVarDcltr")
        line(3, "astStmtSeq"); line(6, "astEmptyStmtSeq"); line(6, "astExprStmt")
        for (i = 1; i <= n; i++) { line(6 + 3 * i, "astAssign"); line(9 + 3 * i, "astId=x" i) }
        line(9 + 3 * n, "astDecimConst=1")
      }'
  } > "$want_stdout"
  ;;
nesting)
  # x = 1; inside 296 nested compound statements, the deepest nesting that fits
  # the parser stack: 299 semantic-stack entries.
  n=296
  awk -v n=$n 'BEGIN { print "{ int x;"; for (i = 0; i < n; i++) printf "{"; printf " x = 1; "
                       for (i = 0; i < n; i++) printf "}"; print ""; print "}" }' > "$src"
  printf '_x sword ? \n' > "$work/want/kodikas.dat"
  printf '      mov _x,1\n' > "$work/want/kodikas.cod"
  write_frame 1
  want_stdout=$work/want/stdout
  {
    cat "$src"
    awk -v n=$n 'function line(d, t) { printf "%*s%s\n", d, "", t }
      BEGIN {
        line(0, "astProgram"); line(3, "astDeclSeq"); line(6, "astEmptyDeclSeq")
        line(6, "astDecl"); line(9, "INT"); line(9, "astVarDcltr")
        for (k = 0; k <= n; k++) { line(3 + 3 * k, "astStmtSeq"); line(6 + 3 * k, "astEmptyStmtSeq") }
        line(6 + 3 * n, "astExprStmt"); line(9 + 3 * n, "astAssign")
        line(12 + 3 * n, "astId=x"); line(12 + 3 * n, "astDecimConst=1")
      }'
  } > "$want_stdout"
  ;;
*)
  fail "unknown mode"
  ;;
esac

out=/dev/null
[ -n "$want_stdout" ] && out=$work/stdout
start=$SECONDS
( cd "$work/run" && ulimit -s 512 && exec "$i16c" < "$src" > "$out" 2> "$work/stderr" )
status=$?
echo "$mode: exit status $status after $((SECONDS - start)) s"

[ "$status" = 0 ] || fail "exit status $status, expected 0; stderr: $(head -c 500 "$work/stderr")"
[ -s "$work/stderr" ] && fail "unexpected standard error: $(head -c 500 "$work/stderr")"
if [ -n "$want_stdout" ]; then
  cmp "$want_stdout" "$out" || fail "standard output differs from the expected listing and dump"
fi
for f in arx.cod kodikas.dat coda.cod kodikas.cod telik.cod; do
  [ -f "$work/run/$f" ] || fail "$f was not written"
  cmp "$work/want/$f" "$work/run/$f" || fail "$f differs"
done
echo "PASS ($mode)"
