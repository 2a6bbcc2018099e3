#!/bin/sh
# Installs the build tree into a fresh prefix, runs an example with the installed trevo, and builds
# a host program against the installed library (tests/e2e/host) to check what a host relies on:
# only the trv_c_* entries are exported, the working directory never changes, a fatal numerical
# error ends a run and not the host, and many runs in one process keep memory, descriptors and
# threads flat and give each problem the models of a fresh process; a host that loads the library
# at run time may unload it after a run that left the pool of threads working.
# Usage: install_test.sh BUILD_DIR EXAMPLES_DIR [RUNS]
set -e
build=$1 examples=$2 runs=${3:-500}
here=$(cd "$(dirname "$0")" && pwd)
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/trevo bin/trvperno libexec/trevo/trvperno-solvers libexec/trevo/gams libexec/trevo/gams-solvers include/trevo/trevo.h lib/cmake/trevo/trevoConfig.cmake; do
  [ -e "$prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done
ls "$prefix"/lib/libtrevo.so* >/dev/null
# The stand-ins of external programs never land in bin/, where they would shadow real ones.
for p in gams gdxmerge matlab; do
  [ ! -e "$prefix/bin/$p" ] || { echo "$p installed into bin/"; exit 1; }
done
# The installed optimizer hands a file for the fall-backs over to the program with them.
mkdir "$prefix/lp"
printf 'VARIABLES x ;\nLOWER_BOUNDS{ x: 1; }\nEQUATIONS e ;\ne: x <= 3 ;\nOBJ: minimize x ;\n' > "$prefix/lp/lp.pno"
(cd "$prefix/lp" && "$prefix/bin/trvperno" lp.pno) || { echo "installed trvperno failed on a linear program"; exit 1; }
grep -q 'Status 1: proven optimal' "$prefix/lp/sum.lst" || { cat "$prefix/lp/sum.lst"; exit 1; }
"$here/run_example.sh" "$prefix/bin/trevo" "$examples" quadratic

# The library exports its entries and nothing else.
others=$(nm -D --defined-only "$prefix/lib/libtrevo.so" | awk '{print $3}' | grep -v '^trv_c_' || true)
[ -z "$others" ] || { echo "libtrevo.so exports more than its entries:"; echo "$others"; exit 1; }

# The host program, built against the prefix as a user would.
sanitized=no
grep -q '^TREVO_SANITIZE:BOOL=ON' "$build/CMakeCache.txt" && sanitized=yes
# The host is built by the build tree's C compiler: a library built with the sanitizers needs the
# run-time libraries of its own compiler in the host.
cc=$(sed -n 's/^CMAKE_C_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
cmake -S "$here/host" -B "$prefix/host-build" ${cc:+-DCMAKE_C_COMPILER="$cc"} -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$prefix/host-build" >/dev/null
host="$prefix/host-build/host_loop" sim="$prefix/host-build/host_sim"
mkdir "$prefix/run"
cd "$prefix/run"
if [ $sanitized = yes ]; then
  # The sanitizer's allocator keeps freed memory in quarantine: resident memory is not a figure
  # of TREVO there. Fewer runs; descriptors, threads, models and leaks are still checked.
  export NO_RSS_BOUND=1 ASAN_OPTIONS="verify_asan_link_order=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
  runs=${3:-40}
fi
"$host" "$sim" loop "$runs" > loop.out || { cat loop.out; exit 1; }
head -1 loop.out
# Each problem gets the model a fresh process gives it.
for k in 0 1 2 3 4; do
  fresh=$("$host" "$sim" one $k)
  grep -qxF "$fresh" loop.out || { echo "problem $k: fresh process: $fresh"; cat loop.out; exit 1; }
done
# A fatal error of the numerical layer (LAPACK reporting an illegal argument) ends the run only.
LD_PRELOAD="$prefix/host-build/liblapack_fault.so" "$host" "$sim" fault > fault.out 2>&1 ||
  { cat fault.out; exit 1; }
tail -1 fault.out
# Loaded with dlopen, run, unloaded, three times (not under the sanitizers: their run-time library
# must come first in the host, which loads none).
if [ $sanitized = no ]; then
  "$prefix/host-build/host_unload" "$prefix/lib/libtrevo.so" > unload.out 2>&1 || { cat unload.out; exit 1; }
  cat unload.out
fi
