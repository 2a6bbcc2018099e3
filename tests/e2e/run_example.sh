#!/bin/sh
# Runs one example problem with a given trevo program in a fresh directory holding a copy of the
# examples; passes when the run ends normally (exit status 0, "Normal termination" on the console).
# Usage: run_example.sh TREVO EXAMPLES_DIR NAME
set -e
trevo=$1 examples=$2 name=$3
if [ -n "$TREVO_RELEASE_ONLY" ]; then
  echo "[  SKIPPED ] release build only, too slow under the sanitizers: example $name"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -R "$examples"/. "$work"/
cd "$work"
status=0
"$trevo" "$name.trv" >console.txt 2>&1 || status=$?
if [ "$status" -ne 0 ] || ! grep -q "Normal termination" console.txt; then
  cat console.txt
  echo "example $name: exit status $status"
  exit 1
fi
[ -s "$name.lst" ] || { echo "example $name: no listing"; exit 1; }
