#!/usr/bin/env bash
# Inside a private D-Bus session: start a throw-away, unlocked gnome-keyring as the Secret Service,
# wait until it answers, then run the given command.
set -euo pipefail
unset XDG_CURRENT_DESKTOP KDE_FULL_SESSION KDE_SESSION_VERSION DESKTOP_SESSION GNOME_KEYRING_CONTROL
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/data" "$scratch/run"
chmod 700 "$scratch/run"
export XDG_DATA_HOME="$scratch/data" XDG_RUNTIME_DIR="$scratch/run"

# A non-empty password: an empty one creates no login collection and the first write would prompt.
printf 'throwaway-keyring' | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 &
# Ask the bus whether the daemon owns the name first: a method call to the name itself would start a
# second, locked daemon through D-Bus activation.
for _ in $(seq 1 100); do
    if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true' &&
        dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets \
        org.freedesktop.Secret.Service.ReadAlias string:default 2>/dev/null | grep -q '/collection/login'; then
        break
    fi
    sleep 0.1
done
"$@"
