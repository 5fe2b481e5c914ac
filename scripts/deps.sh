# Installs the Debian packages the build and the tests need, only those missing.
# Sourced by run.sh and test.sh.
COBALTWREN_PACKAGES=(
    g++ cmake ninja-build pkg-config
    qt6-base-dev qt6-networkauth-dev qt6-svg-dev qtkeychain-qt6-dev qcoro-qt6-dev
    libssl-dev libcurl4-openssl-dev libgtest-dev libgmock-dev libbenchmark-dev libicu-dev
    dbus-daemon dbus-bin dbus-x11 gnome-keyring libsecret-1-0 libsecret-tools
    tar qt6-httpserver-dev xdg-utils
    # Test-only services and tools: logind and screen-saver mocks, a private X server, the desktop-entry checker,
    # GLib (the file managers' own way of starting our menu entries), a window manager that frames windows (the
    # window-place test), a tray host for it (the popover opened from the tray icon), the accessibility bus a screen
    # reader reads the windows' places from.
    python3-dbusmock xvfb xdotool x11-utils libxss-dev desktop-file-utils libglib2.0-dev openbox trayer at-spi2-core
)

# ensure_packages [PACKAGE...]: the packages above and the extra ones named, installed when missing (run.sh names
# the desktop's colour-emoji font, which the tests do not need).
ensure_packages() {
    local missing=()
    local p
    for p in "${COBALTWREN_PACKAGES[@]}" "$@"; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$p")
        fi
    done
    if [ ${#missing[@]} -eq 0 ]; then
        return 0
    fi
    echo "Installing: ${missing[*]}"
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
    "${sudo[@]}" apt-get update
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
}
