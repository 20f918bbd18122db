#!/usr/bin/env bash
# Pictures of the desktop's windows under a virtual X server with openbox and trayer:
# build/screenshots/{main,bypass,log,prompt-*,list-*,editor-*,*-resized,match-test*,config-*,proxy-*,about}.png
# with the built-in textures, {plain,dark}-{config,config-http,prompt}.png without textures and
# with dark user textures (white captions), texture-dialog.png. Builds the debug preset first.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/xsession.sh
cmake --preset debug >/dev/null
cmake --build --preset debug --target ui_screens >/dev/null
out=build/screenshots
mkdir -p "$out"
trap xsession_stop EXIT
xsession_start
env -u QT_QPA_PLATFORM build/debug/bin/ui_screens shots "$out"
