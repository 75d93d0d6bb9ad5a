#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need, but
# only those missing, so that a second run costs nothing.
set -euo pipefail

packages=(
    g++ cmake make pkg-config
    qt6-base-dev libgl-dev libfontconfig-dev
    libcsv-dev                                  # reads a session's programme (CSV)
    # What the speaker reads in the talk's language: Qt's translations
    # compiled at build time (lrelease; lupdate in the tests), and CMake's
    # LinguistTools that runs them.
    qt6-l10n-tools qt6-tools-dev
    fonts-ipafont-gothic fonts-noto-cjk
    xvfb xauth
    desktop-file-utils appstream dpkg-dev file  # validate and package the install
    lintian                                     # checks the Debian package against Debian policy
    x11-utils                                   # sees the installed program's window
    libcanberra-dev libcanberra-pulse sound-theme-freedesktop pulseaudio pulseaudio-utils
    dbus-daemon at-spi2-core python3-gi gir1.2-atspi-2.0 qt6-wayland weston
    libdbus-1-dev                               # the status signals are written from the window's thread
    fonts-dejavu-core xdotool
    jq                                          # runs the README's polybar example
    # The speaker's display on several screens: Qt's private offscreen
    # platform header (tests only) and a real X server with plug-in monitors.
    qt6-base-private-dev
    xserver-xorg-core xserver-xorg-video-dummy openbox x11-xserver-utils
    # The browser view: its HTTP server, the QR code of its address, and a
    # real browser for its tests.
    libmicrohttpd-dev libqrencode-dev chromium
    # Its tests read the window's QR codes back as a phone does, with a
    # decoder of their own: ZXing, two packages, where zbar's development
    # package brings ImageMagick's with it.
    libzxing-dev
    # A viewer that has gone, on a link between network namespaces of the
    # test's own, which ip makes.
    iproute2
    # The chair's control page: libsodium opens the sealed commands in the
    # program, and Debian's tweetnacl seals them in the page (built into the
    # program's resources).
    libsodium-dev node-tweetnacl
    # The control page's tests in WebKitGTK, the engine of Safari on iPhones,
    # driven from Python.
    gir1.2-webkit2-4.1
    # A conference's rooms and overview meet through an MQTT broker: the
    # client library (loaded when a conference is joined), and Debian's
    # mosquitto, which the overview runs and the tests start on loopback.
    # Installing mosquitto also installs its system service, which listens
    # on the loopback address only and is not used here.
    libmosquitto-dev mosquitto
)

missing=()
for package in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
    [ "$status" = installed ] || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
    as_root=()
elif command -v sudo >/dev/null 2>&1; then
    as_root=(sudo)
else
    echo "These packages are missing and neither root nor sudo is at hand: ${missing[*]}" >&2
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -q
"${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
