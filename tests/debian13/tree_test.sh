#!/usr/bin/env bash
# The Debian 13 rows' two steps, run from the host's suite:
#   tree_test.sh setup KEY [DEB RELEASE]
#                             makes or refreshes the Debian 13 tree, then builds pktraise from this
#                             checkout in the tree at /build/KEY (the Windows build is the Wine
#                             rows' own fixture, wine.cross_build);
#                             DEB, the host's package built on Debian RELEASE, is copied in for the
#                             tree's packaging.DebianRELEASEBuildTest
#   tree_test.sh row KEY NAME runs the test NAME of that build, in the tree
# KEY names the host build the tree build belongs to. Exits 77 (a skip) when the tree cannot be
# made here (not root, no debootstrap), except under make test (PKTRAISE_STRICT_TESTS=1).
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
step=${1:?usage: $0 setup KEY | row KEY NAME}
key=${2:?usage: $0 setup KEY | row KEY NAME}
build=/build/$key
cache=${PKTRAISE_DEBIAN13_CACHE:-/var/cache/pktraise-tests/debian13}

cannot() {
    echo "debian13: $1" >&2
    [ "${PKTRAISE_STRICT_TESTS:-0}" = 1 ] && exit 1
    exit 77
}
[ "$(id -u)" -eq 0 ] || cannot "needs root to make and enter the Debian 13 tree"
command -v debootstrap >/dev/null || cannot "needs debootstrap (deps/test.txt)"

# exec: a test that times out is killed as the namespace's parent, which takes the namespace with it.
in_tree() {
    exec "$here/scripts/in-debian13-tree.sh" --src "$here" "$@"
}

case "$step" in
    setup)
        "$here/scripts/debian13-tree.sh" >/dev/null
        other_release=()
        if [ -n "${3:-}" ] && [ -n "${4:-}" ]; then
            mkdir -p "$cache/root$build.debs"
            cp "$3" "$cache/root$build.debs/pktraise.deb"
            other_release=("-DPKTRAISE_DEB_FROM_DEBIAN$4=$build.debs/pktraise.deb")
        fi
        in_tree bash -c '
            set -e
            cmake -S /src -B "$0" -DPKTRAISE_STRICT_TESTS=ON "${@}" >/dev/null
            cmake --build "$0" -j "$(nproc)"
            echo "debian13: pktraise built in the tree in $SECONDS s ($0)"' "$build" "${other_release[@]}"
        ;;
    row)
        name=${3:?usage: $0 row KEY NAME}
        [ -f "$cache/root$build/CTestTestfile.cmake" ] ||
            { echo "debian13: no build at $cache/root$build (debian13.setup makes it)" >&2; exit 1; }
        # An exact name, and a failure when the tree's suite has no such test.
        in_tree --cd "$build" ctest -R "^${name//./\\.}\$" --no-tests=error --output-on-failure
        ;;
    *)
        echo "usage: $0 setup KEY | row KEY NAME" >&2
        exit 2
        ;;
esac
