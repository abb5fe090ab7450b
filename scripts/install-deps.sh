#!/usr/bin/env bash
# Installs the Debian 12 packages the helper, the app, their tests and benchmarks need.
# Idempotent: asks apt only for what is missing.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config clang clang-format libclang-rt-14-dev lld
  libboost-system-dev libboost-filesystem-dev libboost-date-time-dev
  libssl-dev libprotobuf-dev protobuf-compiler rapidjson-dev nlohmann-json3-dev
  libspdlog-dev libfmt-dev libre2-dev libmaxminddb-dev mmdb-bin libmaxmind-db-writer-perl
  libmbedtls-dev uthash-dev libgtest-dev libgmock-dev libbenchmark-dev iperf3 sockperf
  iproute2 iputils-ping dnsutils dnsmasq-base netcat-openbsd python3 kcptun v2ray
  qt6-base-dev qt6-webengine-dev qt6-webchannel-dev qtkeychain-qt6-dev libqt6sql6-sqlite libgl-dev
  openssl gnome-keyring dbus-daemon dbus-bin curl procps python3-cryptography
  systemd pkexec nftables linux-perf
  qt6-svg-dev fonts-wqy-microhei xvfb xauth
)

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
