#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds TOLP (Release), and renders a
# synthesised demo clip through the built TOLP.vst3 with the offline host
# tolp-render. Extra arguments go to tolp-render (e.g. mode=Egg bake=40).
set -euo pipefail
cd "$(dirname "$0")/.."

bash .ci/setup

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$(nproc)" --target tolp-render

output="$PWD/build/tolp-demo.wav"
./build/tools/render/tolp-render --output "$output" \
    mode=Pizza bake=60 modulation=40 noise=30 "$@"

echo
echo "Plug-in:    $PWD/build/TOLP_artefacts/Release/VST3/TOLP.vst3"
echo "Demo clip:  $output"
