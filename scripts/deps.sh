#!/usr/bin/env bash
# Installs what clocktool needs to build, test and run on Debian 12.
# As root it installs what is missing with apt-get; otherwise it prints the
# command to run and stops. Then the npm packages of the console's browser
# tests, pinned by tests/console/package-lock.json (npm ci, as any user).
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)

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
    wrk                                            # the API's load benchmark: 50 clients of clockd at once
    clang libclang-rt-14-dev                       # libFuzzer targets
    fonts-noto-cjk                                 # Song-style CJK face for the Chinese texts
    xvfb xauth imagemagick xdotool                 # screenshots under a virtual display
    librsvg2-bin file                              # the icon's PNG sizes; CPack's dependency scan
    lintian desktop-file-utils appstream           # the package test: the packages' checkers
    man-db bash-completion                         # the package test: pages render, completion completes
    chromium                                       # the console's browser tests: Playwright drives Debian's Chromium
    nodejs                                         # runs Playwright and the console's browser tests
)
# Debian's npm installs the browser tests' packages. A Node.js of another source
# (NodeSource's nodejs) brings an npm of its own and conflicts with Debian's.
command -v npm >/dev/null || PACKAGES+=(npm)

missing=()
for p in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
if [ ${#missing[@]} -gt 0 ]; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "clocktool needs these Debian packages: ${missing[*]}" >&2
        echo "Install them as root:  apt-get install -y ${missing[*]}" >&2
        exit 1
    fi
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The console's browser tests: Playwright and axe-core at the versions of the
# lock file, again whenever it changed (npm ci empties node_modules first, the
# copy of the lock file with it). No install scripts run and no browser is
# downloaded: the tests drive Debian's chromium.
CONSOLE_TESTS=$HERE/../tests/console
if ! cmp -s "$CONSOLE_TESTS/package-lock.json" "$CONSOLE_TESTS/node_modules/.installed-lock.json"; then
    echo "Installing the npm packages of tests/console (npm ci)"
    (cd "$CONSOLE_TESTS" &&
        PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
    cp "$CONSOLE_TESTS/package-lock.json" "$CONSOLE_TESTS/node_modules/.installed-lock.json"
fi
