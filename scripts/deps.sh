# Installs the Debian packages the build, the tests and the program need, when any is missing.
# Sourced by run.sh and test.sh.
kolvane_deps=(cmake ninja-build g++ clang libclang-rt-14-dev qt6-base-dev libasound2-dev
  libgtest-dev libgmock-dev libbenchmark-dev fonts-dejavu-core xvfb xauth x11-utils sox pkgconf libsndfile1-dev)

kolvane_install_deps() {
  local missing=()
  for p in "${kolvane_deps[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
}

# With Ninja, CMake's moc step reruns only for files it already knew, so a build folder that
# outlived new sources can link without their Qt code. Dropping the moc stamps makes every
# moc step look again (cheap: unchanged files are not re-moc'ed).
kolvane_refresh_moc() {
  [ -d "$1" ] && find "$1" -path '*_autogen/timestamp' -delete
  return 0
}
