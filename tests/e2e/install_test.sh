#!/bin/sh
# Installs the build tree into a fresh prefix and runs an example with the installed trevo.
# Usage: install_test.sh BUILD_DIR EXAMPLES_DIR
set -e
build=$1 examples=$2
here=$(cd "$(dirname "$0")" && pwd)
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/trevo include/trevo/trevo.h lib/cmake/trevo/trevoConfig.cmake; do
  [ -e "$prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done
ls "$prefix"/lib/libtrevo.so* >/dev/null
# The stand-ins of external programs never land in bin/, where they would shadow real ones.
for p in gams gdxmerge matlab; do
  [ ! -e "$prefix/bin/$p" ] || { echo "$p installed into bin/"; exit 1; }
done
"$here/run_example.sh" "$prefix/bin/trevo" "$examples" quadratic
