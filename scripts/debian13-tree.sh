#!/usr/bin/env bash
# Makes the suite's Debian 13 tree, or checks that the one there is current, and prints its path.
#   debian13-tree.sh          make it when needed, print its path
#   debian13-tree.sh --stamp  print the stamp a current tree holds, and make nothing
# The tree is kept under PKTRAISE_DEBIAN13_CACHE (default /var/cache/pktraise-tests/debian13) and
# made again when any of its inputs change: the stamp in it is a hash of deps/*.txt, both tree
# scripts, the script that installs the packages and the release. It is made beside the kept one,
# checked usable, and only then stamped and renamed into place.
# PKTRAISE_DEBIAN13_MIRROR overrides the mirror taken from this machine's apt sources.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cache=${PKTRAISE_DEBIAN13_CACHE:-/var/cache/pktraise-tests/debian13}
suite=trixie
# The package groups the Debian 13 rows need (tests/debian13): not the fuzz or bench tools.
groups=(build test windows)
root=$cache/root

stamp=$(cd "$here" &&
        { sha256sum deps/*.txt scripts/debian13-tree.sh scripts/in-debian13-tree.sh \
              scripts/install-deps.sh; echo "release $suite"; } | sha256sum | cut -d' ' -f1)
if [ "${1-}" = --stamp ]; then
    echo "$stamp"
    exit 0
fi

[ "$(id -u)" -eq 0 ] || { echo "debian13-tree: needs root (debootstrap)" >&2; exit 1; }
command -v debootstrap >/dev/null || { echo "debian13-tree: needs debootstrap (deps/test.txt)" >&2; exit 1; }

# The first Debian mirror in this machine's apt sources: a source of a Debian release's suite
# itself (bookworm, not bookworm-updates), in one-line or deb822 form; deb.debian.org without one.
machine_mirror() {
    local codenames='buster|bullseye|bookworm|trixie|forky|duke|sid|oldoldstable|oldstable|stable|testing|unstable'
    {
        cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
            awk -v re="^($codenames)\$" '
                $1 == "deb" {
                    n = 2; if ($n ~ /^\[/) { while ($n !~ /\]$/) n++; n++ }
                    if ($(n + 1) ~ re) print $n
                }'
        for f in /etc/apt/sources.list.d/*.sources; do
            [ -e "$f" ] || continue
            awk -v re="^($codenames)\$" '
                function flush() {
                    if (types ~ /(^| )deb( |$)/ && enabled != "no" && debian)
                        for (i = 1; i <= nuris; i++) print uris[i]
                    types = ""; enabled = ""; debian = 0; nuris = 0
                }
                /^[ \t]*#/ { next }
                /^[ \t]*$/ { flush(); next }
                /^[A-Za-z-]+:/ {
                    key = tolower($1); sub(/:$/, "", key); sub(/^[^:]*:[ \t]*/, "")
                    if (key == "types") types = $0
                    else if (key == "enabled") enabled = $0
                    else if (key == "uris") nuris = split($0, uris, /[ \t]+/)
                    else if (key == "suites") {
                        n = split($0, s, /[ \t]+/)
                        for (i = 1; i <= n; i++) if (s[i] ~ re) debian = 1
                    }
                }
                END { flush() }' "$f"
        done
    } | grep -E '^(https?|file):' | head -n 1 || true
}

current() {
    [ -x "$root/usr/bin/env" ] && [ -f "$root/.pktraise-stamp" ] &&
        [ "$(cat "$root/.pktraise-stamp")" = "$stamp" ]
}

mkdir -p "$cache"
touch "$cache/tree.lock"
# One maker at a time; the kept tree stays usable meanwhile.
exec 8>"$cache/build.lock"
flock 8
if current; then
    echo "$root"
    exit 0
fi

mirror=${PKTRAISE_DEBIAN13_MIRROR:-$(machine_mirror)}
mirror=${mirror:-http://deb.debian.org/debian}
# apt's proxy, which debootstrap reads from the environment.
if [ -z "${http_proxy-}" ]; then
    eval "$(apt-config shell http_proxy Acquire::http::Proxy 2>/dev/null)" || true
    [ -z "${http_proxy-}" ] || export http_proxy
fi

new=$cache/root.new
old=$cache/root.old
log=$cache/make-tree.log
# Under the build lock a half-made tree is only ever one left by a run that died.
for stale in "$new" "$old"; do
    [ -e "$stale" ] || continue
    if awk -v p="$stale" '$5 == p || index($5, p "/") == 1 { found = 1 } END { exit !found }' \
        /proc/self/mountinfo; then
        echo "debian13-tree: $stale has mounts; not removing it" >&2
        exit 1
    fi
    rm -rf --one-file-system "$stale"
done

# Each step's output goes to the log; the first that fails ends the making with its name and the
# log's tail. A step is one command (in_new only wraps one): under `if` set -e is off, and a
# function of several commands would go on past a failed one.
step() {
    local what=$1 began=$SECONDS
    shift
    echo "debian13-tree: $what" >>"$log"
    if ! "$@" >>"$log" 2>&1; then
        tail -n 40 "$log" >&2
        echo "debian13-tree: making the tree failed at: $what (log: $log)" >&2
        exit 1
    fi
    echo "debian13-tree: $what: $((SECONDS - began)) s" >>"$log"
}
in_new() {
    "$here/scripts/in-debian13-tree.sh" --root "$new" --src "$here" "$@"
}

echo "debian13-tree: making the Debian 13 tree in $new from $mirror (log: $log)" >&2
start=$SECONDS
: >"$log"
step "debootstrap $suite" debootstrap --variant=minbase --include=ca-certificates "$suite" "$new" "$mirror"
# A tree that is made again rather than repaired: no need for dpkg to sync each file.
echo force-unsafe-io >"$new/etc/dpkg/dpkg.cfg.d/pktraise-unsafe-io"
[ -z "${http_proxy-}" ] || echo "Acquire::http::Proxy \"$http_proxy\";" >"$new/etc/apt/apt.conf.d/01proxy"
step "installing the packages (${groups[*]})" in_new --host-network ./scripts/install-deps.sh "${groups[@]}"
step "apt-get clean" in_new --host-network apt-get clean
# Usable before it is stamped: every package the rows need is there, and a run as the rows make
# it starts, with every private mount (the X servers' keymap folder among them).
step "checking the packages" in_new --host-network ./scripts/install-deps.sh --check "${groups[@]}"
step "checking a run as the rows make it" in_new mountpoint -q /var/lib/xkb
echo "$stamp" >"$new/.pktraise-stamp"
sync -f "$new"
echo "debian13-tree: made in $((SECONDS - start)) s, $(du -sh --one-file-system "$new" | cut -f1)" >&2

# The swap waits for commands running in the kept tree.
exec 9<"$cache/tree.lock"
flock 9
[ ! -e "$root" ] || mv "$root" "$old"
mv "$new" "$root"
flock -u 9
rm -rf --one-file-system "$old"
echo "$root"
