#!/usr/bin/env bash
# Sonvale against opusenc (opus-tools), side by side in one run, and Sonvale's peak memory
# against input length. Makes its own audio: 10 minutes of speech from espeak-ng, turned
# by sox into 16 kHz mono and 48 kHz stereo (two voices), and a WAV of over 1 GB.
# Nothing generated is kept.
#
#   bench/sonvale/compare_opusenc.sh [BUILD_DIR] [--repetitions N] [--skip-large]
#
# BUILD_DIR (default build/default) must hold bench_sonvale and sonvale_convert, built in
# a release configuration. Needs espeak-ng, sox, opus-tools and jq.
set -euo pipefail

repo="$(cd "$(dirname "$0")/../.." && pwd)"
build="${repo}/build/default"
repetitions=5
large=1
while [[ $# -gt 0 ]]; do
  case "$1" in
    --repetitions) repetitions="$2"; shift 2 ;;
    --skip-large) large=0; shift ;;
    *) build="$1"; shift ;;
  esac
done
bench="${build}/bench/sonvale/bench_sonvale"
convert="${build}/bench/sonvale/sonvale_convert"
for tool in espeak-ng sox soxi opusenc jq "${bench}" "${convert}"; do
  command -v "${tool}" >/dev/null || { echo "missing: ${tool}" >&2; exit 1; }
done

work="$(mktemp -d "${TMPDIR:-/tmp}/sonvale-compare.XXXXXX")"
trap 'rm -rf "${work}"' EXIT
say() { printf '%s\n' "$*" >&2; }

# --- audio ---------------------------------------------------------------------------
cat > "${work}/left.txt" <<'TEXT'
Good morning everyone. I wanted to give you a short update on the project before the
meeting this afternoon. The new build went out yesterday evening, and so far the feedback
from the early testers has been encouraging. Two people reported that the shortcut
sometimes needs a second press after the laptop wakes from sleep, so we will look at that
first. Please remember to send me your notes by Thursday, and include the version number
you were testing. If you have questions about the schedule, write them down and we will go
through them together. Thank you, and see you at three o'clock.
Dear Anna, thank you for the quick reply. I have attached the revised proposal with the
changes we discussed on the phone: the delivery date moves to the end of next month, the
second milestone is split into two smaller parts, and the budget stays the same. Let me
know if anything is unclear. Best regards, and have a pleasant weekend.
TEXT
cat > "${work}/right.txt" <<'TEXT'
Note to self: buy milk, call the dentist about the appointment on Tuesday, and finish the
chapter on distributed systems before the reading group. The main point of the chapter is
that clocks on different machines never agree exactly, so every design has to decide what
it does when two events seem to happen at the same moment. Also check whether the train
tickets for the conference have arrived, and book the hotel near the station if the price
is still reasonable. Remind Paul that the quarterly report is due on Friday at noon.
TEXT

say "generating 10 minutes of speech"
espeak-ng -v en-us -s 165 -w "${work}/left_raw.wav" -f "${work}/left.txt"
espeak-ng -v en-gb+f3 -s 150 -w "${work}/right_raw.wav" -f "${work}/right.txt"
loop_to_600s() {  # in out rate
  local seconds repeats
  seconds="$(soxi -D "$1")"
  repeats="$(awk -v s="${seconds}" 'BEGIN { print int(600 / s) + 1 }')"
  sox "$1" -r "$3" -c 1 -b 16 "$2" repeat "${repeats}" trim 0 600
}
loop_to_600s "${work}/left_raw.wav" "${work}/speech16k_mono.wav" 16000
loop_to_600s "${work}/left_raw.wav" "${work}/left48k.wav" 48000
loop_to_600s "${work}/right_raw.wav" "${work}/right48k.wav" 48000
sox -M "${work}/left48k.wav" "${work}/right48k.wav" -b 16 "${work}/stereo48k.wav"
for f in speech16k_mono stereo48k; do
  say "  ${f}.wav: $(soxi -D "${work}/${f}.wav") s, $(stat -c %s "${work}/${f}.wav") bytes"
done

# --- speed, alternating ----------------------------------------------------------------
say "timing Sonvale and opusenc, ${repetitions} repetitions each in random interleaving"
"${bench}" --speech="${work}/speech16k_mono.wav" --stereo="${work}/stereo48k.wav" \
  --benchmark_filter='^(Sonvale|Opusenc|OpusencDefaults)/' \
  --benchmark_repetitions="${repetitions}" --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true \
  --benchmark_out="${work}/speed.json" --benchmark_out_format=json >&2

stat_of() {  # benchmark name, field -> its median over the repetitions (or the single run)
  jq -r --arg n "$1" --arg f "$2" '[.benchmarks[] | select(.run_name == $n)
    | select(.aggregate_name == "median" or .run_type == "iteration")] | last | .[$f]' \
    "${work}/speed.json"
}

echo "### Speed (median of ${repetitions}, alternated in one run)"
echo
echo "| Input | Sonvale wall | opusenc wall | wall ratio | Sonvale CPU | opusenc CPU | CPU ratio | opusenc defaults wall / CPU |"
echo "|---|---|---|---|---|---|---|---|"
for input in speech16k_mono_32k stereo48k_64k; do
  name() { echo "$1/${input}/iterations:1/real_time"; }
  ws="$(stat_of "$(name Sonvale)" real_time)"; cs="$(stat_of "$(name Sonvale)" cpu_s)"
  wo="$(stat_of "$(name Opusenc)" real_time)"; co="$(stat_of "$(name Opusenc)" cpu_s)"
  wd="$(stat_of "$(name OpusencDefaults)" real_time)"; cd="$(stat_of "$(name OpusencDefaults)" cpu_s)"
  awk -v i="${input}" -v ws="${ws}" -v wo="${wo}" -v cs="${cs}" -v co="${co}" -v wd="${wd}" -v cd="${cd}" \
    'BEGIN { printf "| %s | %.2f s | %.2f s | %.2f | %.2f s | %.2f s | %.2f | %.2f s / %.2f s |\n",
             i, ws, wo, ws / wo, cs, co, cs / co, wd, cd }'
done
echo

# --- memory against length ------------------------------------------------------------
echo "### Peak resident memory (sonvale_convert, whole process)"
echo
echo "| Input | Bytes | Sonvale peak RSS | opusenc peak RSS |"
echo "|---|---|---|---|"
measure() {  # label wav bitrate
  local line rss_o="n/a"
  line="$("${convert}" "$2" "${work}/out.opus" "$3")"
  if [[ -x /usr/bin/time ]]; then
    rss_o="$( { /usr/bin/time -f '%M' opusenc --quiet --bitrate "$(( $3 / 1000 ))" --cvbr \
      --comp 9 --framesize 20 "$2" "${work}/out2.opus"; } 2>&1 | tail -n 1) kB"
  fi
  rss="$(sed -n 's/.*peak_rss_kb=\([0-9]*\).*/\1/p' <<<"${line}")"
  echo "| $1 | $(stat -c %s "$2") | ${rss} kB | ${rss_o} |"
}
measure "16 kHz mono, 10 min" "${work}/speech16k_mono.wav" 32000
measure "48 kHz stereo, 10 min" "${work}/stereo48k.wav" 64000
if [[ "${large}" == 1 ]]; then
  say "making a WAV of over 1 GB (100 minutes of 48 kHz stereo)"
  sox "${work}/stereo48k.wav" "${work}/large.wav" repeat 9
  rm -f "${work}/left48k.wav" "${work}/right48k.wav"
  measure "48 kHz stereo, 100 min" "${work}/large.wav" 64000
fi
