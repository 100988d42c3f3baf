#!/usr/bin/env bash
# Renders audio files through vexal in a headless Audacity 3.2 (Debian package `audacity`, run as
# a black box) and writes Audacity's exports as 32-bit float WAV files.
#
# Usage: scripts/ci/audacity/render.sh [--screenshots DIR] PLUGIN JOB [-- JOB ...]
#   PLUGIN  vexal.so, or the LV2 bundle vexal.lv2
#   JOB     INPUT OUTPUT [NAME=VALUE ...]
#           NAME is DELAY, DEPTH, KEYON or KEYOFF and VALUE a host value from 0 to 1 in steps of
#           0.001 (the steps of the sliders in Audacity's dialog for vexal.so; for the bundle
#           DELAY's value times 40000 is its port value in frames); parameters not named keep
#           their defaults.
#   --screenshots DIR  where a picture of the screen goes when a step times out or Audacity
#                      crashes (default: .)
# Exit codes: 0 every OUTPUT written; 1 a failure (one line on stderr); 2 a usage error. An OUTPUT
# appears only when complete.
#
# How: Xvfb and a throw-away HOME holding the plug-in in ~/.vst (the bundle: in LV2_PATH). A first
# Audacity start only scans the plug-ins and writes its registry; it is ended once the registry
# names the plug-in and the scanner has exited (a second start then meets no dialog about new or
# failed plug-ins). Then one Audacity start per job, driven through its scripting pipe
# (mod-script-pipe): Import2, SelectAll, the effect, Export2. Audacity 3.2.4 ignores parameter
# values given to these effects in a scripting command or a preset, so a job with parameters
# applies the effect through its dialog instead (xdotool moves the sliders by their steps, or types
# the bundle's port values into the dialog's fields, and clicks Apply) and checks the values
# Audacity stored for the effect before it exports. One start per job because Audacity reuses the
# plug-in instance of one Apply for the next, and vexal's state (vibrato countdown, read position)
# runs on from one rendering pass to the next.
set -euo pipefail

usage() {
  echo "usage: render.sh [--screenshots DIR] PLUGIN INPUT OUTPUT [NAME=VALUE ...]" \
    "[-- INPUT OUTPUT [NAME=VALUE ...] ...]" >&2
  exit 2
}
fail() { echo "audacity-render: $*" >&2; exit 1; }
usage_error() { echo "audacity-render: $*" >&2; exit 2; }

# The effect as Audacity lists it, and its parameters in the order of the dialog's controls.
effect_name=Tarvolin
vendor=Pelosu
parameter_names=(DELAY DEPTH KEYON KEYOFF)
slider_steps=1000
lv2_uri=urn:vexal:tarvolin
lv2_port_range=(40000 1 1 1) # port value = host value x range, per parameter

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
if [[ -d $plugin && $plugin == *.lv2 ]]; then
  format=LV2
  grep -qs "<$lv2_uri>" "$plugin/manifest.ttl" || fail "$plugin does not describe $lv2_uri"
else
  format=VST
fi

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
      usage_error "unknown parameter $name (known: ${parameter_names[*]})"
    steps=$(awk -v v="$value" -v n=$slider_steps \
      'BEGIN { s = v * n; r = int(s + 0.5); if (v >= 0 && v <= 1 && (s - r) ^ 2 < 1e-12) print r }')
    [[ -n $steps ]] ||
      usage_error "$name=$value: the dialog's sliders take 0 to 1 in steps of 0.001"
    job_settings+="$name=$steps "
    shift
  done
  settings+=("$job_settings")
  [[ $# -eq 0 ]] || shift
done

for tool in audacity Xvfb xdotool import; do
  command -v "$tool" >/dev/null ||
    fail "$tool missing (scripts/setup.sh audacity xvfb xdotool imagemagick)"
done
mkdir -p "$screenshots"
screenshots=$(realpath "$screenshots")

# The scripting pipe has a fixed name per user, so only one Audacity of this user may run.
uid=$(id -u)
pipe_to=/tmp/audacity_script_pipe.to.$uid
pipe_from=/tmp/audacity_script_pipe.from.$uid
exec {lock}>"/tmp/vexal-audacity-render.$uid.lock"
flock -w 600 "$lock" || fail "another render.sh of this user holds the lock for 10 minutes"
if ps -u "$uid" -o stat=,comm= |
  awk '$1 !~ /^Z/ && $2 == "audacity" { found = 1 } END { exit !found }'; then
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

# Saves a picture of the screen and prints its name: WHY.
shot_count=0
screenshot() {
  shot_count=$((shot_count + 1))
  local shot=$screenshots/audacity-$1-$$-$shot_count.png
  import -window root "$shot" 2>/dev/null && echo "$shot" || echo "(no screenshot)"
}
# Waits until a command succeeds: TIMEOUT WHAT COMMAND...; fails with a screenshot on timeout or
# when Audacity has crashed (its crash handler writes a report to TMPDIR and shows a dialog).
wait_for() {
  local timeout=$1 what=$2 tenths=0
  shift 2
  until "$@"; do
    if ((tenths >= timeout * 10)); then
      fail "timed out after $timeout s waiting for $what; screen: $(screenshot timeout)"
    fi
    if compgen -G "$scratch/tmp/Audacity_dbgrpt-*" >/dev/null; then
      cp -r "$scratch"/tmp/Audacity_dbgrpt-* "$screenshots/"
      fail "Audacity crashed while we waited for $what; screen: $(screenshot crash)," \
        "its report: $(cd "$scratch/tmp" && printf "$screenshots/%s " Audacity_dbgrpt-*)"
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
mkdir -p "$HOME/.vst" "$config" "$scratch/projects" "$scratch/bundles" "$scratch/start" \
  "$scratch/tmp"
# Audacity looks for plug-ins of this interface only in VST_PATH when it is set: the first start
# then scans none of those installed for all users (hundreds in some packages, about 20 s), and no
# other copy of vexal.so gets in the way. LV2_PATH only adds to the usual LV2 folders, so another
# copy of the bundle there would be loaded in place of ours or beside it: it is refused.
export VST_PATH=$HOME/.vst LV2_PATH=$scratch/bundles
if [[ $format == LV2 ]]; then
  for installed in /usr/lib/lv2/*/manifest.ttl /usr/local/lib/lv2/*/manifest.ttl; do
    ! grep -qs "<$lv2_uri>" "$installed" ||
      fail "another bundle of $lv2_uri is installed ($(dirname "$installed"));" \
        "Audacity would load either"
  done
  cp -r "$plugin" "$scratch/bundles/vexal.lv2"
  registered_path=$lv2_uri
else
  cp "$plugin" "$HOME/.vst/vexal.so"
  registered_path="$HOME/.vst/vexal.so;0"
fi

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
# start when it holds a bundle; so it starts in an empty folder.
start_audacity() {
  (cd "$scratch/start" &&
    TMPDIR=$scratch/tmp exec audacity >>"$scratch/audacity.log" 2>&1 {lock}>&-) &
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

# Our entry must be valid (Audacity registers a plug-in it could not load too) and enabled. Every
# other plug-in (LV2 bundles and LADSPA plug-ins installed for all users, which Audacity always
# scans, perhaps another copy of ours) is disabled: with them the Effect menu groups plug-ins into
# submenus by vendor, and the effect's command could mean another copy. Audacity's own effects stay.
awk -v ours="Path=$registered_path" '
  function flush(   i) {
    for (i = 1; i <= n; ++i) {
      if (mine && (lines[i] == "Valid=1" || lines[i] == "Enabled=1")) ok++
      if (!mine && foreign && lines[i] == "Enabled=1") lines[i] = "Enabled=0"
      print lines[i]
    }
    n = mine = foreign = 0
  }
  /^\[/ { flush() }
  { lines[++n] = $0 }
  $0 == ours { mine = 1 }
  /^EffectFamily=(VST|VST3|LV2|LADSPA|AudioUnit)$/ { foreign = 1 }
  END { flush(); exit ok != 2 }
' "$registry" >"$registry.new" ||
  fail "Audacity could not load $plugin (its registry entry is not valid and enabled)"
mv "$registry.new" "$registry"

# Preferences for the rendering starts: the scripting pipe on (the first start wrote the module's
# path and date), no welcome dialog, exports as 32-bit float WAV (libsndfile's WAV type 0x10000
# with float samples, 6), projects in the throw-away folder, and no record of the killed first
# start's project, which would open the crash-recovery dialog.
prefs=$config/audacity.cfg
grep -q '^mod-script-pipe=' "$prefs" ||
  fail "Audacity's first start did not record its scripting module"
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
effect_dialog() {
  effect_window=$(xdotool search --name "^$effect_name\$" 2>/dev/null | head -n 1)
  [[ -n $effect_window ]]
}
no_effect_dialog() { ! xdotool search --name "^$effect_name\$" >/dev/null 2>&1; }

# The values Audacity stored for the effect after Apply, "NAME=VALUE" per line: SECTION.
# Audacity files them under the base64 of "Effect_<family>_<vendor>_<name>", "=" escaped.
settings_key=$(printf 'Effect_%s_%s_%s' "$format" "$vendor" "$effect_name" | base64 -w 0 |
  sed 's/=/\\=/g')
stored_parameters() {
  HEADER="[pluginsettings/base64\\:$settings_key/private/$1]" awk '
    /^\[/ { inside = ($0 == ENVIRON["HEADER"]) }
    inside && /^Parameters=/ { sub(/^Parameters=/, ""); gsub(/" /, "\"\n"); gsub(/"/, ""); print }
  ' "$config/pluginsettings.cfg"
}

# A parameter's value as the dialog shows it and Audacity stores it: INDEX STEPS. For vexal.so the
# host value, for the bundle the port value.
dialog_value() {
  local range=1
  [[ $format == VST ]] || range=${lv2_port_range[$1]}
  awk -v s="$2" -v n=$slider_steps -v r="$range" 'BEGIN { printf "%.9g", s * r / n }'
}
steps_of() { grep -o "\b$1=[0-9]*" <<<"$2" | cut -d= -f2 || true; } # NAME "NAME=STEPS ..."

apply_through_dialog() { # "NAME=STEPS ..."
  local window index name steps current wanted stored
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
  for index in "${!parameter_names[@]}"; do
    name=${parameter_names[index]}
    steps=$(steps_of "$name" "$1")
    if [[ $format == VST ]]; then
      # One slider per parameter. The first has the focus, Tab goes to the next. Home puts a
      # slider at 0, End at the top; each arrow key press moves it one step.
      ((index == 0)) || xdotool key Tab
      [[ -n $steps ]] || continue
      if ((steps * 2 <= slider_steps)); then
        xdotool key Home
        ((steps == 0)) || xdotool key --delay 2 --repeat "$steps" Right
      else
        xdotool key End
        ((steps == slider_steps)) || xdotool key --delay 2 --repeat $((slider_steps - steps)) Left
      fi
    else
      # A text field and a slider per port. The first field has the focus; Tab goes on to its
      # slider, then to the next field. Leaving a field takes its text.
      ((index == 0)) || xdotool key Tab Tab
      [[ -n $steps ]] || continue
      xdotool key ctrl+a
      xdotool type --delay 20 "$(dialog_value "$index" "$steps")"
    fi
  done
  [[ $format == VST ]] || xdotool key Tab
  sleep 0.3
  # Apply is the top right button of the dialog.
  eval "$(xdotool getwindowgeometry --shell "$effect_window")"
  xdotool mousemove --window "$effect_window" $((WIDTH - 49)) 21 click 1
  wait_for "$dialog_timeout" "the $effect_name dialog to close after Apply" no_effect_dialog
  send "Message: Text=applied" # answered once the effect has run

  # Check what Audacity applied against what was asked for (the rest: the plug-in's defaults).
  stored=$(stored_parameters CurrentSettings)
  for index in "${!parameter_names[@]}"; do
    name=${parameter_names[index]}
    current=$(grep "^$name=" <<<"$stored" | cut -d= -f2)
    steps=$(steps_of "$name" "$1")
    if [[ -n $steps ]]; then
      wanted=$(dialog_value "$index" "$steps")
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
  extension=$(basename "${inputs[job]}")
  [[ $extension == *.* ]] && extension=${extension##*.} || extension=wav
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
