# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
# Bash completion for the bus tool zavbus and for the project's scripts (scripts/simgw,
# scripts/test, scripts/fuzz, scripts/setup, scripts/footprint, scripts/bench).
#
# zavbus: its commands, each command's options, and after -s, -d, -t and -f the entity, message
# type and flag names that `zavbus names` prints. The scripts: the options their own --help
# names (a script's --help does nothing else), simgw's modes and targets, fuzz's targets.
#
# Installed with the stand-ins as share/bash-completion/completions/zavbus; the simulated
# gateway's shell sources it; by hand: . platform/completion/gateway.bash

# The names of one section of `zavbus names`: entity, type or flag.
_zavbus_names() {
    zavbus names 2>/dev/null | awk -v want="$1" '
        /^entities/ { s = "entity"; next }
        /^message types/ { s = "type"; next }
        /^flags/ { s = "flag"; next }
        /^[^ ]/ { s = ""; next }
        s == want && NF { print $1 }'
}

# Completes the last of words joined by commas (-f event,re -> event,request event,requeue).
_zavbus_comma_list() {
    local cur=$1 words=$2 head="" tail=$1
    case $cur in
    *,*) head=${cur%,*},; tail=${cur##*,} ;;
    esac
    local w
    COMPREPLY=()
    for w in $(compgen -W "$words" -- "$tail"); do
        COMPREPLY+=("$head$w")
    done
    # A list goes on: no space after a completed word.
    compopt -o nospace 2>/dev/null
}

_zavbus() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    local commands="send call wait monitor listen list names --help"
    # A --json may come before the command: the command is the first word after those.
    local at=1
    while [ "$at" -lt "$COMP_CWORD" ] && [ "${COMP_WORDS[at]}" = --json ]; do
        at=$((at + 1))
    done
    if [ "$COMP_CWORD" -eq "$at" ]; then
        [ "$at" -eq 1 ] && commands="$commands --json"
        mapfile -t COMPREPLY < <(compgen -W "$commands" -- "$cur")
        return
    fi
    local cmd=${COMP_WORDS[at]} opts=""
    case $prev in
    -s | -d | -t)
        local kind=entity
        [ "$prev" = -t ] && kind='type' # quoted: the word, not the command
        # monitor takes alternatives, separated by commas; the others one name.
        if [ "$cmd" = monitor ]; then
            _zavbus_comma_list "$cur" "$(_zavbus_names $kind)"
        else
            mapfile -t COMPREPLY < <(compgen -W "$(_zavbus_names $kind)" -- "$cur")
        fi
        return
        ;;
    -f)
        _zavbus_comma_list "$cur" "$(_zavbus_names flag)"
        return
        ;;
    -w | -n | -T | --timeout)
        COMPREPLY=()
        return
        ;;
    esac
    case $cmd in
    send) opts="-s -d -t -f -w -n --help" ;;
    call) opts="-s -d -t -f -w -n -T --timeout -v --verbose --json --help" ;;
    wait)
        opts="-T --timeout --help"
        case $cur in
        -*) ;;
        *)
            mapfile -t COMPREPLY < <(compgen -W "$(_zavbus_names entity)" -- "$cur")
            return
            ;;
        esac
        ;;
    monitor) opts="-s -d -t -n --json --help" ;;
    listen) opts="-s -n --json --help" ;;
    list | names) opts="--json --help" ;;
    esac
    mapfile -t COMPREPLY < <(compgen -W "$opts" -- "$cur")
}
complete -F _zavbus zavbus

# The options a script's --help names, and the values it shows after one ("--target host|mips").
_gw_script_options() {
    "$1" --help 2>/dev/null | grep -o -E -- '(^|[][ |,(])--?[a-zA-Z][a-zA-Z-]*' | sed -E 's/^[][ |,(]//' | sort -u
}

_gw_script_values() {
    "$1" --help 2>/dev/null | sed -n -E "s/.*$2[ =]([a-z][a-z0-9]*(\|[a-z][a-z0-9]*)+).*/\1/p" | head -n 1 | tr '|' ' '
}

_gw_script() {
    local script=${COMP_WORDS[0]} cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    local words=""
    case $prev in
    --build)
        mapfile -t COMPREPLY < <(compgen -d -- "$cur")
        return
        ;;
    -c | --json | --plot | --compare)
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        return
        ;;
    -*)
        words=$(_gw_script_values "$script" "$prev")
        if [ -n "$words" ]; then
            mapfile -t COMPREPLY < <(compgen -W "$words" -- "$cur")
            return
        fi
        ;;
    esac
    case "${script##*/}:$COMP_CWORD" in
    simgw:1) words="demo shell debug" ;;
    fuzz:1) words="list all $("$script" list 2>/dev/null)" ;;
    fuzz:2) words="" ;;
    esac
    case $cur in
    -*) words=$(_gw_script_options "$script") ;;
    esac
    mapfile -t COMPREPLY < <(compgen -W "$words" -- "$cur")
}
complete -F _gw_script scripts/simgw scripts/test scripts/fuzz scripts/setup scripts/footprint scripts/bench scripts/debug \
    ./scripts/simgw ./scripts/test ./scripts/fuzz ./scripts/setup ./scripts/footprint ./scripts/bench ./scripts/debug
