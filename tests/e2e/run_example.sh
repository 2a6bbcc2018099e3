#!/bin/sh
# Runs one example problem with a given trevo program in a fresh directory holding a copy of the
# examples; passes when the run ends normally (exit status 0, "Normal termination" on the console).
# An example with a simulator runs again in a locale whose decimal mark is a comma, where one can be
# made (localedef and its sources): the same models must come out.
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

grep -qi '^ *simulator ' "$name.trv" || exit 0
command -v localedef >/dev/null 2>&1 || exit 0
mkdir "$work/locales"
localedef -i de_DE -f UTF-8 "$work/locales/de_DE.UTF-8" >/dev/null 2>&1 || exit 0
[ "$(LOCPATH="$work/locales" LC_ALL=de_DE.UTF-8 awk 'BEGIN { printf "%.1f", 1.5 }')" = "1,5" ] || exit 0
mkdir comma
cp -R "$examples"/. comma/
cd comma
LOCPATH="$work/locales" LC_ALL=de_DE.UTF-8 "$trevo" "$name.trv" >console.txt 2>&1 || true
if ! diff -u ../console.txt console.txt | grep '^[-+] .* with'; then exit 0; fi
echo "example $name: other models with a decimal comma in the locale"
exit 1
