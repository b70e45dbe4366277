#!/usr/bin/env bash
# Installs, with apt-get, whatever of the build and test dependencies is missing.
# Usage: scripts/install-deps.sh [extra Debian package...]
set -euo pipefail

pkgs="cmake g++ make pkg-config libfftw3-dev libgtest-dev libgmock-dev libbenchmark-dev \
libcli11-dev nlohmann-json3-dev valgrind clang libclang-rt-14-dev \
python3-dev python3-numpy python3-pytest pybind11-dev \
slurmctld slurmd slurm-client munge $*"

need=""
for p in $pkgs; do
  dpkg -s "$p" >/dev/null 2>&1 || need="$need $p"
done
[ -z "$need" ] && exit 0

echo "install-deps: installing$need" >&2
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends -o DPkg::Lock::Timeout=300 $need
