#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The proc_tree authors
# SPDX-License-Identifier: MIT
#
# The lab's experiments, run for real and side by side, so that the whole test
# takes about one run of the program.  The commands of each "lab run" block are
# run on a pseudo-terminal, one after another as if typed at a prompt, and the
# "lab output" block of the same name must show what they printed there: with
# the PIDs renamed as the lab renames them, ps rows by PID, parent, state and
# command, strace's times to the second.  Each printed line must also come
# when the lab says, within the suite's tolerance (exercise/tolerance).
# Every lab file is checked against the same runs, since a translation keeps
# the blocks as they are; the English lab's commands are the ones run.
# Usage: lab.sh PROC_TREE SOURCE_DIR [LAB.md ...]   (default: docs/lab*.md)
# Without lab_reaper (LAB_REAPER_PROGRAM, or tests/lab_reaper beside PROC_TREE)
# the experiments that leave orphans are left out.
# needs: script bsdutils
# optional: strace strace ps procps c++ g++ pstree psmisc dash dash
set -euo pipefail
export LC_ALL=C TZ=UTC0
. "$(dirname "$0")/common.sh"

# Orphans are adopted by the nearest ancestor that is a child subreaper, so
# this script has the test build's lab_reaper make it one: it then knows the
# orphans' new parent, reaps them, and can end whatever an experiment leaves
# behind.  The helper also gives Ctrl-C back its default action, and sets
# LAB_REAPER if it worked.  ctest names it in LAB_REAPER_PROGRAM; by hand it
# is found beside PROC_TREE, in the same build.
if [[ -z ${LAB_TMP:-} ]]; then
    LAB_TMP=$(mktemp -d)
    export LAB_TMP
    unset LAB_REAPER
    if [[ -z ${LAB_REAPER_PROGRAM:-} && -x $(dirname "${1:-.}")/tests/lab_reaper ]]; then
        LAB_REAPER_PROGRAM=$(dirname "$1")/tests/lab_reaper
    fi
    if [[ -n ${LAB_REAPER_PROGRAM:-} ]]; then
        exec "$LAB_REAPER_PROGRAM" "$BASH" "$0" "$@"
    fi
fi
tmp=$LAB_TMP
reaper=${LAB_REAPER:+$$}

cleanup() {
    disown -a 2> /dev/null || true
    kill_descendants
    rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 1' TERM INT HUP

program=$(realpath "$1") source=$(realpath "$2")
shift 2
if (($#)); then labs=("$@"); else labs=("$source"/docs/lab*.md); fi
master=$source/docs/lab.md
fail=0

# What each experiment needs (TOOL or TOOL,TOOL), the times its lines come at and the durations
# and statuses of its commands; P, F1, F2 and I are the parent's, the
# children's and the pitfall's "Inizio" lines, dK and sK command K's duration
# and status (0 unless given), and a the time at which the test acts on the
# run (act_NAME), when dK=a says that command K ends then.  Times are seconds
# from the first command, but for the program's lines, which are timed from
# the moment the program began (see begun), as the suite times them.  Each act
# comes 2 s before the next block, so one that a loaded machine delays by up
# to late_start seconds (exercise/tolerance) still shows what the lab says,
# and so may the start of the program; the program's own lines and ends keep
# the suite's tolerance.
# A command whose time is that of a ps, pstree or pgrep it runs is not timed:
# the lab says what they show, not how long they take, and on a loaded
# machine they take up to seconds, reading all of /proc.  Nor is one run
# under strace, which stops the tree at each write and at each end: its
# trace's own times show when the writes came.
# The hang-up needs the reaper too: its orphans end at once, and an init that
# is slow to collect them would leave zombies in the session that ps lists.
# The program's own times, from the exercise's facts (common.sh): its
# blocks', its end, and its end once child 2 is killed at the start.
p=$parent_delay c1=$child1_delay c2=$child2_delay end=$(run_end)
end_without_child2=$((p > c1 ? p : c1))
declare -A needs plan
while read -r name need rest; do
    needs[$name]=$need plan[$name]=$rest
done <<EOF
stdbuf-pipe      -        P=$p F1=$c1 F2=$c2 d1=$end
stdbuf-file      -        d1=$end
writes-file      strace
writes-terminal  strace   P=$p F1=$c1 F2=$c2
zombie           ps       P=7 F1=$c1 F2=$c2 d1=1
orphan-terminal  reaper,ps P=$p F1=$c1 F2=$c2 a=4 d1=a s1=143
orphan-file      reaper   d1=4 d2=6
pitfall-build    c++
pitfall-terminal c++      I=0 P=$p F1=$c1 F2=$c2 d1=$end
pitfall-file     c++      d1=$end
pitfall-fixed    c++      d3=$end
ex-wc            -        d1=$end
ex-full          -        d1=$end s1=1
ex-ctrl-c        -        a=7 d1=a s1=130
tree             pstree   P=$p F1=$c1 F2=$c2
forkfork         c++,pstree
cow              c++      P=$p F1=$c1 F2=$c2 d3=$end
status           c++,ps   P=$p F1=$c1 d3=$end_without_child2
collect          c++,ps   P=$p F1=$c1 F2=$c2
exec-argv0       c++,ps   P=$p F2=$c2
exec             c++      d3=$end
exec-fflush      c++      d3=$end
exec-fail        c++      P=$p F2=$c2 d3=$end
tofile           c++      d3=1 d4=$((end - 1))
topipe           c++,ps
poll             c++      P=$p F1=$c1 F2=$c2
noflush          c++      d3=$end
race             c++
own              c++      d3=$end
append           c++      d3=$end
hangup           ps,reaper P=$p s2=1 d3=5
hangup-nohup     ps,reaper d3=5
hangup-dash      ps,reaper,dash P=$p d3=5
EOF
# Blocks that are only run, as another experiment's second shell.
declare -A action_of=([orphan-kill]=orphan-terminal)
# Blocks that run a copy of the program that another block builds.
declare -A built_by=([pitfall-terminal]=pitfall-build [pitfall-file]=pitfall-build)
# Blocks run with SHELL unset, as in a container: script then runs its
# command with sh, and the lab's commands must hold all the same.
declare -A without_shell=([hangup]=1 [hangup-nohup]=1)

# What this machine lacks; under CI it must lack nothing.
declare -A have
have[-]=1
needs_met
for tool in strace ps c++ pstree dash; do
    if has "$tool"; then have[$tool]=1; fi
done
if [[ -n ${have[strace]:-} ]] && ! strace -o /dev/null true 2> "$tmp/strace.log"; then
    unset 'have[strace]'
    skip_part "strace cannot trace here: $(head -n 1 "$tmp/strace.log")"
fi
if [[ -n $reaper ]]; then
    have[reaper]=1
else
    why="no lab_reaper (set LAB_REAPER_PROGRAM=BUILD/tests/lab_reaper)"
    [[ -z ${LAB_REAPER_PROGRAM:-} ]] || why="$LAB_REAPER_PROGRAM did not make it one"
    skip_part "no child subreaper, so no known parent for orphans: $why"
fi
# A sanitized build runs the lab too: its leak check cannot work under strace,
# and its runtime must come first, before stdbuf's preloaded library.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0:verify_asan_link_order=0

# The code block after the marker line "<!-- lab KIND: NAME -->".
lab_block() { block_after "<!-- lab $2: $3 -->" "$1"; }


# Whether a process other than this shell is left in its session: orphans of
# an experiment may still be writing to its terminal.
others_in_session() {
    local pid session
    while read -r pid _ _ _ session _; do
        [[ $session == "$$" && $pid != "$$" ]] && return 0
    done < <(processes)
    return 1
}
export -f others_in_session processes

# Runs an experiment's commands on a pseudo-terminal and stamps each line that
# reaches it.  The shell there stands for the learner's: after each command it
# prints a marker with the command's status, where the prompt would come back.
# Like an interactive shell it says "Terminated" of a command that SIGTERM
# ended, and carries on after Ctrl-C; unlike one, it prints no job messages,
# which the lab leaves out.  At the end it waits for its jobs, and for the
# orphans that may still be writing to its terminal.
# shellcheck disable=SC2016 # $code is the inner shell's, expanded there
pty_run() {
    local dir=$1 code c
    shift
    code='echo "$$" > shell.pid; trap : INT; printf "\001 start %s\n" "$EPOCHREALTIME"'
    [[ -z ${without_shell[${dir##*/}]:-} ]] || code="unset SHELL; $code"
    for c in "$@"; do code+=$'\n'"$c"$'\n''s=$?; printf "\001 %d %s\n" "$s" "$EPOCHREALTIME"; (exit "$s")'; done
    code+=$'\n''wait; for ((i = 0; i < 50; i++)); do others_in_session || break; sleep 0.1; done'
    (cd "$dir" || exit; SHELL=$BASH script -qec "$code" /dev/null < /dev/null 2> /dev/null || true) | stamp | begun > "$dir/transcript"
}

# begun: passes the stamped lines on, and after a parent's line that names its
# children adds one, "TIME<TAB>\002 begun UPTIME START": the machine's uptime
# then and the moment a child was created, in clock ticks since the machine
# started.  The program creates its two children first of all, so that is the
# moment it began: child 1's, or child 2's where child 1 is gone already, as
# when its exec failed and the parent collected it just after this line.  On
# a loaded machine the shell can take a second to start a command, and the
# program's lines are timed from its own start, as the suite times them: the
# learner's shell is not what the lab is about.
begun() {
    local at_line line up start
    while IFS= read -r at_line; do
        printf '%s\n' "$at_line"
        line=${at_line#*$'\t'}
        [[ $line =~ ^I\ pid\ dei\ miei\ figli\ sono\ ([0-9]+)\ \ e\ \ ([0-9]+) ]] || continue
        read -r _ _ _ _ _ start < <(processes "${BASH_REMATCH[1]}" "${BASH_REMATCH[2]}") || continue
        read -r up _ < /proc/uptime
        printf '%s\t\002 begun %s %s\n' "$EPOCHREALTIME" "$up" "$start"
    done
}

# The first child of the experiment's shell, once both exist: the program it
# runs.  It reads the kernel's list of the shell's children, as the tests of
# the program do, so that it costs next to nothing however loaded the machine.
program_in() {
    local dir=$1 shell child i
    for ((i = 0; i < 100; i++)); do
        if [[ -s $dir/shell.pid ]]; then
            shell=$(< "$dir/shell.pid")
            read -r child _ < "/proc/$shell/task/$shell/children" 2> /dev/null || true
            [[ -n ${child:-} ]] && { echo "$child"; return; }
        fi
        sleep 0.05
    done
}

# seconds_until START SECONDS: how long from now until SECONDS after the
# $EPOCHREALTIME START.
seconds_until() {
    awk -v start="$1" -v s="$2" -v now="$EPOCHREALTIME" 'BEGIN { d = start + s - now; print (d > 0 ? d : 0) }'
}

# An act notes the moment it acts in DIR/acted, so that the timing can tell
# a late test from a late program.
acted() { echo "$EPOCHREALTIME" > "$1/acted"; }
export -f acted

# The second shell of the orphan experiment, at 4 s: its own command, with
# the first shell's PID where the lab has 4000.  That shell is found, and the
# second one started, at once, so that nothing is left to do at 4 s but the
# command; it acts when its pgrep has answered.
act_orphan-terminal() {
    local dir=$1 start=$EPOCHREALTIME shell left
    program_in "$dir" > /dev/null
    shell=$(< "$dir/shell.pid")
    left=$(seconds_until "$start" 4)
    dir=$dir left=$left bash -c 'pgrep() { command pgrep "$@"; acted "$dir"; }; sleep "$left"
        '"$(lab_block "$master" run orphan-kill | sed "s/\b4000\b/$shell/g")"
}
# Ctrl-C at 7 s: SIGINT to the terminal's foreground process group, which is
# what the terminal sends; the shell there leads it.
act_ex-ctrl-c() {
    local shell
    sleep 7
    shell=$(< "$1/shell.pid")
    acted "$1"
    kill -INT -- "-$shell"
}

# The race without delays: the lab says to run the loop again when it shows
# one order only, as a busy machine, or one with a single processor, makes
# likely.  So does this test, up to three times in all.
again_race() {
    (($(grep -c $'\tfiglio [12],figlio [12],padre$' "$1/transcript") < 2))
}

experiment() {
    local name=$1 dir=$tmp/$1
    local cmds
    mkdir -p "$dir/build"
    ln -s "$program" "$dir/build/proc_tree"
    ln -s "$source/src" "$dir/src"
    mapfile -t cmds < <(lab_block "$master" run "$name")
    printf '%s\n' "${cmds[@]}" > "$dir/commands"
    if declare -F "act_$name" > /dev/null; then "act_$name" "$dir" & fi
    local try
    for ((try = 1; try <= 3; try++)); do
        pty_run "$dir" "${cmds[@]}"
        if ! { declare -F "again_$name" > /dev/null && "again_$name" "$dir"; }; then break; fi
        sleep 2
    done
    wait
    touch "$dir/done"
}

# All side by side; the runs of a copy that another block builds start once
# it is built.  Each in its own process group, so that none of them ignores
# Ctrl-C.  Each starts a tenth of a second after the one before: started at
# once, their blocks and ends came all at the same moments, and on a loaded
# machine the terminals, the shells and the test's readers of so many runs at
# once were half a second late.
set -m
runs=()
# Whether this machine has all that an experiment needs.
has_all() {
    local need
    IFS=, read -ra need <<< "${needs[$1]}"
    for need in "${need[@]}"; do [[ -n ${have[$need]:-} ]] || return 1; done
}
for name in "${!plan[@]}"; do
    if [[ -n ${built_by[$name]:-} ]] || ! has_all "$name"; then continue; fi
    (
        experiment "$name"
        for n in "${!built_by[@]}"; do
            [[ ${built_by[$n]} == "$name" ]] || continue
            (
                mkdir -p "$tmp/$n"
                for f in "$tmp/$name"/*; do
                    [[ -f $f && -x $f ]] && ln -s "$f" "$tmp/$n/"
                done
                experiment "$n"
            ) &
        done
        wait
    ) &
    runs+=($!)
    sleep 0.1
done
# A run that hangs, a process stopped for good for example, must not hang the
# test: after 45 s the runs still going are ended, named, and the others
# compared all the same.
(sleep 45 && touch "$tmp/late" && kill -TERM -- "${runs[@]/#/-}" 2> /dev/null) &
watchdog=$!
# The shell's notes of the runs it ended, and script's of the sessions that
# ended with them, say nothing that the names below do not.
wait "${runs[@]}" 2> /dev/null || true
kill -- "-$watchdog" 2> /dev/null || true
set +m
if [[ -e $tmp/late ]]; then
    for name in "${!plan[@]}"; do
        [[ ! -d $tmp/$name || -e $tmp/$name/done ]] ||
            { echo "$name: still running after 45 s"; fail=1; }
    done
fi

# The screen as the learner sees it, from a transcript: each command after its
# prompt, its output, and the ^C that the terminal echoes for Ctrl-C.  Each line
# with its time from the start and its kind: a command (cmd), output (out), the
# echo (sh), the end of command K (end K STATUS), or, at the time a program
# began, how long after its command that was (begun SECONDS).
screen() {
    awk -F '\t' -v hz="$(getconf CLK_TCK)" '
        NR == FNR { cmd[++n] = $0; next }
        $2 ~ /^\001 start / { t0 = substr($2, 9); k = 1; at[1] = 0; print 0 "\tcmd\t$ " cmd[1]; next }
        $2 ~ /^\001 / {
            split($2, m, " "); t = m[3] - t0
            printf "%.3f\tend %d %d\t\n", t, k, m[2]
            if (m[2] == 130) print t "\tsh\t^C"
            if (++k <= n) { at[k] = t; print t "\tcmd\t$ " cmd[k] } else prompt = 1
            next
        }
        # The command that started the program is the last one to start before it.
        $2 ~ /^\002 begun / {
            split($2, b, " "); t = $1 - b[3] + b[4] / hz - t0
            for (j = k > n ? n : k; j > 1 && at[j] > t; j--) {}
            printf "%.3f\tbegun %.3f\t\n", t, t - at[j]
            next
        }
        # A program on a terminal of its own, under script, has its lines
        # through two, and so two CRs.  The shell here tells of a job that a
        # signal ended as "bash: line N: PID Killed ...": a job message.
        { sub(/\r+$/, "", $2) }
        $2 ~ /^bash: line [0-9]+: +[0-9]+ [A-Z]/ { next }
        { printf "%.3f\tout\t%s\n", $1 - t0, (prompt ? "$ " : "") $2; prompt = 0 }
    ' "$1/commands" "$1/transcript"
}

# The PIDs of a run, from its output and its file: parent, child 1, child 2,
# with "-" for any it does not show.  A child that has not been orphaned names
# the parent even if the parent's own report is lost.
pids_of() {
    cat "$1/screen" "$1/tree.txt" 2> /dev/null | awk -v adopter="$reaper" '
        { sub(/^(.*\t)?(\$ )?/, "") }
        /^Io sono il padre e il mio pid .*: [0-9]+$/ { p = $NF }
        /^I pid dei miei figli sono [0-9]+  e  [0-9]+$/ { c[1] = $7; c[2] = $9 }
        /^Io sono il figlio [12]$/ { n = $NF }
        n && /^Il mio pid .*: [0-9]+$/ { c[n] = $NF; n = 0 }
        /^Il pid di mio padre .*: [0-9]+$/ && $NF != adopter { up = $NF }
        END { p = p ? p : up; print (p ? p : "-"), (c[1] ? c[1] : "-"), (c[2] ? c[2] : "-") }'
}

# The screen's text with the lab's PIDs: 4100, 4101 and 4102 for the tree,
# 4000 for the shell and 1 for the orphans' adopter.  PIDs are renamed only
# where they stand: at the end of the program's lines, after "Il figlio" in
# the lab's copies' lines about a child, in ps's first two columns, strace's
# first and pstree's brackets; any other that ps or pstree shows is numbered
# from 4200.  The experiment's folder is shown as the lab's, /home/ada/proc_tree,
# and each pipe that readlink names is numbered from 4300.  strace's times are
# shifted to a start at
# 10:00:00, and each write shown with what strace would show with the renamed
# PIDs: its first 32 bytes and its length.
as_the_lab_shows() {
    local dir=$1 p c1 c2
    read -r p c1 c2 < <(pids_of "$dir")
    awk -F '\t' -v p="$p" -v c1="$c1" -v c2="$c2" -v shell="$(cat "$dir/shell.pid")" \
        -v adopter="$reaper" -v here="$(realpath "$dir")/" -v t0="$(sed -n 's/^.*\t\x01 start //p' "$dir/transcript")" \
        -v e=$'\xe8' '
        function r(x) { return (x in to) ? to[x] : x }
        # A process that ps or pstree shows and no report names, as ps
        # itself, gets the next of 4200, 4201 and so on.
        function fresh(x) { if (!(x in to)) to[x] = 4200 + unnamed++; return to[x] }
        function last(s) { return match(s, /[0-9]+$/) ? substr(s, 1, RSTART - 1) r(substr(s, RSTART)) : s }
        # The printf calls of each process, with its real PIDs and with those shown.
        function parent(a, pid, self, first, second) {
            a[pid, 1] = "Io sono il padre e il mio pid " e ": " self "\n"
            a[pid, 2] = "I pid dei miei figli sono " first "  e  " second "\n\n"
        }
        function child(a, pid, n, self, up) {
            a[pid, 1] = "Io sono il figlio " n "\n"
            a[pid, 2] = "Il mio pid " e ": " self "\n"
            a[pid, 3] = "Il pid di mio padre " e ": " up "\n\n"
        }
        function quote(s, i, c, o) {
            for (i = 1; i <= length(s) && i <= 32; i++) {
                c = substr(s, i, 1)
                o = o (c == "\n" ? "\\n" : c == e ? "\\350" : c)
            }
            return "\"" o "\"" (length(s) > 32 ? "..." : "")
        }
        # The bytes of a write are those of the next printf calls of the process.
        function write(pid, rest, size, acc, piece) {
            if (!match(rest, /, [0-9]+\) += [0-9]+$/)) return rest
            size = substr(rest, RSTART + 2) + 0
            for (acc = 0; acc < size && ((pid, at[pid] + 1) in real);) {
                acc += length(real[pid, ++at[pid]])
                piece = piece shown[pid, at[pid]]
            }
            if (acc != size) return rest
            return "write(1, " quote(piece) ", " length(piece) ") = " length(piece)
        }
        function clock(t, hms, d) {
            split(t, hms, ":")
            d = hms[1] * 3600 + hms[2] * 60 + hms[3] - t0 % 86400
            d = (d + 129600) % 86400 - 43200 + 36000
            return sprintf("%02d:%02d:%09.6f", int(d / 3600), int(d % 3600 / 60), d - int(d / 60) * 60)
        }
        BEGIN {
            to[p] = 4100; to[c1] = 4101; to[c2] = 4102; to[shell] = 4000
            if (adopter != "") to[adopter] = 1
            delete to["-"]
            parent(real, p, p, c1, c2); parent(shown, p, r(p), r(c1), r(c2))
            child(real, c1, 1, c1, p); child(shown, c1, 1, r(c1), r(p))
            child(real, c2, 2, c2, p); child(shown, c2, 2, r(c2), r(p))
        }
        $2 ~ /^(end|begun)/ { next }
        {
            x = $3; pre = ""
            if (x ~ /^\$ / && $2 == "out") { pre = "$ "; x = substr(x, 3) }
            if ($2 == "cmd") { print x; next }
            if ((i = index(x, here)) > 0) x = substr(x, 1, i - 1) "/home/ada/proc_tree/" substr(x, i + length(here))
            if (x ~ /^pipe:\[[0-9]+\]$/) {
                if (!(x in pipe)) pipe[x] = 4300 + pipes++
                x = "pipe:[" pipe[x] "]"
            }
            if (x ~ /^(Io sono il padre e il mio pid|Il mio pid|Il pid di mio padre) .*: [0-9]+$/) x = last(x)
            else if (x ~ /^I pid dei miei figli sono [0-9]+  e  [0-9]+$/) {
                split(x, w, " "); x = "I pid dei miei figli sono " r(w[7]) "  e  " r(w[9])
            } else if (match(x, /^Il figlio [0-9]+: /)) {
                # What a copy in the lab says of a child that it collected.
                x = "Il figlio " r(substr(x, 11, RLENGTH - 12)) substr(x, RLENGTH - 1)
            } else if (x ~ /^ *[0-9]+ +[0-9]+ +[A-Z]/) {
                n = split(x, w, " "); x = fresh(w[1]) " " r(w[2]); for (i = 3; i <= n; i++) x = x " " w[i]
            } else if (x ~ /^[ |`-]*[A-Za-z_]+\([0-9]+\)/) {
                # A tree of pstree -p.
                y = ""
                while (match(x, /\([0-9]+\)/)) {
                    y = y substr(x, 1, RSTART) fresh(substr(x, RSTART + 1, RLENGTH - 2)) ")"
                    x = substr(x, RSTART + RLENGTH)
                }
                x = y x
            } else if (match(x, /^[0-9]+ +[0-9][0-9]:[0-9][0-9]:[0-9.]+ /)) {
                split(x, w, " "); rest = substr(x, RLENGTH + 1)
                x = sprintf("%-5s %s %s", r(w[1]), clock(w[2]), rest ~ /^write\(1, / ? write(w[1], rest) : rest)
            }
            print pre x
        }' "$dir/screen" | iconv -f ISO-8859-1 -t UTF-8
}

# What stays from run to run: single spaces, a ps row's state letter without
# its flags and without the elapsed time (whose width varies), strace's times
# to the second, as long as they are within the tolerance.
normal() {
    awk -v early="$early" -v late="$late" '
        { gsub(/[ \t]+/, " "); sub(/^ /, ""); sub(/ $/, "") }
        /^[0-9]+ [0-9]+ [A-Z][^ ]* [0-9:-]+ / { $3 = substr($3, 1, 1); $4 = ""; $0 = $0; $1 = $1 }
        /^[0-9]+ [0-9][0-9]:[0-9][0-9]:[0-9.]+ / {
            split($2, hms, ":"); d = hms[1] * 3600 + hms[2] * 60 + hms[3] - 36000
            n = int(d + early); $2 = (d <= n + late && d >= n - early) ? "T+" n : sprintf("T+%.3f", d)
        }
        { print }'
}

# Each line of the program must come at its time, each command take its time
# and end with its status.
timing() {
    local dir=$tmp/$1 acted=
    # To the millisecond, as the screen's times are, so that a command that
    # ends just after the act is not seen to end before it.
    [[ -f $dir/acted ]] && acted=$(awk -v t0="$(sed -n 's/^.*\t\x01 start //p' "$dir/transcript")" '{ printf "%.3f\n", $1 - t0 }' "$dir/acted")
    awk -F '\t' -v plan="$2" -v name="$1" -v early="$early" -v late="$late" -v acted="$acted" -v late_start="$late_start" '
        BEGIN {
            n = split(plan, w, " "); for (i = 1; i <= n; i++) { split(w[i], kv, "="); want[kv[1]] = kv[2] }
            if ("a" in want) {
                if (acted == "") { printf "%s: the test did not act\n", name; bad = 1 }
                else if (!(acted >= want["a"] - early && acted <= want["a"] + late_start)) {
                    printf "%s: the test itself acted late, at %.3f s, not at about %d s\n", name, acted, want["a"]
                    bad = 1
                }
            }
        }
        # First when the program began, and how long after its command, if a
        # line said: its lines are timed from then.
        NR == FNR {
            if ($2 ~ /^begun / && !seen++) {
                split($2, b, " "); began = $1 > 0 ? $1 : 0; shift = b[2] > 0 ? b[2] : 0
            }
            next
        }
        FNR == 1 && shift > late_start {
            printf "%s: the program began %.3f s after its command\n", name, shift; bad = 1
        }
        function check(what, t, at) {
            if (!(t >= at - early && t <= at + late)) {
                printf "%s: %s at %.3f s, not at about %d s\n", name, what, t, at; bad = 1
            }
        }
        # A command that the test ends must end as soon as it acts, whenever that was.
        function check_end(k, took, t) {
            if (want["d" k] != "a") check("command " k " ended", took, want["d" k])
            else if (acted != "" && !(t >= acted && t <= acted + late)) {
                printf "%s: command %d ended at %.3f s, %.3f s after the test acted\n", name, k, t, t - acted
                bad = 1
            }
        }
        $2 ~ /^end/ {
            split($2, e, " ")
            if (("d" e[2]) in want) check_end(e[2], $1 - last, $1)
            if (e[3] != (("s" e[2]) in want ? want["s" e[2]] : 0)) {
                printf "%s: command %d ended with status %d\n", name, e[2], e[3]; bad = 1
            }
            last = $1; ends++; next
        }
        $2 != "out" { next }
        { x = $3; sub(/^\$ /, "", x) }
        x == "Inizio" { role = "I" }
        x ~ /^Io sono il padre / { role = "P" }
        x ~ /^Io sono il figlio [12]$/ { role = "F" substr(x, length(x)) }
        x ~ /^(Inizio|Io sono |I pid dei |Il mio pid |Il pid di mio padre )/ || (x == "" && prog) {
            if (role in want) check(sprintf("line \"%s\"", x), $1 - began, want[role])
            prog = x != ""; next
        }
        { prog = 0 }
        END { if (ends != cmds) { printf "%s: %d of %d commands ended\n", name, ends, cmds; bad = 1 }; exit bad }
    ' cmds="$(wc -l < "$dir/commands")" "$dir/screen" "$dir/screen"
}

diff_with_lab() { # NAME REAL_RUN LAB_OUTPUT LABEL, each seen through normal
    diff -u <(normal < "$2") <(normal < "$3") --label "real run ($1)" --label "$4" || fail=1
}

for name in "${!plan[@]}"; do
    dir=$tmp/$name
    [[ -e $dir/done ]] || continue
    screen "$dir" > "$dir/screen"
    as_the_lab_shows "$dir" > "$dir/expected"
    timing "$name" "${plan[$name]}" || fail=1
    for lab in "${labs[@]}"; do
        lab_block "$lab" run "$name" > "$dir/lab-run"
        diff -u "$dir/commands" "$dir/lab-run" --label "commands run ($name)" --label "$lab, run: $name" || fail=1
        if grep -qxF "<!-- lab output: $name -->" "$lab"; then
            lab_block "$lab" output "$name" > "$dir/lab-output"
        else
            sed 's/^/$ /' "$dir/commands" > "$dir/lab-output"
        fi
        diff_with_lab "$name" "$dir/expected" "$dir/lab-output" "$lab, output: $name"
    done
done

# Every block in every lab is one of these, and every one is in every lab.
for lab in "${labs[@]}"; do
    for name in "${!plan[@]}" "${!action_of[@]}"; do
        grep -qxF "<!-- lab run: $name -->" "$lab" || { echo "$lab: no block \"lab run: $name\""; fail=1; }
    done
    while read -r kind name; do
        [[ -n ${plan[$name]+x} || ($kind == run && -n ${action_of[$name]+x}) ]] ||
            { echo "$lab: no experiment for \"lab $kind: $name\""; fail=1; }
    done < <(sed -nE 's/^<!-- lab (run|output): ([^ ]+) -->$/\1 \2/p' "$lab")
    [[ $(lab_block "$lab" run orphan-kill) == "$(lab_block "$master" run orphan-kill)" ]] ||
        { echo "$lab: its orphan-kill block differs from docs/lab.md's"; fail=1; }
done

((fail == 0)) || exit 1
passed
