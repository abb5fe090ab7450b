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
case "$1" in /*) ;; *) echo "the copy must be an absolute path" >&2; exit 2 ;; esac
case "$2" in /*) ;; *) echo "the root must be an absolute path" >&2; exit 2 ;; esac

# Only what no one but root can have changed is installed as a root daemon, and only into folders
# that no one but root can change. Every path is resolved first (links, "..") and each folder of the
# resolved path is checked; a path through /proc (a process's open files, its folders) names
# something whose folders cannot be checked and is refused.
resolved() { # path; the path with its links resolved, the last part may be missing
  local path
  path=$(realpath -m -- "$1") || return 1
  case "$path" in
    /proc | /proc/* | /dev/fd | /dev/fd/*) echo "$1 leads into /proc: refused" >&2; return 1 ;;
  esac
  printf '%s\n' "$path"
}
only_root_may_change() { # owner, octal mode, is a folder (0/1), name
  [ "$1" = 0 ] || { echo "$4 is not owned by root" >&2; return 1; }
  # Writable by others: only a sticky folder (/tmp) still keeps them from replacing root's entries.
  if [ $((8#$2 & 8#022)) -ne 0 ] && ! { [ "$3" = 1 ] && [ $((8#$2 & 8#1000)) -ne 0 ]; }; then
    echo "$4 may be written by users other than root" >&2
    return 1
  fi
}
trusted_folders() { # resolved path: every existing folder from it up to /
  local path=$1
  while :; do
    if [ -e "$path" ]; then
      [ -d "$path" ] && [ ! -L "$path" ] || { echo "$path is not a folder" >&2; return 1; }
      only_root_may_change "$(stat -c %u "$path")" "$(stat -c %a "$path")" 1 "$path" || return 1
    fi
    [ "$path" = / ] && return 0
    path=$(dirname "$path")
  done
}
# Opens a file on descriptor $2 and checks what was opened (not the name again): a regular file of
# root's that nobody else may write. What is copied is then read from that descriptor.
open_trusted() { # resolved path, descriptor
  local path=$1 fd=$2 facts
  trusted_folders "$(dirname "$path")" || return 1
  [ -f "$path" ] || { echo "missing $path" >&2; return 1; }
  eval "exec $fd<\"\$path\"" || { echo "cannot open $path" >&2; return 1; }
  facts=$(stat -L -c '%u %a %F' "/dev/fd/$fd") || return 1
  set -- $facts
  [ "$3 $4" = "regular file" ] || [ "$3 $4 $5" = "regular empty file" ] || { echo "$path is not a regular file" >&2; return 1; }
  only_root_may_change "$1" "$2" 0 "$path"
}

copy=$(resolved "$1") || exit 3
root=$(resolved "$2") || exit 3
units=$(dirname "$copy")/systemd
open_trusted "$copy" 3 || exit 3
open_trusted "$units/$name.socket" 4 || exit 3
open_trusted "$units/$name.service" 5 || exit 3
# The root is "/" or an existing folder whose every part belongs to root alone, so that nobody else
# can redirect what is written below it.
if [ "$root" != / ]; then
  { [ -d "$root" ] && trusted_folders "$root"; } || { echo "refused install root $2" >&2; exit 3; }
fi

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
install -d -m 0755 -o root -g root "$libexec" "$unitdir"
trusted_folders "$libexec" && trusted_folders "$unitdir" || exit 3
# Written from the descriptors opened and checked above, as root's, then renamed into place.
place() { # descriptor, mode, target
  local new="$3.new"
  rm -f -- "$new"
  (umask 077 && cat <&"$1" >"$new")
  chown root:root -- "$new"
  chmod "$2" -- "$new"
  mv -f -- "$new" "$3"
}
place 3 0755 "$libexec/$name"
place 4 0644 "$unitdir/$name.socket"
place 5 0644 "$unitdir/$name.service"

# The person who asked for the installation (pkexec names them) may use the helper at once: the
# helper accepts the user ids in this root-owned list and gives them access to its socket and
# message folder. (Membership of the helper's group, below, counts only from their next login.)
if [[ "${PKEXEC_UID:-}" =~ ^[1-9][0-9]{0,9}$ ]]; then
  etcdir=${root%/}/etc/$name
  install -d -m 0755 -o root -g root "$etcdir"
  if ! grep -qx -- "$PKEXEC_UID" "$etcdir/users" 2>/dev/null; then
    { cat "$etcdir/users" 2>/dev/null || true; echo "$PKEXEC_UID"; } >"$etcdir/users.new"
    chown root:root "$etcdir/users.new"
    chmod 0644 "$etcdir/users.new"
    mv -f "$etcdir/users.new" "$etcdir/users"
  fi
fi

if [ $system -eq 1 ]; then
  getent group quillmoor >/dev/null || groupadd --system quillmoor
  if [[ "${PKEXEC_UID:-}" =~ ^[1-9][0-9]{0,9}$ ]]; then
    usermod -a -G quillmoor "$(id -nu "$PKEXEC_UID")" || true
  fi
  systemctl daemon-reload
  systemctl enable --now "$name.socket"
fi
