# need-packages.sh - sourced by the scripts that build, test or measure:
#
#   . tools/need-packages.sh
#   need_packages PACKAGE...
#
# Installs the Debian packages of the list that are missing (apt-get, as
# root). Returns 0 when all of them are there; 1, after a message naming
# the missing ones on standard error, when they cannot be installed because
# the caller is not root. A failing apt-get returns its own status.
need_packages() {
  local missing=() p
  for p in "$@"; do dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p"); done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages: ${missing[*]} (run as root to install them)" >&2
    return 1
  fi
  echo "installing: ${missing[*]}" >&2
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
}
