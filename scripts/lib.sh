# Shared by ./scripts/run and ./scripts/test: Debian packages, privileges, environment.

KAVREL_PACKAGES=(
    cmake ninja-build g++ pkg-config binutils openssl iproute2
    qt6-base-dev qt6-declarative-dev qt6-charts-dev
    qt6-tools-dev-tools qt6-declarative-dev-tools clang-format clang-tidy-14 libgl-dev
    qcoro-qt6-dev libquazip1-qt6-dev libssl-dev nlohmann-json3-dev dbus-daemon
    qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-templates
    qml6-module-qtquick-layouts qml6-module-qtquick-window qml6-module-qtquick-shapes
    qml6-module-qtqml qml6-module-qtqml-models qml6-module-qtqml-workerscript qml6-module-qtcharts
    fonts-material-design-icons-iconfont fonts-dejavu-core
    xvfb xauth x11-apps netpbm xdotool at-spi2-core python3-pyatspi
    clang-14 libclang-rt-14-dev
    wine wine64 g++-mingw-w64-x86-64-win32 binutils-mingw-w64-x86-64
    g++-mingw-w64-x86-64-posix zstd dpkg-dev qt6-shader-baker qt6-shadertools-dev
    qt6-5compat-dev zlib1g-dev nsis
    libcpp-httplib-dev libsensors-dev libqt6sql6-sqlite libsqlite3-dev prometheus systemd
    libsystemd-dev systemd-journal-remote faketime chromium
    debootstrap qemu-system-x86 qemu-utils
)

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Installs whatever of the list is missing; quiet when everything is there.
install_packages() {
    local missing=()
    for package in "${KAVREL_PACKAGES[@]}" "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
            missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
        --no-install-recommends "${missing[@]}"
}

# Qt wants a private runtime directory; a fresh machine or a sudo shell may have none.
use_runtime_dir() {
    export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-/tmp/kavrel-runtime-$(id -u)}"
    mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
}

build_preset() {
    cmake --preset "$1" >/dev/null
    cmake --build --preset "$1"
}

# Runs a command in a fresh network namespace with only loopback up, so that anything
# trying to reach another address fails at once instead of sending a packet. Falls back
# to running it as it is where the machine does not allow namespaces.
loopback_only() {
    local inner='ip link set lo up && exec "$@"'
    if [ "$(id -u)" -eq 0 ] && unshare -n true 2>/dev/null; then
        unshare -n bash -c "$inner" bash "$@"
    elif unshare -rn true 2>/dev/null; then
        unshare -rn bash -c "$inner" bash "$@"
    else
        echo "warning: no network namespace here; running without loopback-only isolation" >&2
        "$@"
    fi
}

# qmllint of Qt 6.4 (qt6-declarative-dev-tools); any warning makes it fail.
KAVREL_QMLLINT=/usr/lib/qt6/bin/qmllint

# write_bench_section HEADING TEXT: TEXT (which begins with "## HEADING") replaces that section
# of BENCHMARKS.md, up to the next "## " heading, or is added at the end.
write_bench_section() {
    awk -v heading="## $1" -v section="$2" '
        index($0, heading) == 1 { print section; print ""; skip = 1; done = 1; next }
        skip && /^## / { skip = 0 }
        !skip { print }
        END { if (!done) { print ""; print section } }' BENCHMARKS.md >BENCHMARKS.md.new
    mv BENCHMARKS.md.new BENCHMARKS.md
}
