#!/usr/bin/env bash
# cpack -G DEB makes a package with the program and its gzipped page under /usr.
# Usage: package.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 source=$2
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out" >/dev/null
debs=("$out"/proc-tree_*.deb)
deb=${debs[0]}
test -f "$deb" || { echo "no package made"; exit 1; }

files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}')
expected=$'./usr/bin/proc_tree\n./usr/share/man/man1/proc_tree.1.gz'
[[ $files == "$expected" ]] || { echo "package holds:"; echo "$files"; exit 1; }

dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/man/man1/proc_tree.1.gz | gunzip |
    cmp - "$source/man/proc_tree.1"

field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == proc-tree ]] || { echo "Package: $(field Package)"; exit 1; }
[[ $(field Depends) == *libc6* ]] || { echo "Depends: $(field Depends)"; exit 1; }
[[ -n $(field Maintainer) && -n $(field Version) && -n $(field Description) ]] ||
    { echo "missing control fields"; dpkg-deb -I "$deb"; exit 1; }
