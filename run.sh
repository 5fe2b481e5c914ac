#!/usr/bin/env bash
# Installs what is missing, builds an optimised binary and starts Cobaltwren.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh
# The desktop's colour-emoji font: texts such as the row menu's "🗑️ Secure Shred" show the emoji, not an empty box.
# The tests do not need it.
ensure_packages fonts-noto-color-emoji

BUILD_DIR="${BUILD_DIR:-build}"
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCOBALTWREN_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD_DIR" --parallel "$(nproc)"

# Make the desktop entry (and the cobaltwren: link handler) known to the user's desktop.
if [ -f resources/cobaltwren.desktop ]; then
    apps="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
    mkdir -p "$apps"
    # The last line marks the entry as Cobaltwren's own, which a start may write anew.
    {
        sed "s|^Exec=cobaltwren|Exec=$PWD/$BUILD_DIR/cobaltwren|" resources/cobaltwren.desktop
        echo "X-Cobaltwren-Written=true"
    } > "$apps/cobaltwren.desktop"
    icons="${XDG_DATA_HOME:-$HOME/.local/share}/icons/hicolor/scalable/apps"
    mkdir -p "$icons"
    cp resources/app/cobaltwren.svg "$icons/cobaltwren.svg"
    command -v update-desktop-database >/dev/null && update-desktop-database "$apps" >/dev/null 2>&1 || true
    # Other programs' cobaltwren: links go through xdg-open: this entry takes them.
    command -v xdg-mime >/dev/null && xdg-mime default cobaltwren.desktop x-scheme-handler/cobaltwren >/dev/null 2>&1 || true
fi

exec "$BUILD_DIR/cobaltwren" "$@"
