#!/bin/sh
# The life of a modded game as a mod manager drives it with cdrm_injector and
# cdrm_inspect, on a sample game of two archives: three mods installed, the
# middle one removed alone while the newest stays, a game update that replaces
# an archive, the stale logs it leaves forgotten and the mod that stays
# installed again, then everything undone. Before each command the manager
# reads what cdrm_inspect forecasts for it, and after it the exit status and
# what `cdrm_inspect logs --json` says (docs/json.md).
#
#     sh docs/mod_manager.sh [BIN [RUNNER EXT]]
#
# BIN is the folder of the programs (cdrm_injector, cdrm_inspect and the
# sample generator make_sample); build/native/bin by default. For Windows
# programs run under Wine, give the runner and the programs' ending:
#
#     sh docs/mod_manager.sh build/windows/bin wine .exe
#
# The programs then get the game's paths as Windows names them (through
# winepath -w, in the WINEPREFIX of the caller's environment).
#
# Plain POSIX sh with grep and sed: the documents are printed one key to a
# line, so a line per field can be picked out. A real manager would rather read
# them with a JSON parser.
#
# The lists of arguments below are split on blanks, unquoted, and -f keeps
# them from being expanded as file names: the sample's paths hold no blanks.
# shellcheck disable=SC2086
set -euf

bin=${1:-$(dirname "$0")/../build/native/bin}
bin=$(cd "$bin" && pwd)
runner=${2:-}
ext=${3:-}

fail() {
    echo "FAILED: $*" >&2
    exit 1
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ -n "$runner" ]; then
    top=$(winepath -w "$work" | tr -d '\r')
    # shellcheck disable=SC1003 # not a quote: tr's name for a backslash
    slash='\\'
else
    top=$work
    slash=/
fi

# A path below the work folder, as the programs name it.
at() {
    printf '%s/%s\n' "$top" "$1" | tr / "$slash"
}

# Puts each list of strings on the line of its key: "command": ["a","b"],
flat() {
    sed -e '/\[$/{' -e ':more' -e 'N' -e '/\n *"/{' -e 's/\n *//' -e 'bmore' -e '}' \
        -e 's/\n *\]/]/' -e '}'
}

# Runs a program of BIN (under the runner, if one was given) in the current
# folder: its exit status in $status, its output in $said. Status 4 says that
# another run of the tool held the game and nothing was changed, so the
# command is run again a moment later.
run() {
    program="$bin/$1$ext"
    shift
    for pause in 1 2 4 0; do
        set +e
        $runner "$program" "$@" >"$work/out" 2>"$work/err"
        status=$?
        set -e
        if [ "$status" -ne 4 ] || [ "$pause" -eq 0 ]; then
            break
        fi
        sleep "$pause"
    done
    said=$(tr -d '\r' <"$work/out" | flat)
}

# Runs a program and fails unless it ends with the exit status given first.
expect() {
    want=$1
    shift
    run "$@"
    [ "$status" -eq "$want" ] || {
        cat "$work/out" "$work/err" >&2
        fail "$* ended with $status, not $want"
    }
}

# The value of the first "key": value line of a document, without its quotes.
field() {
    printf '%s\n' "$2" | sed -n "s/^ *\"$1\": //p" | sed -n '1{s/,$//;s/^"//;s/"$//;p;}'
}

# The row of the log $2 in the logs document $1: its lines from its "file" on.
row() {
    printf '%s\n' "$1" | sed -n "/^      \"file\": \"$2\",\$/,/^    }/p"
}

# The logs of the rows of $logs, by file name.
rows() {
    printf '%s\n' "$logs" | sed -n '/^  "logs": \[/,/^  \]/s/^      "file": "\(.*\)",$/\1/p' |
        paste -s -d ' ' -
}

# The arguments of the command a document offers as "$1" (its program left
# out): ". tiger_patch1.log only"; null when it offers none.
arguments() {
    field "$1" "$2" | sed -e 's/^\["[^"]*",//' -e 's/"\]$//' -e 's/","/ /g' -e 's/^"//'
}

# The logs a forecast's command would touch, one "log action" to a line,
# newest first.
actions() {
    printf '%s\n' "$1" | sed -n '/^  "forecast": {/,/^  }/p' |
        sed -n '/^ *"file": /{N;s/^ *"file": "\(.*\)",\n *"action": "\(.*\)"$/\1 \2/p;}'
}

# cdrm_inspect logs --json in the game folder, and the status it must end
# with: 0 every log is as a reversal can take it back, 1 a check found a
# problem (the rows say which); with a forecast, 0 the command would go
# through, 1 it would be refused. The document is left in $logs.
look() {
    want=$1
    shift
    expect "$want" cdrm_inspect logs --json "$@"
    logs=$said
    [ "$(field schema "$logs")" = cdrm_inspect/2 ] || fail "an unknown document: $logs"
}

# Fails unless the row of log $1 in $logs has the value $3 in its field $2.
check_row() {
    got=$(field "$2" "$(row "$logs" "$1")")
    [ "$got" = "$3" ] || fail "$1 has $2 $got, not $3"
}

# Fails unless the row of log $1 in $logs offers the command $2 as ". $1 $3"
# ($3 empty: offers none).
check_offer() {
    got=$(arguments "$2" "$(row "$logs" "$1")")
    want=${3:+. $1 $3}
    [ "$got" = "${want:-null}" ] || fail "$1 offers $2 $got, not ${want:-null}"
}

# The forecast of `cdrm_inspect logs --json --only|--forget|--down-to LOG`:
# fails unless it goes through and would do exactly the actions given.
check_forecast() {
    option=$1
    log=$2
    shift 2
    look 0 "$option" "$log"
    [ "$(field goes_through "$logs")" = true ] || fail "$option $log would not go through: $logs"
    [ "$(actions "$logs")" = "$(printf '%s\n' "$@")" ] || fail "$option $log would do: $(actions "$logs")"
}

# The sample game: a sample's archive and mods, and the archive of a second
# sample (another seed) as the game's second archive, with its own mod.
first=bigfile.update2.000.000.tiger
second=bigfile.000.tiger
mkdir "$work/dlc"
expect 0 make_sample "$top"
expect 0 make_sample "$(at dlc)" --seed 2
game="$work/game"
mv "$work/dlc/game/$first" "$game/$second"
cp "$game/$first" "$work/$first.original"
cp "$game/$second" "$work/$second.original"
cd "$game"

# The three mods, by their seven arguments. Mod 1 replaces section 4 in the
# second archive; mods 2 and 3 replace sections 2 and 4 in the first, each
# with a block of its own (the same block twice in one place would change
# nothing, and is refused). Each also retargets every other locator that used
# the old block (the seventh argument, 1).
{ cat "$work/mods/asset.cdrm"; printf 'c'; } >"$work/mods/asset_c.cdrm"
mod_1="$(at game) $(at dlc/mods/source.drm) 4 $(at dlc/mods/asset.drm) $(at dlc/mods/asset.cdrm) $(at game/$second) 1"
mod_2="$(at game) $(at mods/source.drm) 2 $(at mods/asset.drm) $(at mods/asset.cdrm) $(at game/$first) 1"
mod_3="$(at game) $(at mods/source.drm) 4 $(at mods/asset.drm) $(at mods/asset_c.cdrm) $(at game/$first) 1"

# 1. Install a mod: plan, apply, check. Leaves the name of its log in $log.
install() {
    # Plan: would the patch go through, and what would it write? 1: refused
    # (`code` says why), nothing was changed.
    run cdrm_inspect plan --json -- $1
    [ "$status" -eq 0 ] || fail "the plan was refused: $(field code "$said"): $(field message "$said")"
    [ "$(field schema "$said")" = cdrm_inspect/2 ] || fail "an unknown document: $said"
    [ "$(field would_change "$said")" = true ] || fail "the plan would change nothing"
    log=$(field log_file "$said" | sed 's/.*[\\/]//')

    # Apply, one run at a time: 0 applied; 1 refused, nothing changed; 3
    # stopped after a change (the logs hold the undo: check, then undo).
    expect 0 cdrm_injector $1

    # Check: the mod's log is applied, and a reversal now would bring back
    # everything that every log records.
    look 0
    check_row "$log" state applied
    [ "$(field restores_every_log "$logs")" = true ] || fail "$(field summary "$logs")"
}

install "$mod_1"
[ "$log" = tiger_patch.log ] || fail "mod 1 has the log $log"
cp "$second" "$work/$second.with_mod_1"
install "$mod_2"
[ "$log" = tiger_patch1.log ] || fail "mod 2 has the log $log"
install "$mod_3"
[ "$log" = tiger_patch2.log ] || fail "mod 3 has the log $log"
[ "$(rows)" = "tiger_patch.log tiger_patch1.log tiger_patch2.log" ] || fail "the logs are $(rows)"

# 2. Remove mod 2 alone, keeping mod 3: its row offers the command, and the
# forecast says what it would do. 0: removed; 1: refused, nothing changed
# (`forecast.refusal` says why: undo down to it and install the newer mods again).
check_offer tiger_patch1.log remove_only only
removal=$(arguments remove_only "$(row "$logs" tiger_patch1.log)")
check_forecast --only tiger_patch1.log "tiger_patch1.log remove_alone"
expect 0 cdrm_injector $removal
# Its old values are back, and its block stays unused in the archive until
# mod 3 is undone; a reversal would still bring everything back.
look 0
check_row tiger_patch1.log state removed
check_row tiger_patch1.log waits_for '["tiger_patch2.log"]'
check_row tiger_patch2.log state applied
check_row tiger_patch.log state applied
check_offer tiger_patch1.log remove_only ""
[ "$(field restores_every_log "$logs")" = true ] || fail "$(field summary "$logs")"
cmp -s "$second" "$work/$second.with_mod_1" || fail "removing mod 2 changed $second"

# 3. A game update replaces the first archive with a new version. Its logs no
# longer match it: a reversal would keep them (status 1), and each of them
# offers `forget`; the log of the other archive is still applied.
mkdir "$work/update"
expect 0 make_sample "$(at update)" --seed 3
cp "$work/update/game/$first" "$first"
cp "$first" "$work/$first.updated"
look 1
[ "$(field restores_every_log "$logs")" = false ] || fail "a reversal would restore every log"
for stale in tiger_patch1.log tiger_patch2.log; do
    check_row $stale state changed
    case $(field reason "$(row "$logs" $stale)") in
    changed | size_mismatch) ;;
    *) fail "$stale is kept for another reason: $(row "$logs" $stale)" ;;
    esac
    check_offer $stale forget forget
done
check_row tiger_patch.log state applied
check_offer tiger_patch.log forget ""

# Forgetting the log that is still applied is refused: the forecast says so
# (status 1, `still_applied`), and the tool ends with 1, changing nothing.
look 1 --forget tiger_patch.log
[ "$(field goes_through "$logs")" = false ] || fail "forgetting an applied log would go through"
[ "$(field code "$logs")" = still_applied ] || fail "refused for $(field code "$logs")"
expect 1 cdrm_injector . tiger_patch.log forget
cmp -s "$second" "$work/$second.with_mod_1" || fail "the refused forget changed $second"

# 4. Forget the stale logs, newest first: each moves to Tools/forgotten with
# its receipt, and the archive is not touched.
look 1
for stale in tiger_patch2.log tiger_patch1.log; do
    forget=$(arguments forget "$(row "$logs" $stale)")
    check_forecast --forget $stale "$stale forget"
    expect 0 cdrm_injector $forget
done
look 0
[ "$(rows)" = tiger_patch.log ] || fail "the logs are $(rows)"
forgotten=$(ls Tools/forgotten)
[ "$(printf '%s\n' "$forgotten" | grep -c '_tiger_patch[12]\.log\(\.json\)\{0,1\}$')" -eq 4 ] ||
    fail "Tools/forgotten holds $forgotten"
cmp -s "$first" "$work/$first.updated" || fail "forgetting changed $first"

# 5. Install mod 3 again, from its own files, on the new version of the
# archive.
install "$mod_3"
[ "$log" = tiger_patch1.log ] || fail "mod 3 has the log $log"

# 6. Undo everything: the reversal's command, once the forecast of the undo
# down to the oldest log says it restores both. 0: every log restored and
# deleted; 1: refused, nothing changed; 3: a log was kept (cdrm_inspect logs
# says which and why).
look 0
[ "$(field restores_every_log "$logs")" = true ] || fail "$(field summary "$logs")"
reversal=$(arguments command "$logs")
check_forecast --down-to tiger_patch.log "tiger_patch1.log restore_and_delete" \
    "tiger_patch.log restore_and_delete"
expect 0 cdrm_injector $reversal
look 0
[ "$(rows)" = "" ] || fail "logs are left: $(rows)"
cmp -s "$second" "$work/$second.original" || fail "$second is not the original"
cmp -s "$first" "$work/$first.updated" || fail "$first is not the game's new version"

echo "Installed three mods, removed the middle one alone, forgot what a game update replaced,"
echo "installed the newest again and undid everything: each archive is the game's own."
