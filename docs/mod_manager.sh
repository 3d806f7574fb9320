#!/bin/sh
# What a mod manager does with cdrm_injector and cdrm_inspect, step by step, on
# a sample game: install two mods, check the game, remove the newer mod and
# keep the older, then remove that one too. Every step checks the exit status
# and the JSON the inspector prints (docs/json.md).
#
#     sh docs/mod_manager.sh [BIN]
#
# BIN is the folder of the Linux build's programs (cdrm_injector,
# cdrm_inspect, CDRM.exe, make_sample); build/native/bin by default. Plain
# POSIX sh with grep and sed: the documents are printed one key to a line, so
# a line per field can be picked out. A real manager would rather read them
# with a JSON parser.
set -eu

bin=${1:-$(dirname "$0")/../build/native/bin}
bin=$(cd "$bin" && pwd)
inject="$bin/cdrm_injector"
inspect="$bin/cdrm_inspect"

fail() {
    echo "FAILED: $*" >&2
    exit 1
}

# The value of the first "key": value line of a document, without its quotes.
field() {
    printf '%s\n' "$2" | sed -n "s/^ *\"$1\": //p" | sed -n '1{s/,$//;s/^"//;s/"$//;p;}'
}

# Runs a command and fails unless it ends with the exit status given first.
expect_status() {
    want=$1
    shift
    set +e
    "$@" >"$work/said" 2>&1
    got=$?
    set -e
    [ "$got" -eq "$want" ] || { cat "$work/said" >&2; fail "$* ended with $got, not $want"; }
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$bin/make_sample" "$work" >/dev/null
game="$work/game"
archive="$game/bigfile.update2.000.000.tiger"
mods="$work/mods"
cp "$archive" "$work/original.tiger"

# The two mods replace section 4 of the sample, each with a block of its own
# (the same block twice would change nothing, and is refused); the second one
# also retargets every other locator that used the old block.
{ cat "$mods/asset.cdrm"; printf 'b'; } >"$mods/asset_b.cdrm"
mod_a="$game $mods/source.drm 4 $mods/asset.drm $mods/asset.cdrm $archive"
mod_b="$game $mods/source.drm 4 $mods/asset.drm $mods/asset_b.cdrm $archive 1"

# 1. Plan: would the patch go through, and what would it write?
install() {
    # shellcheck disable=SC2086 # the sample's paths hold no blanks
    plan=$("$inspect" plan --json -- $1) || fail "plan refused: $(field code "$plan"): $(field message "$plan")"
    [ "$(field schema "$plan")" = "cdrm_inspect/2" ] || fail "an unknown document: $plan"
    [ "$(field would_change "$plan")" = true ] || fail "the plan would change nothing"
    log_file=$(field log_file "$plan")

    # 2. Apply, one run at a time: 0 applied, 1 refused and nothing changed,
    # 3 stopped after a change (the logs hold the undo: see step 3).
    # shellcheck disable=SC2086
    expect_status 0 "$inject" $1
    [ -f "$log_file" ] || fail "the patch did not write $log_file"
    basename "$log_file"
}

first=$(install "$mod_a")
cp "$archive" "$work/with_a.tiger"
second=$(install "$mod_b")
if [ "$first" != tiger_patch.log ] || [ "$second" != tiger_patch1.log ]; then
    fail "the logs are $first and $second"
fi

# 3. Check: every log applied, and a reversal now would bring back all they record.
logs=$(cd "$game" && "$inspect" logs --json) || fail "logs found a problem: $(field summary "$logs")"
[ "$(field restores_every_log "$logs")" = true ] || fail "$(field summary "$logs")"
[ "$(field run_in_progress "$logs")" = false ] || fail "another run is at work"
[ "$(printf '%s\n' "$logs" | grep -c '"state": "applied"')" -eq 2 ] || fail "not two applied logs"

# 4. Undo the newer mod: down to and including its log, in the game folder.
# 0: every log asked for was restored; 1: refused, nothing changed; 3: a log
# was kept (cdrm_inspect logs says why).
(cd "$game" && expect_status 0 "$inject" . "$second")
cmp -s "$archive" "$work/with_a.tiger" || fail "the archive is not as the first mod left it"
logs=$(cd "$game" && "$inspect" logs --json) || fail "$(field summary "$logs")"
[ "$(printf '%s\n' "$logs" | grep -c '"file": ')" -eq 1 ] || fail "not one log left"
[ "$(field file "$logs")" = "$first" ] || fail "the log left is not $first"

# 5. Undo the rest: the archive is the original again, and no log is left.
(cd "$game" && expect_status 0 "$inject" . tiger_patch.log)
cmp -s "$archive" "$work/original.tiger" || fail "the archive is not the original"
logs=$(cd "$game" && "$inspect" logs --json) || fail "$(field summary "$logs")"
[ "$(printf '%s\n' "$logs" | grep -c '"file": ')" -eq 0 ] || fail "a log is left"

echo "Installed two mods, removed the newer and then the older: the archive is the original."
