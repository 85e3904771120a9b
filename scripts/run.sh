#!/usr/bin/env bash
# The main job on a fresh machine: installs what is missing, builds, installs
# the plug-in into the user's VST3 and LV2 folders and the standalone
# application into ~/.local/bin, renders the built-in demo signal in
# every mode into out/demo/, then plays the demo through the installed plug-in
# in real time with its editor open, chooses each mode in the editor's style
# box and saves a screenshot of the editor per mode beside those images, and
# one of three instances on three tracks (the beat's drums, bass and a pad),
# the drums' editor stacking the other two; last it pins the floating
# waveform window to the top of the screen and saves a screenshot of the whole
# screen. Without a display the window lives on a private virtual X server,
# managed by openbox; with one, `scripts/run.sh --watch` keeps it open to
# watch.
#
#   scripts/run.sh [demo host options, e.g. --watch, --seconds 5, --rate 48000]
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

cmake -S . -B build/release -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=Release -DKELVANE_BUILD_PLUGIN=ON >/dev/null
cmake --build build/release -j"$(nproc)"

# ~/.vst3 is where Linux hosts look for a user's VST3 plug-ins.
bundle=build/release/plugin/Kelvane_artefacts/Release/VST3/Kelvane.vst3
vst3_dir="$HOME/.vst3"
mkdir -p "$vst3_dir"
rm -rf "$vst3_dir/Kelvane.vst3"
cp -R "$bundle" "$vst3_dir/"
echo "Plug-in installed in $vst3_dir/Kelvane.vst3"

# ~/.lv2 is where LV2 hosts look for a user's plug-ins.
lv2_dir="$HOME/.lv2"
mkdir -p "$lv2_dir"
rm -rf "$lv2_dir/Kelvane.lv2"
cp -R build/release/plugin/Lv2Client/Kelvane.lv2 "$lv2_dir/"
echo "LV2 plug-in installed in $lv2_dir/Kelvane.lv2"

bin_dir="$HOME/.local/bin"
mkdir -p "$bin_dir"
install -m 755 build/release/plugin/Kelvane_artefacts/Release/Standalone/Kelvane "$bin_dir/kelvane"
echo "Standalone application installed as $bin_dir/kelvane"

mkdir -p out/demo
build/release/tools/offline_render/kelvane-render --out out/demo
echo "Demo images written to out/demo/"

demo_host=(build/release/tools/demo_host/kelvane-demo-host --bundle "$vst3_dir/Kelvane.vst3" --out out/demo)
if [ -n "${DISPLAY:-}" ]; then
  "${demo_host[@]}" "$@"
else
  # With a window manager, as on a desktop: the pinned window needs one.
  xvfb-run -a -s "-screen 0 1920x1080x24" scripts/with-window-manager.sh "${demo_host[@]}" "$@"
fi
echo "Editor screenshots written to out/demo/ (demo-editor-mode*.png, demo-editor-multitrack.png, demo-desktop-pinned.png)"
