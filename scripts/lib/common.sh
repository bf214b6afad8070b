# SPDX-License-Identifier: Apache-2.0
# Shared by the scripts in scripts/: messages, and installing the Debian packages a step needs.
# Source it from a script (". scripts/lib/common.sh" after changing to the repository root);
# messages carry the script's own name.
#
# TFD_SKIP_SETUP=1 skips every installation: whatever is missing then shows as the step's own
# failure (or the check the script makes after install_missing).

tfd_script=$(basename "$0")

# A message on the error output, after the script's name.
log() { echo "$tfd_script: $*" >&2; }

# The message, then exit status 1.
fail() {
  log "$*"
  exit 1
}

# Whether apt-get (and dpkg, which tells what is installed) can be used here.
have_apt() { command -v apt-get >/dev/null && command -v dpkg-query >/dev/null; }

# Prints, one a line, those of the named Debian packages that are not installed.
missing_packages() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || echo "$p"
  done
}

# Installs those of the named Debian packages that are not installed: one apt-get update, then
# one install, through sudo unless running as root. Does nothing under TFD_SKIP_SETUP=1, when
# everything is present, or where there is no apt-get.
install_missing() {
  [ "${TFD_SKIP_SETUP:-}" = 1 ] && return 0
  have_apt || return 0
  local missing
  mapfile -t missing < <(missing_packages "$@")
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  log "installing ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null
}
