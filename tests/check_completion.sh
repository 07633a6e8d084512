#!/usr/bin/env bash
# The bash completion of vsim against the vsim it completes: completion.sh VSIM COMPLETION.
# Each case is a command line typed so far and words that must (or, after '!', must not) be
# offered for its last word.
set -uo pipefail
vsim=$1
source "$2"
# compopt works only inside a completion that bash runs.
compopt() { :; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
touch "$work/sim-v1.bin"
export VSIM_BINDER_DIR=$work/binder
mkdir -m 0700 "$VSIM_BINDER_DIR"
# A socket in the binder directory stands for a service, where python3 can make one.
python3 -c 'import socket,sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' \
    "$VSIM_BINDER_DIR/vsim-other" 2>/dev/null || true

failures=0
check() {
    local line=$1
    shift
    read -ra COMP_WORDS <<<"$line"
    COMP_WORDS[0]=$vsim
    if [[ $line == *" " ]]; then COMP_WORDS+=(""); fi
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _vsim
    local offered=" ${COMPREPLY[*]} " want
    for want in "$@"; do
        if [[ $want == !* ]]; then
            if [[ $offered == *" ${want#!} "* ]]; then
                echo "FAIL: '$line' offers ${want#!}: [${COMPREPLY[*]}]"
                failures=$((failures + 1))
            fi
        elif [[ $offered != *" $want "* ]]; then
            echo "FAIL: '$line' does not offer $want: [${COMPREPLY[*]}]"
            failures=$((failures + 1))
        fi
    done
}

check "vsim " value auth enroll text add op get '!--service'
check "vsim t" text '!value'
check "vsim --" --service --property --help --version '!value'
check "vsim -" -v -q -o
# After a command, its own options and the global ones only.
check "vsim info v2 --" --imsi --apn --service --help '!--block' '!--raw' '!--block-file'
check "vsim info v2 -" -o -q '!--raw'
check "vsim get 001 --" --raw --service '!--imsi' '!--block'
check "vsim auth 001 00 --" --block --block-file '!--raw' '!-o'
check "vsim value --" --timeout '!--block' '!--imsi' '!--raw'
if [[ -S $VSIM_BINDER_DIR/vsim-other ]]; then
    check "vsim --service " vsim-other
    check "vsim check " vsim-other '!value'
    check "vsim -q check vsim-o" vsim-other
fi
check "vsim check vsim-other " '!vsim-other' '!value'
check "vsim --service vsim-other " value text
check "vsim -q add " v1 v2 v3 '!value'
check "vsim add v" v1 v2 v3
check "vsim add v2 $work/sim" "$work/sim-v1.bin"
check "vsim get 001 -o $work/s" "$work/sim-v1.bin"
check "vsim auth --block-file $work/s" "$work/sim-v1.bin"
check "vsim --property " ro.build.id=
check "vsim op " '!value' '!v1'
check "vsim value " '!value'

if ((failures > 0)); then exit 1; fi
echo "completion: all cases pass"
