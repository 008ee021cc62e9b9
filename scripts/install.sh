#!/usr/bin/env bash
# make install: installs the build under PREFIX, below DESTDIR when that is set.
#   install.sh BUILD PREFIX
# A real install (no DESTDIR) is recorded for make uninstall in BUILD/installs/: the files, and
# the folders that did not exist before it. A staged install (DESTDIR) is not: its stage is
# removed as a whole, and it never replaces the record of a real one.
set -euo pipefail
build=${1:?usage: $0 BUILD PREFIX}
prefix=${2:?usage: $0 BUILD PREFIX}
if [ -n "${DESTDIR-}" ]; then
    exec cmake --install "$build" --prefix "$prefix"
fi
record=$build/installs/$(printf %s "$prefix" | sha1sum | cut -c1-16).txt

# The folders this install needs, from a staged install of the same build.
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR=$stage cmake --install "$build" --prefix "$prefix" >/dev/null
created=()
[ -d "$prefix" ] || created+=("$prefix")
while read -r dir; do
    [ -d "$prefix/$dir" ] || created+=("$prefix/$dir")
done < <(cd "$stage$prefix" && find . -mindepth 1 -type d -printf '%P\n')

cmake --install "$build" --prefix "$prefix"

# Folders an earlier install made stay the install's own.
mkdir -p "$build/installs"
{
    echo "prefix $prefix"
    # CMake's list of the files, which ends without a newline.
    { cat "$build/install_manifest.txt"; echo; } | sed '/^$/d; s/^/file /'
    { [ ! -f "$record" ] || sed -n 's/^folder //p' "$record"; printf '%s\n' "${created[@]}"; } |
        sort -u | sed '/^$/d; s/^/folder /'
} >"$record.new"
mv "$record.new" "$record"
