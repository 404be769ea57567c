#!/usr/bin/env bash
# The dynamic symbols that libSablin.so defines are exactly the names of the export list.
set -euo pipefail
lib=$1 map=$2
expected=$(sed -n 's/^ *\([A-Za-z0-9_]*\);$/\1/p' "$map" | sort)
defined=$(nm -D --defined-only "$lib" | awk '{print $3}' | sed 's/@.*//' | sort)
extra=$(comm -13 <(echo "$expected") <(echo "$defined"))
missing=$(comm -23 <(echo "$expected") <(echo "$defined"))
if [ -n "$extra" ]; then
  echo "symbols exported that are not in the list:"; echo "$extra"; exit 1
fi
if [ -n "$missing" ]; then
  echo "exports not defined:"; echo "$missing"; exit 1
fi
echo "exports defined: $(echo "$defined" | grep -c .), as listed"
