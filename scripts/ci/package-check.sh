#!/usr/bin/env bash
# Builds the Debian package from a build folder (`cpack -G DEB`), checks it with lintian, installs
# it on this machine with apt-get, checks the installed plug-ins, tool and manual with no
# environment variable pointing anywhere, then removes it and checks that none of its files is
# left. Whatever happens, the package is removed again at the end.
#
# Usage: scripts/ci/package-check.sh [BUILD_FOLDER]   (default build/default, already built)
# Needs root or sudo, and lintian, devscripts (hardening-check), dpkg-dev, file, lilv-utils and
# ardour (.ci/run installs them).
set -euo pipefail
cd "$(dirname "$0")/../.."

build=$(realpath "${1:-build/default}")
say() { echo "package: $*"; }
fail() {
  echo "package: $*" >&2
  exit 1
}

sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
apt_get=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive timeout 600 apt-get -y -q
  -o DPkg::Lock::Timeout=300)

scratch=$(mktemp -d)
installed_here=0
cleanup() {
  if [[ $installed_here -eq 1 ]]; then
    echo "package: removing vexal after a failed check" >&2
    "${apt_get[@]}" purge vexal >/dev/null || echo "package: could not remove vexal" >&2
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

# The version the tool reports is the project's, and the package must carry the same.
version=$(timeout 10 "$build/vexal-render" --version)
version=${version#vexal-render }
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "vexal-render --version gave \"$version\""

# --- build the package ------------------------------------------------------------------------
rm -f "$build"/vexal_*.deb
(cd "$build" && timeout 900 cpack -G DEB >"$scratch/cpack.log" 2>&1) ||
  { cat "$scratch/cpack.log" >&2; fail "cpack -G DEB failed"; }
deb=$build/vexal_${version}_amd64.deb
[[ -f $deb ]] || fail "cpack made no $deb: $(ls "$build"/*.deb 2>/dev/null)"
[[ $(dpkg-deb -f "$deb" Version) == "$version" ]] ||
  fail "the package is version $(dpkg-deb -f "$deb" Version), vexal-render says $version"
say "$(basename "$deb"): $(stat -c %s "$deb") bytes," \
  "Installed-Size $(dpkg-deb -f "$deb" Installed-Size) KiB"
say "Depends: $(dpkg-deb -f "$deb" Depends)"

# --- lintian: errors fail the check, everything else is shown ----------------------------------
# lintian warns when run as root, so it runs as nobody on a copy it can read.
cp "$deb" "$scratch/" && chmod a+rx "$scratch" && chmod a+r "$scratch/$(basename "$deb")"
lintian_run=(timeout 600 lintian --fail-on error --pedantic -I -E "$scratch/$(basename "$deb")")
if [[ $(id -u) -eq 0 ]] && command -v runuser >/dev/null; then
  lintian_run=(runuser -u nobody -- "${lintian_run[@]}")
fi
lintian_status=0
lintian_report=$(cd "$scratch" && "${lintian_run[@]}" 2>&1) || lintian_status=$?
echo "${lintian_report:-(no findings)}" | sed 's/^/lintian: /'
[[ $lintian_status -eq 0 ]] || fail "lintian reports errors (exit $lintian_status)"
# Hardening (cmake/Hardening.cmake) is checked below; lintian's view of it must be clean too.
hardening_tags=$(grep -E '^[A-Z]: vexal: hardening-' <<<"$lintian_report" || true)
[[ -z $hardening_tags ]] || fail "lintian finds hardening missing: $hardening_tags"

# --- what is inside ---------------------------------------------------------------------------
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|; s|/$||' | grep -v '^$' >"$scratch/contents"
expected=(
  /usr/lib/vst/vexal.so
  /usr/bin/vexal-render
  /usr/share/man/man1/vexal-render.1.gz
  /usr/share/doc/vexal/README.md
  /usr/share/doc/vexal/changelog.gz
  /usr/share/doc/vexal/copyright
)
# The LV2 bundle is packaged wherever the tree builds it.
with_lv2=0
if [[ -f lv2/CMakeLists.txt ]]; then
  with_lv2=1
  expected+=(/usr/lib/lv2/vexal.lv2/manifest.ttl)
fi
for path in "${expected[@]}"; do
  grep -qxF "$path" "$scratch/contents" || fail "the package lacks $path"
done
outside=$(grep -v -e '^/usr$' -e '^/usr/bin' -e '^/usr/lib$' -e '^/usr/lib/vst' -e '^/usr/lib/lv2' \
  -e '^/usr/share$' -e '^/usr/share/man$' -e '^/usr/share/man/man1' -e '^/usr/share/doc$' \
  -e '^/usr/share/doc/vexal' "$scratch/contents" || true)
[[ -z $outside ]] || fail "the package installs outside its folders: $outside"

dpkg-deb -x "$deb" "$scratch/tree"
grep -q '^Copyright: .*The vexal developers$' "$scratch/tree/usr/share/doc/vexal/copyright" ||
  fail "the copyright file names no holder"

# The plug-ins carry their C++ runtime inside: they may need nothing but the C library.
while IFS= read -r -d '' module; do
  needed=$(readelf -d "$module" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | tr '\n' ' ')
  for library in $needed; do
    [[ $library == libc.so.6 || $library == libm.so.6 || $library == ld-linux-x86-64.so.2 ]] ||
      fail "${module#"$scratch/tree"} needs $library (only libc and libm are allowed)"
  done
  say "${module#"$scratch/tree"} needs: $needed"
done < <(find "$scratch/tree/usr/lib" -name '*.so' -print0)
dpkg-deb -f "$deb" Depends | grep -q 'libsndfile1' || fail "Depends lacks libsndfile1"

# Hardening as Debian 12 builds its packages: PIE for the tool, stack protector, fortified
# functions, full RELRO (immediate binding). Control-flow and stack-clash protection are not among
# Debian 12's defaults. The modules' only libc function with a fortified variant is memset, which
# lintian leaves out of its fortification check for its false positives; for the modules that
# check is lintian's (above), which hardening-check would fail on memset alone.
while IFS= read -r -d '' binary; do
  options=(--nocfprotection)
  [[ $binary == *.so ]] && options+=(--nofortify)
  report=$(hardening-check "${options[@]}" "$binary" 2>&1) ||
    fail "hardening-check:" \
      "$(grep -v -e ': yes' -e '(ignored)' -e 'unknown' <<<"$report" | tr -s ' \n' ' ')"
  say "${binary#"$scratch/tree"}: hardened ($(grep -c ': yes' <<<"$report") checks pass)"
done < <(find "$scratch/tree/usr/bin" "$scratch/tree/usr/lib" -type f \
  \( -name '*.so' -o -perm -u+x \) -print0)

# --- install ----------------------------------------------------------------------------------
if dpkg-query -W -f='${Status}' vexal 2>/dev/null | grep -q 'ok installed'; then
  fail "a vexal package is already installed here; remove it first (apt-get remove vexal)"
fi
# Paths of the package that exist before it comes (folders such as /usr/bin) may stay after it.
while IFS= read -r path; do
  [[ -e $path ]] && echo "$path"
done <"$scratch/contents" >"$scratch/present-before"

installed_here=1
"${apt_get[@]}" install --no-install-recommends "$deb" >"$scratch/install.log" 2>&1 ||
  { cat "$scratch/install.log" >&2; fail "apt-get install $deb failed"; }
dpkg-query -W -f='${Status}' vexal | grep -q 'install ok installed' || fail "vexal is not installed"
dpkg -L vexal | grep -v '^/\.$' | sort >"$scratch/listed"
sort "$scratch/contents" | diff - "$scratch/listed" >/dev/null ||
  fail "dpkg -L vexal differs from the package's contents"

# --- the installed files at work, with nothing pointing anywhere ------------------------------
home=$scratch/home
mkdir -p "$home" "$scratch/work"
clean=(env -i PATH=/usr/bin:/bin HOME="$home")
run() { (cd "$scratch/work" && timeout 120 "${clean[@]}" "$@"); }

page=$(run man -w vexal-render) || fail "man -w vexal-render finds no page"
[[ $page == /usr/share/man/man1/vexal-render.1.gz ]] || fail "man -w vexal-render gives $page"
run man vexal-render 2>&1 | grep -q 'EXIT STATUS' || fail "man vexal-render shows no EXIT STATUS"
say "man -w vexal-render: $page"

[[ $(run sh -c 'command -v vexal-render') == /usr/bin/vexal-render ]] ||
  fail "vexal-render is not /usr/bin/vexal-render"
[[ $(run vexal-render --version) == "vexal-render $version" ]] || fail "installed --version"
info=$(run vexal-render --info) || fail "vexal-render --info failed"
loaded=$(sed -n 's/^plug-in: *//p' <<<"$info")
[[ $loaded == /usr/lib/vst/vexal.so ]] || fail "vexal-render --info loaded \"$loaded\""
say "vexal-render --info from /usr/bin loads $loaded"

# Renders are compared by their samples, as libsndfile stamps float WAV headers with the time of
# writing. The input is the build tree's dry demo phrase.
compare=$build/vexal-compare
[[ -x $compare ]] || fail "no $compare: build first"
same_audio() {
  [[ $(stat -c %s "$1") == $(stat -c %s "$2") ]] && "$compare" equal "$1" "$2"
}
input=$scratch/input.wav
"$build/vexal-render" --plugin "$build/vexal.so" -q -o "$scratch/seed.wav" >/dev/null
mv "$scratch/seed-dry.wav" "$input"
rm -f "$scratch/seed.wav"

if [[ $with_lv2 -eq 1 ]]; then
  run lv2ls | grep -qxF 'urn:vexal:tarvolin' || fail "lv2ls does not list urn:vexal:tarvolin"
  say "lv2ls lists urn:vexal:tarvolin"
  # The installed bundle, found by lilv's host on the default LV2 path, renders what the
  # installed vexal.so renders in one-frame blocks without delay compensation, as lv2apply runs.
  run lv2apply -i "$input" -o "$scratch/lv2apply.wav" -c delay 1000 -c depth 1 -c keyon 0.6 \
    -c keyoff 0 urn:vexal:tarvolin || fail "lv2apply with the installed bundle failed"
  run vexal-render "$input" -o "$scratch/lv2apply-expected.wav" --raw -b 1 --set DELAY=0.025 \
    --set DEPTH=1 --set KEYON=0.6 --set KEYOFF=0 -q || fail "vexal-render --raw -b 1 failed"
  "$compare" equal "$scratch/lv2apply.wav" "$scratch/lv2apply-expected.wav" \
    >/dev/null || fail "lv2apply with the installed bundle differs from the installed vexal.so"
  say "lv2apply with the installed bundle equals the installed vexal.so"
else
  say "no LV2 bundle in this tree: lv2ls not checked"
fi

timeout 120 scripts/ci/ardour/scan-plugin.sh /usr/lib/vst/vexal.so

# Each entry: name|output extension (the type of the output)|arguments.
renders=(
  "demo|wav|"
  "file, parameters, odd blocks, double|wav|INPUT --set delay=0.05 --set depth=1 --set keyoff=0 -b 1,64,4745 --precision double"
  "file, raw, tail, 16-bit FLAC|flac|INPUT --raw --tail 0.5 --sample-format 16"
)
for entry in "${renders[@]}"; do
  IFS='|' read -r name extension rest <<<"$entry"
  read -r -a arguments <<<"$rest"
  arguments=("${arguments[@]/#INPUT/$input}")
  rm -f "$scratch"/out-*
  run vexal-render "${arguments[@]}" -q -o "$scratch/out-installed.$extension" ||
    fail "installed vexal-render failed ($name)"
  timeout 120 "$build/vexal-render" --plugin "$build/vexal.so" "${arguments[@]}" -q \
    -o "$scratch/out-built.$extension" || fail "build tree's vexal-render failed ($name)"
  same_audio "$scratch/out-installed.$extension" "$scratch/out-built.$extension" >/dev/null ||
    fail "installed and built renders differ ($name)"
  if [[ -e $scratch/out-built-dry.$extension ]]; then
    same_audio "$scratch/out-installed-dry.$extension" "$scratch/out-built-dry.$extension" \
      >/dev/null || fail "installed and built dry demo files differ"
  fi
  say "render equals the build tree's: $name ($(stat -c %s "$scratch/out-built.$extension") bytes)"
done

# --- remove: nothing of the package may stay --------------------------------------------------
dpkg -L vexal | grep -v '^/\.$' >"$scratch/listed"
"${apt_get[@]}" remove vexal >"$scratch/remove.log" 2>&1 ||
  { cat "$scratch/remove.log" >&2; fail "apt-get remove vexal failed"; }
left=()
while IFS= read -r path; do
  if [[ -e $path || -L $path ]] && ! grep -qxF "$path" "$scratch/present-before"; then
    left+=("$path")
  fi
done <"$scratch/listed"
[[ ${#left[@]} -eq 0 ]] || fail "apt-get remove left behind: ${left[*]}"
if dpkg-query -W -f='${Status}' vexal 2>/dev/null | grep -q 'ok installed'; then
  fail "vexal is still installed after apt-get remove"
fi
say "apt-get remove vexal left none of its $(wc -l <"$scratch/listed") paths behind"
# dpkg keeps a removed package's record while it has a postrm script (CPack's, which runs
# ldconfig); purging drops the record too.
"${apt_get[@]}" purge vexal >/dev/null 2>&1 || fail "apt-get purge vexal failed"
installed_here=0
