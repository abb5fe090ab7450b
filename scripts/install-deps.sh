#!/usr/bin/env bash
# Installs the Debian 12 packages the helper, the app, their tests and benchmarks need.
#   scripts/install-deps.sh          all of them
#   scripts/install-deps.sh build    only what building needs (scripts/test.sh installs the rest while
#                                    it builds)
# Idempotent: asks apt only for what is missing.
set -euo pipefail

# What the builds need: compilers, tools, headers and libraries.
BUILD_PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config clang clang-format libclang-rt-14-dev lld python3
  libboost-system-dev libboost-filesystem-dev libboost-date-time-dev
  libssl-dev libprotobuf-dev protobuf-compiler rapidjson-dev nlohmann-json3-dev
  libspdlog-dev libfmt-dev libre2-dev libmaxminddb-dev
  libmbedtls-dev libnftables-dev uthash-dev libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev qt6-webengine-dev qt6-webchannel-dev qtkeychain-qt6-dev libqt6sql6-sqlite libgl-dev qt6-svg-dev
)
# What running the demonstration, the tests and the benchmarks needs besides: the tests' real peers
# and tools, the app tests' session bus, keyring and virtual display.
RUN_PACKAGES=(
  mmdb-bin libmaxmind-db-writer-perl iperf3 sockperf
  iproute2 iputils-ping dnsutils dnsmasq-base netcat-openbsd kcptun v2ray
  openssl gnome-keyring dbus-daemon dbus-bin python3-dbus python3-gi curl procps python3-cryptography
  systemd pkexec nftables linux-perf
  fonts-wqy-microhei xvfb xauth
)
case "${1:-all}" in
  build) PACKAGES=("${BUILD_PACKAGES[@]}") ;;
  all) PACKAGES=("${BUILD_PACKAGES[@]}" "${RUN_PACKAGES[@]}") ;;
  *) echo "usage: $0 [build]" >&2; exit 2 ;;
esac

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# A CI machine is thrown away after its run: dpkg may skip its per-file syncs there (a tenth of the
# install's time); a developer's own machine keeps them.
unsafe_io=()
if [ -n "${CI:-}" ]; then unsafe_io=(-o DPkg::Options::=--force-unsafe-io); fi
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${unsafe_io[@]}" "${missing[@]}"
