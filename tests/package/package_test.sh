#!/bin/sh
# The release packages as scripts/package makes them: built twice, in two build
# trees of their own, they are byte for byte the same; the Linux programs in
# the tarball ask the system for nothing, or for a glibc no newer than 2.31;
# and each package holds its five files.
#
#     sh tests/package/package_test.sh SOURCE_DIR
set -eu
export LC_ALL=C

source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAILED: $*" >&2
    exit 1
}

for build in one two; do
    "$source_dir/scripts/package" --build-root "$work/$build" --dist "$work/$build/dist" \
        >"$work/$build.log" 2>&1 || { cat "$work/$build.log" >&2; fail "scripts/package"; }
done

for package in "$work"/one/dist/*; do
    name=$(basename "$package")
    cmp "$package" "$work/two/dist/$name" || fail "$name differs between two builds"
done
echo "two builds of the packages are byte for byte the same: $(cd "$work/one/dist" && ls | tr '\n' ' ')"

mkdir "$work/linux" "$work/windows"
tar -xzf "$work"/one/dist/*linux*.tar.gz -C "$work/linux"
(cd "$work/windows" && unzip -q "$work"/one/dist/*windows*.zip)
[ "$(cd "$work/linux" && ls | tr '\n' ' ')" = "CDRM.exe LICENSE USING.txt cdrm_injector cdrm_inspect " ] ||
    fail "the tarball holds $(ls "$work/linux")"
[ "$(cd "$work/windows" && ls | tr '\n' ' ')" = "CDRM.exe LICENSE.txt USING.txt cdrm_injector.exe cdrm_inspect.exe " ] ||
    fail "the zip holds $(ls "$work/windows")"

for program in cdrm_injector cdrm_inspect CDRM.exe; do
    path="$work/linux/$program"
    if readelf -d "$path" | grep -q NEEDED; then
        newest=$(objdump -T "$path" | grep -o 'GLIBC_[0-9][0-9.]*' | sed 's/GLIBC_//' | sort -V | tail -1)
        [ "$(printf '%s\n2.31\n' "$newest" | sort -V | tail -1)" = 2.31 ] ||
            fail "$program asks for glibc $newest"
        echo "$program needs glibc $newest at most"
    else
        echo "$program is linked statically"
    fi
done
"$work/linux/cdrm_injector" --help | head -1 | grep -q '^Version ' || fail "the Linux tool does not run"
