#!/usr/bin/env bash
# Renders audio files through vexal in a headless Audacity 3.2 (Debian package `audacity`, run as
# a black box) and writes Audacity's exports as 32-bit float WAV files.
#
# Usage: scripts/audacity/render.sh [--screenshots DIR] PLUGIN JOB [-- JOB ...]
#   PLUGIN  vexal.so
#   JOB     INPUT OUTPUT [NAME=VALUE ...]
#           NAME is DELAY, DEPTH, KEYON or KEYOFF and VALUE a host value from 0 to 1 in steps of
#           0.001 (the steps of the sliders in Audacity's dialog for the effect); parameters not
#           named keep their defaults.
#   --screenshots DIR  where a picture of the screen goes when a step times out (default: .)
# Exit codes: 0 every OUTPUT written; 1 a failure (one line on stderr); 2 a usage error. An OUTPUT
# appears only when complete.
#
# How: Xvfb and a throw-away HOME holding the plug-in in ~/.vst. A first Audacity start only scans
# the plug-ins and writes its registry; it is ended once the registry names vexal.so and the
# scanner has exited (a second start then meets no dialog about new or failed plug-ins). Then one
# Audacity start per job, driven through its scripting pipe (mod-script-pipe): Import2, SelectAll,
# the effect, Export2. Audacity 3.2.4 ignores parameter values given to an effect of this plug-in
# interface in a scripting command or a preset, so a job with parameters applies the effect
# through its dialog instead (xdotool moves the sliders by their steps and clicks Apply) and checks
# the values Audacity stored for the effect before it exports. One start per job because
# Audacity reuses the plug-in instance of one Apply for the next, and vexal's state (vibrato
# countdown, read position) runs on from one rendering pass to the next.
set -euo pipefail

usage() {
  echo "usage: render.sh [--screenshots DIR] PLUGIN INPUT OUTPUT [NAME=VALUE ...] [-- INPUT OUTPUT [NAME=VALUE ...] ...]" >&2
  exit 2
}
fail() { echo "audacity-render: $*" >&2; exit 1; }

# The effect as Audacity lists it, and its parameters in the order of the dialog's sliders.
effect_name=Tarvolin
parameter_names=(DELAY DEPTH KEYON KEYOFF)
slider_steps=1000

# Time limits in seconds.
registration_timeout=180 # first start: scanning the plug-ins
startup_timeout=60       # a start until the scripting pipe answers
command_timeout=120      # one scripting command (import, effect, export)
dialog_timeout=20        # the effect's dialog to open or to close after Apply
exit_timeout=15          # Audacity to end after SIGTERM

screenshots=.
[[ ${1:-} == --screenshots ]] && { screenshots=${2:?}; shift 2; }
[[ $# -ge 3 ]] || usage
plugin=$(realpath -e "$1" 2>/dev/null) || fail "no plug-in at $1"
shift

# Jobs: input, output and a "NAME=VALUE ..." list each, separated by "--".
inputs=() outputs=() settings=()
while [[ $# -gt 0 ]]; do
  [[ $# -ge 2 && $1 != -- && $2 != -- ]] || usage
  [[ -f $1 ]] || fail "no input file $1"
  inputs+=("$(realpath "$1")")
  outputs+=("$(realpath -m "$2")")
  [[ -d $(dirname "${outputs[-1]}") ]] || fail "no folder for the output $2"
  shift 2
  job_settings=""
  while [[ $# -gt 0 && $1 != -- ]]; do
    [[ $1 =~ ^([A-Za-z]+)=([0-9.]+)$ ]] || usage
    name=${BASH_REMATCH[1]^^} value=${BASH_REMATCH[2]}
    [[ " ${parameter_names[*]} " == *" $name "* ]] ||
      fail "unknown parameter $name (known: ${parameter_names[*]})"
    steps=$(awk -v v="$value" -v n=$slider_steps \
      'BEGIN { s = v * n; r = int(s + 0.5); if (v >= 0 && v <= 1 && (s - r) ^ 2 < 1e-12) print r }')
    [[ -n $steps ]] || fail "$name=$value: the dialog's sliders take 0 to 1 in steps of 0.001"
    job_settings+="$name=$steps "
    shift
  done
  settings+=("$job_settings")
  [[ $# -eq 0 ]] || shift
done

for tool in audacity Xvfb xdotool import; do
  command -v "$tool" >/dev/null || fail "$tool missing (scripts/setup.sh audacity xvfb xdotool imagemagick)"
done
mkdir -p "$screenshots"
screenshots=$(realpath "$screenshots")

# The scripting pipe has a fixed name per user, so only one Audacity of this user may run.
uid=$(id -u)
pipe_to=/tmp/audacity_script_pipe.to.$uid
pipe_from=/tmp/audacity_script_pipe.from.$uid
exec {lock}>"/tmp/vexal-audacity-render.$uid.lock"
flock -w 600 "$lock" || fail "another render.sh of this user holds the lock for 10 minutes"
if ps -u "$uid" -o stat=,comm= | awk '$1 !~ /^Z/ && $2 == "audacity" { found = 1 } END { exit !found }'; then
  fail "an Audacity of this user is running; its scripting pipe would be shared"
fi
rm -f "$pipe_to" "$pipe_from" # left behind by an Audacity that was killed

scratch=$(mktemp -d)
xvfb_pid="" audacity_pid=""
stop_audacity() {
  [[ -n $audacity_pid ]] || return 0
  local pid=$audacity_pid children waited=0
  audacity_pid=""
  mapfile -t children < <(pgrep -P "$pid")
  kill "$pid" "${children[@]}" 2>/dev/null || true
  while kill -0 "$pid" 2>/dev/null && ((waited < exit_timeout * 10)); do
    sleep 0.1
    waited=$((waited + 1))
  done
  kill -KILL "$pid" "${children[@]}" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  rm -f "$pipe_to" "$pipe_from"
}
cleanup() {
  stop_audacity
  [[ -z $xvfb_pid ]] || { kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null || true; }
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Waits until a command succeeds: TIMEOUT WHAT COMMAND...; on timeout saves a screenshot and fails.
shot_count=0
wait_for() {
  local timeout=$1 what=$2 tenths=0
  shift 2
  until "$@"; do
    if ((tenths >= timeout * 10)); then
      shot_count=$((shot_count + 1))
      local shot=$screenshots/audacity-timeout-$$-$shot_count.png
      import -window root "$shot" 2>/dev/null || shot="(no screenshot)"
      fail "timed out after $timeout s waiting for $what; screen: $shot"
    fi
    sleep 0.1
    tenths=$((tenths + 1))
  done
}

# A screen to draw on: Xvfb picks a free display and writes its number.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$scratch/display" \
  >"$scratch/xvfb.log" 2>&1 {lock}>&- &
xvfb_pid=$!
display_ready() { grep -qs '^[0-9]' "$scratch/display"; }
wait_for 20 "Xvfb to start" display_ready
DISPLAY=:$(head -n 1 "$scratch/display")
export DISPLAY

# The throw-away HOME. Audacity's own language, so that its menus read as the script expects.
export HOME=$scratch/home XDG_CONFIG_HOME=$scratch/home/.config
export XDG_DATA_HOME=$scratch/home/.local/share XDG_CACHE_HOME=$scratch/home/.cache
export LANG=C.UTF-8 LC_ALL=C.UTF-8
config=$XDG_CONFIG_HOME/audacity
mkdir -p "$HOME/.vst" "$config" "$scratch/projects" "$scratch/lv2"
# Audacity looks for plug-ins of this interface only in VST_PATH when it is set, and lilv (its LV2
# host library) only in LV2_PATH: the first start then scans no plug-ins installed for all users
# (hundreds in some packages, about 20 s), and no other effect's name or menu item gets in the way.
# LADSPA_PATH only adds to the LADSPA folders.
export VST_PATH=$HOME/.vst LV2_PATH=$scratch/lv2
cp "$plugin" "$HOME/.vst/vexal.so"
registered_path="$HOME/.vst/vexal.so;0"

# Sets KEY in [SECTION] of a wxWidgets configuration file: FILE SECTION KEY VALUE.
set_pref() {
  awk -v section="[$2]" -v key="$3" -v value="$4" '
    function emit() { if (!done) print key "=" value; done = 1 }
    $0 == section { inside = 1; print; next }
    /^\[/ { if (inside) emit(); inside = 0 }
    inside && index($0, key "=") == 1 { emit(); next }
    { print }
    END { if (inside) emit(); else if (!done) { print section; emit() } }
  ' "$1" >"$1.new"
  mv "$1.new" "$1"
}
# Removes [SECTION] and its keys: FILE SECTION.
drop_section() {
  awk -v section="[$2]" '/^\[/ { skip = ($0 == section) } !skip' "$1" >"$1.new"
  mv "$1.new" "$1"
}

# Audacity 3.2.4 adds "lv2" relative to the current folder to the LV2 search path, and crashes at
# start when it holds a bundle; so it starts in the throw-away folder.
start_audacity() {
  (cd "$scratch" && exec audacity >>"$scratch/audacity.log" 2>&1 {lock}>&-) &
  audacity_pid=$!
}

# First start: Audacity scans the plug-in folders in a child process and writes its registry.
touch "$config/audacity.cfg"
set_pref "$config/audacity.cfg" Locale Language en
start_audacity
registry=$config/pluginregistry.cfg
registered() {
  grep -qF "Path=$registered_path" "$registry" 2>/dev/null &&
    ps --ppid "$audacity_pid" -o stat= | awk '!/^Z/ { alive = 1 } END { exit alive }'
}
wait_for "$registration_timeout" "Audacity to scan the plug-ins and register $plugin" registered
stop_audacity

# Audacity registers a plug-in it could not load too, as not valid.
awk -v ours="Path=$registered_path" '
  /^\[/ { mine = 0 }
  $0 == ours { mine = 1 }
  mine && ($0 == "Valid=1" || $0 == "Enabled=1") { ok++ }
  END { exit ok != 2 }
' "$registry" || fail "Audacity could not load $plugin (its registry entry is not valid and enabled)"

# Preferences for the rendering starts: the scripting pipe on (the first start wrote the module's
# path and date), no welcome dialog, exports as 32-bit float WAV (libsndfile's WAV type 0x10000
# with float samples, 6), projects in the throw-away folder, and no record of the killed first
# start's project, which would open the crash-recovery dialog.
prefs=$config/audacity.cfg
grep -q '^mod-script-pipe=' "$prefs" || fail "Audacity's first start did not record its scripting module"
set_pref "$prefs" Module mod-script-pipe 1
set_pref "$prefs" GUI ShowSplashScreen 0
set_pref "$prefs" FileFormats/ExportFormat_SF1_Type WAV_10000 6
set_pref "$prefs" Directories TempDir "$scratch/projects"
drop_section "$prefs" ActiveProjects
cp -a "$config" "$scratch/registered-config"

# --- The scripting pipe. Both ends are opened read-write, which never blocks on a FIFO.
pipe_out=-1 pipe_in=-1
connect_pipe() {
  [[ -p $pipe_to && -p $pipe_from ]] || return 1
  exec {pipe_out}<>"$pipe_to" {pipe_in}<>"$pipe_from"
}
# Sends one command and reads its answer into $answer; fails unless Audacity reports OK.
send() {
  local line status=""
  answer=""
  printf '%s\n' "$1" >&"$pipe_out"
  while IFS= read -r -t "$command_timeout" line <&"$pipe_in"; do
    if [[ $line == "BatchCommand finished: "* ]]; then
      status=${line#BatchCommand finished: }
      break
    fi
    [[ -z $line ]] || answer+="$line"$'\n'
  done
  [[ -n $status ]] || fail "no answer from Audacity within $command_timeout s to: $1"
  [[ $status == OK ]] || fail "Audacity answered \"$status\" to: $1 (${answer%$'\n'})"
}
# Commands sent before Audacity has finished starting are lost: ping until one is answered.
ping_count=0
pinged() {
  local line
  ping_count=$((ping_count + 1))
  printf 'Message: Text=ping%d\n' "$ping_count" >&"$pipe_out"
  while IFS= read -r -t 1 line <&"$pipe_in"; do
    [[ $line == "ping$ping_count" ]] || continue
    IFS= read -r -t 5 line <&"$pipe_in" # its "BatchCommand finished" line
    return 0
  done
  return 1
}

# --- The dialog.
# The menu item of our effect: how many items of the Effect menu follow it (separators, which the
# keyboard skips, not counted), into $items_after. When the menus do not list it, their listing is
# kept beside the screenshots.
find_effect_item() {
  send "GetInfo: Type=Menus Format=Brief"
  items_after=$(awk -v ours="$registered_path" -v label="\"$effect_name...\"" '
    $1 == 0 { menu = ($0 ~ /"Effect"/); next }
    !menu { next }
    found && $1 == 1 && $0 !~ /"----"/ { after++ }
    index($0, ours) && index($0, label) { found = 1; depth = $1 }
    END { if (!found || depth != 1) exit 3; print after + 0 }
  ' <<<"$answer") && { rm -f "$screenshots/audacity-menus-$$.txt"; return 0; }
  printf '%s' "$answer" >"$screenshots/audacity-menus-$$.txt"
  return 1
}
effect_dialog() { effect_window=$(xdotool search --name "^$effect_name\$" 2>/dev/null | head -n 1); [[ -n $effect_window ]]; }
no_effect_dialog() { ! xdotool search --name "^$effect_name\$" >/dev/null 2>&1; }

# The values Audacity stored for the effect after Apply, "NAME=VALUE" per line: SECTION.
# Audacity files them under the base64 of "Effect_<family>_<vendor>_<name>", "=" escaped.
settings_key=$(printf 'Effect_VST_Pelosu_%s' "$effect_name" | base64 -w 0 | sed 's/=/\\=/g')
stored_parameters() {
  HEADER="[pluginsettings/base64\\:$settings_key/private/$1]" awk '
    /^\[/ { inside = ($0 == ENVIRON["HEADER"]) }
    inside && /^Parameters=/ { sub(/^Parameters=/, ""); gsub(/" /, "\"\n"); gsub(/"/, ""); print }
  ' "$config/pluginsettings.cfg"
}

apply_through_dialog() {  # "NAME=STEPS ..."
  local window name steps current wanted stored
  wait_for "$dialog_timeout" "$effect_name as an item of the Effect menu" find_effect_item
  window=$(xdotool search --name '^input$' | head -n 1)
  [[ -n $window ]] || fail "Audacity's project window is not there"
  xdotool windowfocus --sync "$window"
  xdotool key alt+c # the Effect menu
  sleep 0.5
  xdotool key End
  ((items_after == 0)) || xdotool key --delay 20 --repeat "$items_after" Up
  xdotool key Return
  wait_for "$dialog_timeout" "the $effect_name dialog to open" effect_dialog
  sleep 0.5
  xdotool windowfocus --sync "$effect_window"
  # The first slider has the focus; Tab goes to the next. Home puts a slider at 0, End at the top;
  # each arrow key press moves it one step.
  for name in "${parameter_names[@]}"; do
    [[ $name == "${parameter_names[0]}" ]] || xdotool key Tab
    steps=$(grep -o "\b$name=[0-9]*" <<<"$1" | cut -d= -f2 || true)
    [[ -n $steps ]] || continue
    if ((steps * 2 <= slider_steps)); then
      xdotool key Home
      ((steps == 0)) || xdotool key --delay 2 --repeat "$steps" Right
    else
      xdotool key End
      ((steps == slider_steps)) || xdotool key --delay 2 --repeat $((slider_steps - steps)) Left
    fi
  done
  sleep 0.3
  # Apply is the top right button of the dialog.
  eval "$(xdotool getwindowgeometry --shell "$effect_window")"
  xdotool mousemove --window "$effect_window" $((WIDTH - 49)) 21 click 1
  wait_for "$dialog_timeout" "the $effect_name dialog to close after Apply" no_effect_dialog
  send "Message: Text=applied" # answered once the effect has run

  # Check what Audacity applied against what was asked for (the rest: the plug-in's defaults).
  stored=$(stored_parameters CurrentSettings)
  for name in "${parameter_names[@]}"; do
    current=$(grep "^$name=" <<<"$stored" | cut -d= -f2)
    steps=$(grep -o "\b$name=[0-9]*" <<<"$1" | cut -d= -f2 || true)
    if [[ -n $steps ]]; then
      wanted=$(awk -v s="$steps" -v n=$slider_steps 'BEGIN { printf "%.9g", s / n }')
    else
      wanted=$(stored_parameters FactoryDefaults | grep "^$name=" | cut -d= -f2)
    fi
    awk -v a="$current" -v b="$wanted" 'BEGIN { exit !(a != "" && (a - b) ^ 2 < 1e-12) }' ||
      fail "the dialog applied $name=${current:-nothing}, not $wanted (a keystroke was lost?)"
  done
}

# --- The jobs, one Audacity start each.
for job in "${!inputs[@]}"; do
  rm -rf "$config" "$scratch/projects" "$scratch/job"
  cp -a "$scratch/registered-config" "$config"
  mkdir -p "$scratch/projects" "$scratch/job"
  # Under a fixed name, so that the project window is found by its title.
  extension=${inputs[job]##*.}
  ln -s "${inputs[job]}" "$scratch/job/input.$extension"
  channels=$(sox --i -c "${inputs[job]}" 2>/dev/null) || fail "cannot read ${inputs[job]}"

  start_audacity
  wait_for "$startup_timeout" "Audacity's scripting pipe" connect_pipe
  wait_for "$startup_timeout" "Audacity to answer on its scripting pipe" pinged
  send "Import2: Filename=$scratch/job/input.$extension"
  send "SelectAll:"
  if [[ -n ${settings[job]} ]]; then
    apply_through_dialog "${settings[job]}"
  else
    send "$effect_name:"
  fi
  send "Export2: Filename=$scratch/job/export.wav NumChannels=$channels"
  [[ -s $scratch/job/export.wav ]] || fail "Audacity wrote no export of ${inputs[job]}"
  exec {pipe_out}>&- {pipe_in}<&-
  stop_audacity

  cp "$scratch/job/export.wav" "${outputs[job]}.partial"
  mv "${outputs[job]}.partial" "${outputs[job]}"
done
