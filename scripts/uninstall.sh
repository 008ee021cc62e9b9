#!/usr/bin/env bash
# make uninstall: removes what make install put under PREFIX, as its record in BUILD/installs/
# lists it (scripts/install.sh): the files, then the folders it made, where they are empty. What
# a Debian package owns is left alone.
#   uninstall.sh BUILD PREFIX
set -euo pipefail
build=${1:?usage: $0 BUILD PREFIX}
prefix=${2:?usage: $0 BUILD PREFIX}
record=$build/installs/$(printf %s "$prefix" | sha1sum | cut -c1-16).txt
if [ ! -f "$record" ]; then
    echo "uninstall: no install into $prefix is recorded in $build (make install records it)" >&2
    exit 1
fi

packaged() {
    command -v dpkg-query >/dev/null && dpkg-query -S "$1" >/dev/null 2>&1
}
keep() {
    echo "uninstall: keeping $1: $(dpkg-query -S "$1" 2>/dev/null | cut -d: -f1) owns it" >&2
}

while read -r kind path; do
    [ "$kind" = file ] || continue
    if [ -e "$path" ] || [ -L "$path" ]; then
        if packaged "$path"; then keep "$path"; else rm -f -- "$path"; echo "removed $path"; fi
    fi
done <"$record"
# Deepest first, so that a folder's own folders have gone before it.
while read -r path; do
    [ -d "$path" ] || continue
    if packaged "$path"; then
        keep "$path"
    elif [ -z "$(ls -A -- "$path")" ]; then
        rmdir -- "$path"
        echo "removed $path/"
    else
        echo "uninstall: keeping $path/: it holds files the install did not put there" >&2
    fi
done < <(sed -n 's/^folder //p' "$record" | sort -r)
rm -f -- "$record"
