#!/usr/bin/env bash
# Compares the program's output with that of another commit: builds COMMIT
# in a scratch worktree beside this one, runs both analysers over every
# capture of the tree in every output mode, and reports each mode and
# capture whose standard output, standard error or exit status differ.
#   bench/compare_outputs.sh COMMIT [BUILD_DIR]
# BUILD_DIR is this tree's build (default build). Exits 1 when anything
# differs, 0 when all is the same; the differences are left in the
# scratch directory it names.
set -euo pipefail
cd "$(dirname "$0")/.."
commit=${1:?usage: bench/compare_outputs.sh COMMIT [BUILD_DIR]}
build=${2:-build}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/compare-outputs.XXXXXX")
base="$scratch/base"
git worktree add --detach -q "$base" "$commit"
trap 'git worktree remove --force "$base" >/dev/null 2>&1 || true' EXIT
echo "building $commit in $base"
cmake -S "$base" -B "$base/build" -DANALYSER_BUILD_TESTS=OFF >/dev/null
cmake --build "$base/build" -j "${JOBS:-$(nproc)}" --target analyser protobuf_plugin >/dev/null

# Each capture of the tree with the configuration it is meant for.
captures=()
configs=()
add() { captures+=("$1"); configs+=("$2"); }
add examples/capture.pcap examples/config
add tests/plugin_dissect/golden/canonical.pcap tests/plugin_dissect/config
for f in fuzz/corpus/capture_file/*; do add "$f" fuzz/config; done

modes=(
  ""
  "-V"
  "-x"
  "-V -x"
  "-T json"
  "-T ndjson"
  "-T json -x"
  "-T fields -e frame.number -e frame.time_relative -e col.Info"
  "-T html"
  "-Y tcp"
  "-V -Y udp||ip.fragment"
  "-c 7 -T json"
  "-T messages"
  "-T messages --message-filter tcp||udp"
)

run() {  # run ROOT BUILD CONFIG CAPTURE MODE OUT
  local root=$1 bin=$2 config=$3 capture=$4 mode=$5 out=$6
  local args=()
  read -r -a args <<<"$mode"
  set +e
  "$bin/analyser" --plugin-dir "$bin/plugins" --config-dir "$root/$config" \
    --data-dir nonexistent -r "$root/$capture" -j 1 "${args[@]}" \
    >"$out.out" 2>"$out.err"
  echo $? >"$out.status"
  set -e
  # Messages name the capture by its path, which differs between the trees.
  sed -i "s|$root/||g" "$out.err"
}

differ=0
compared=0
for i in "${!captures[@]}"; do
  for m in "${!modes[@]}"; do
    name="$(basename "${captures[$i]}")-$m"
    run "$base" "$base/build" "${configs[$i]}" "${captures[$i]}" "${modes[$m]}" "$scratch/$name.base"
    run "$PWD" "$build" "${configs[$i]}" "${captures[$i]}" "${modes[$m]}" "$scratch/$name.now"
    compared=$((compared + 1))
    for part in out err status; do
      if ! cmp -s "$scratch/$name.base.$part" "$scratch/$name.now.$part"; then
        echo "differs: ${captures[$i]} [${modes[$m]}] $part"
        differ=1
      fi
    done
  done
done
echo "compared $compared runs against $commit; outputs in $scratch"
exit $differ
