#!/bin/bash
# Installs the helper daemon: the app's copy of it goes to ROOT/usr/local/libexec, its systemd socket
# and service units (from the "systemd" folder beside the copy) to ROOT/etc/systemd/system. With
# ROOT "/" the units are then enabled and the socket started. Run as root (the app runs it through
# pkexec). Exit status 9: the units are masked; an administrator has to unmask them first.
#   install-helper.sh COPY ROOT
set -euo pipefail
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
name=com.palvik.Quillmoor.helper

[ $# -eq 2 ] || { echo "usage: install-helper.sh COPY ROOT" >&2; exit 2; }
copy=$1
root=$2
case "$copy" in /*) ;; *) echo "the copy must be an absolute path" >&2; exit 2 ;; esac
case "$root" in /*) ;; *) echo "the root must be an absolute path" >&2; exit 2 ;; esac
units=$(dirname "$copy")/systemd

# Only files that no one but root can have changed are installed as a root daemon: the copy, its
# units and every folder above them.
trusted() {
  local path=$1 owner mode
  while :; do
    owner=$(stat -c %u "$path") || return 1
    mode=$(stat -c %a "$path")
    [ "$owner" = 0 ] || { echo "$path is not owned by root" >&2; return 1; }
    if [ $((8#$mode & 8#022)) -ne 0 ] && ! { [ -d "$path" ] && [ $((8#$mode & 8#1000)) -ne 0 ]; }; then
      echo "$path may be written by users other than root" >&2
      return 1
    fi
    [ "$path" = / ] && return 0
    path=$(dirname "$path")
  done
}
for file in "$copy" "$units/$name.socket" "$units/$name.service"; do
  [ -f "$file" ] || { echo "missing $file" >&2; exit 3; }
  trusted "$file" || exit 3
done

system=0
if [ "$root" = / ] && command -v systemctl >/dev/null && [ -d /run/systemd/system ]; then
  system=1
  for unit in "$name.socket" "$name.service"; do
    if [ "$(systemctl is-enabled "$unit" 2>/dev/null || true)" = masked ]; then
      echo "$unit is masked" >&2
      exit 9
    fi
  done
  systemctl stop "$name.socket" "$name.service" 2>/dev/null || true
fi

libexec=${root%/}/usr/local/libexec
unitdir=${root%/}/etc/systemd/system
install -d -m 0755 "$libexec" "$unitdir"
install -m 0755 -o root -g root "$copy" "$libexec/$name.new"
mv -f "$libexec/$name.new" "$libexec/$name"
for unit in "$name.socket" "$name.service"; do
  install -m 0644 -o root -g root "$units/$unit" "$unitdir/$unit.new"
  mv -f "$unitdir/$unit.new" "$unitdir/$unit"
done

if [ $system -eq 1 ]; then
  getent group quillmoor >/dev/null || groupadd --system quillmoor
  # The person who asked for the installation (pkexec names them) may use the helper: its socket and
  # message folder belong to that group. It takes effect at their next login.
  if [ -n "${PKEXEC_UID:-}" ] && [ "$PKEXEC_UID" != 0 ]; then
    usermod -a -G quillmoor "$(id -nu "$PKEXEC_UID")" || true
  fi
  systemctl daemon-reload
  systemctl enable --now "$name.socket"
fi
