#!/usr/bin/env bash
# Installs what building and testing quorvex needs on a Debian machine.
set -euo pipefail
pkgs=(r-base-dev r-cran-cpp11 r-cran-rcppeigen r-cran-testthat libfftw3-dev libtbb-dev libgtest-dev googletest cmake g++ make dataset-fashion-mnist libboost-dev r-cran-lme4 r-cran-lmertest r-cran-rspectra r-cran-mclust)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
fi
