#!/usr/bin/env bash
# Installs the Debian packages listed in deps/<group>.txt for each group given, only those missing.
# A line may name alternatives, `a | b`, for packages that releases name differently: an installed
# one satisfies the line, otherwise the first one this release's apt offers is installed. A last
# alternative `(none)` lets a release without any of them go without.
#   install-deps.sh [--check] GROUP...   --check: install nothing, fail naming what is missing
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
check=
if [ "${1-}" = --check ]; then
    check=1
    shift
fi
lines=()
for group in "$@"; do
    list="$here/deps/$group.txt"
    [ -f "$list" ] || { echo "install-deps: no package list $list" >&2; exit 1; }
    while read -r line; do
        line=${line%%#*}
        [ -n "${line//[[:space:]]/}" ] || continue
        lines+=("$line")
    done <"$list"
done

declare -A is_installed
read_installed() {
    is_installed=()
    local pkg status
    while read -r pkg status; do
        [ "$status" != "install ok installed" ] || is_installed[${pkg%%:*}]=1
    done < <(dpkg-query -W -f='${Package} ${Status}\n' 2>/dev/null)
}
installed() {
    [ -n "${is_installed[$1]-}" ]
}
# Read whole: `grep -q` would stop reading early, and apt-cache's SIGPIPE fail the pipe.
offered() {
    local policy
    policy=$(apt-cache policy "$1" 2>/dev/null) || return 1
    [[ $policy =~ $'\n'"  Candidate: "[^\(] ]]
}

# Sets `missing` to the packages to install: per unsatisfied line the first alternative apt
# offers; the first alternative when it offers none, so that apt itself names what it lacks.
resolve() {
    read_installed
    missing=()
    local line pkg alternatives pick optional
    for line in "${lines[@]}"; do
        IFS='|' read -r -a alternatives <<<"$line"
        pick='' optional=''
        for pkg in "${alternatives[@]}"; do
            pkg=${pkg//[[:space:]]/}
            if [ "$pkg" = "(none)" ]; then
                optional=1
            elif installed "$pkg"; then
                continue 2
            elif [ -z "$pick" ] && offered "$pkg"; then
                pick=$pkg
            fi
        done
        if [ -z "$pick" ] && [ -z "$optional" ]; then
            pick=${alternatives[0]//[[:space:]]/}
        fi
        [ -z "$pick" ] || [[ " ${missing[*]-} " == *" $pick "* ]] || missing+=("$pick")
    done
}

resolve
[ ${#missing[@]} -eq 0 ] && exit 0
if [ -n "$check" ]; then
    echo "install-deps: missing packages: ${missing[*]}" >&2
    exit 1
fi
if [ "$(id -u)" -ne 0 ]; then
    echo "install-deps: missing packages: ${missing[*]} (run as root to install them)" >&2
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get -o DPkg::Lock::Timeout=600 update -q
# Again against the lists just fetched: they decide which alternative this release offers.
resolve
[ ${#missing[@]} -eq 0 ] && exit 0
apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "${missing[@]}"
