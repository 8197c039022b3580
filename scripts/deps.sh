#!/usr/bin/env bash
# Installs what clocktool needs to build, test and run on Debian 12.
# As root it installs what is missing with apt-get; otherwise it prints the
# command to run and stops.
set -euo pipefail

PACKAGES=(
    build-essential cmake ninja-build pkg-config   # compiler and build
    ccache                                         # a later test run recompiles only what changed
    lld                                            # a fast linker: the test command links ~70 programs
    qt6-base-dev libgl-dev                         # Qt 6 Widgets, Test, moc/uic
    qt6-serialport-dev                             # the serial ports that really exist, for the search
    libcli11-dev                                   # clockctl's command line (header only)
    libmicrohttpd-dev                              # clockd's HTTP listener (limits, time-outs, TLS)
    libsystemd-dev                                 # clockd tells systemd it is ready, its status, the watchdog
    libmosquitto-dev                               # clockd's events to an MQTT broker: no MQTT code of our own
    libssl-dev                                     # why a broker's certificate was refused (OpenSSL's verify result)
    libcurl4-openssl-dev                           # clockd's webhooks: HTTP and TLS, no HTTP client of our own
    libsodium-dev                                  # webhook signatures; console password and token hashes
    mosquitto mosquitto-clients                    # the MQTT tests: a private broker process, mosquitto_sub as a client
    python3-paho-mqtt                              # the documented Python subscriber of clockd's events
    python3-jsonschema                             # the tests check clockd's events and API answers against the schemas integrators get
    openssl curl                                   # the listener's TLS test: a throw-away certificate, a client
    libqt6sql6-sqlite libqt6sql6-psql postgresql   # record archive drivers; the server for its tests
    libgtest-dev libgmock-dev libbenchmark-dev     # unit tests and benchmarks
    clang libclang-rt-14-dev                       # libFuzzer targets
    fonts-noto-cjk                                 # Song-style CJK face for the Chinese texts
    xvfb xauth imagemagick xdotool                 # screenshots under a virtual display
    librsvg2-bin file                              # the icon's PNG sizes; CPack's dependency scan
    lintian desktop-file-utils appstream           # the package test: the packages' checkers
    man-db bash-completion                         # the package test: pages render, completion completes
)

missing=()
for p in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
    echo "clocktool needs these Debian packages: ${missing[*]}" >&2
    echo "Install them as root:  apt-get install -y ${missing[*]}" >&2
    exit 1
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
