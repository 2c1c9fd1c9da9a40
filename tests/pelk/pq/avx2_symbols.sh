#!/usr/bin/env bash
# avx2_symbols.sh <objects, ;-separated>: the files built for AVX2 may define
# no global symbol outside an avx2 namespace. A shared symbol there (an
# inline function or template of some header, emitted weak) could be the
# copy the linker keeps for the portable callers too, and fault on a
# processor without AVX2.
set -euo pipefail
status=0
IFS=';' read -ra objects <<<"$1"
checked=0
for obj in "${objects[@]}"; do
  case "$obj" in *_avx2.cc.o) ;; *) continue ;; esac
  checked=$((checked + 1))
  while read -r _ kind name; do
    case "$name" in
      pelk::pq::avx2::* | pelk::pq::*::avx2::*) ;;
      DW.ref.__gxx_personality_v0) ;;  # the unwinder's data, no code
      *) echo "$(basename "$obj"): $kind $name"; status=1 ;;
    esac
  done < <(nm --defined-only --extern-only -C "$obj")
done
if [ "$checked" -eq 0 ]; then
  echo "no AVX2 objects given"
  exit 1
fi
exit $status
