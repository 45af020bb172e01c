#!/bin/sh
# Stand-in for whisper-cli in tests. Like the real program it takes -m, -f,
# -oj, -of, -l, -pp, --suppress-nst, --vad and -vm, fails with exit 3 for a
# missing model and 2 for a missing input, prints progress on standard error
# and writes its JSON to "<-of value>.json". What it prints, writes and
# answers is scripted by files beside it:
#   stderr.txt   printed to standard error
#   output.json  copied to "<-of value>.json" (none: nothing written)
#   exit_code    the exit code, or "kill" to die by SIGKILL
# It records its arguments, one a line, in args.txt and keeps a copy of the
# input audio as input.wav.
here=$(dirname "$0")
: > "$here/args.txt"
for a in "$@"; do printf '%s\n' "$a" >> "$here/args.txt"; done
model= wav= of=
while [ $# -gt 0 ]; do
  case "$1" in
    -m) model=$2; shift ;;
    -f) wav=$2; shift ;;
    -of) of=$2; shift ;;
  esac
  shift
done
echo "whisper stand-in: this line goes to standard output"
if [ ! -f "$model" ]; then echo "error: failed to initialize whisper context from '$model'" >&2; exit 3; fi
if [ ! -f "$wav" ]; then echo "error: input file not found '$wav'" >&2; exit 2; fi
cp "$wav" "$here/input.wav"
if [ -f "$here/stderr.txt" ]; then cat "$here/stderr.txt" >&2; fi
if [ -f "$here/output.json" ]; then cp "$here/output.json" "$of.json"; fi
code=0
if [ -f "$here/exit_code" ]; then code=$(cat "$here/exit_code"); fi
if [ "$code" = kill ]; then kill -9 $$; fi
exit "$code"
