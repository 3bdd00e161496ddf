#!/usr/bin/env bash
# Runs every benchmark program in turn and ends with one table of their figures.
#
#   bench/run.sh [program folder]        # default: build/bin
#
# Known programs run first, in this order, when they are built: bench_lists, bench_startup,
# bench_batch, bench_backup, bench_creation, bench_tds; any other bench_* program of the folder
# runs after them. A program joins the closing table by printing lines of the form
#
#   figure | size | ours | yardstick | ratio | goal | met
#
# (see bench/README.md); its whole output is shown as it runs either way. The exit code is not 0
# when a program failed; a missed goal is a figure, not a failure.
set -u -o pipefail
bin=${1:-build/bin}
if [ ! -d "$bin" ]; then
    echo "run.sh: no program folder $bin (build first: cmake --build build --target bench)" >&2
    exit 2
fi

programs=()
for name in bench_lists bench_startup bench_batch bench_backup bench_creation bench_tds; do
    [ -x "$bin/$name" ] && programs+=("$name")
done
for path in "$bin"/bench_*; do
    name=$(basename "$path")
    [ -f "$path" ] && [ -x "$path" ] || continue
    case " ${programs[*]} bench_bare_window " in
    *" $name "*) continue ;;
    esac
    programs+=("$name")
done
if [ ${#programs[@]} -eq 0 ]; then
    echo "run.sh: no benchmark program in $bin" >&2
    exit 2
fi

echo "# $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), $(uname -sr)"
table=$(mktemp)
trap 'rm -f "$table"' EXIT
failed=0
for name in "${programs[@]}"; do
    echo
    echo "## $name"
    # Lines with seven fields and a ratio are figures; the header line is not.
    if ! "$bin/$name" 2>&1 | tee >(awk -F' [|] ' 'NF == 7 && $5 ~ /^[0-9.]+$/' >>"$table"); then
        echo "run.sh: $name failed" >&2
        failed=1
    fi
done
# The process substitution of the last program may still be writing.
wait
sleep 0.2

echo
echo "## figures"
echo "figure | size | ours | yardstick | ratio | goal | met"
cat "$table"
exit $failed
