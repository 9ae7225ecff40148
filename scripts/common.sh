# Set-up shared by scripts/run and scripts/test; source it, do not run it.
#
# TDSPEC_ROOT is the repository root. tdspec_setup installs the Debian packages
# that the build needs when any is missing; tdspec_configure DIR [options]
# configures the build folder DIR; tdspec_build DIR [--target T] builds it.

set -euo pipefail

TDSPEC_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# Build jobs: TDSPEC_JOBS when set (a shared machine), else every CPU.
TDSPEC_JOBS="${TDSPEC_JOBS:-$(nproc 2>/dev/null || echo 2)}"
TDSPEC_PACKAGES=(cmake g++ make libgtest-dev libbenchmark-dev)

tdspec_setup() {
  local missing=() p state
  for p in "${TDSPEC_PACKAGES[@]}"; do
    state="$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)"
    if [ "$state" != "install ok installed" ]; then
      missing+=("$p")
    fi
  done
  if [ "${#missing[@]}" -eq 0 ]; then
    return 0
  fi
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    sudo=(sudo)
  fi
  echo "tdspec: installing ${missing[*]}" >&2
  "${sudo[@]}" apt-get update
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y --no-install-recommends "${missing[@]}"
}

tdspec_configure() {
  cmake -S "$TDSPEC_ROOT" -B "$1" "${@:2}"
}

tdspec_build() {
  cmake --build "$1" -j "$TDSPEC_JOBS" "${@:2}"
}
