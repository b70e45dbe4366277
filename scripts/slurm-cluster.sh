#!/usr/bin/env bash
# A throw-away single-host Slurm cluster (slurmctld, one slurmd, munged) whose
# every key, socket, pid, log, state and spool file lives in one state
# directory S; nothing is written under /etc and no port is fixed.
#
#   scripts/slurm-cluster.sh start S [CPUS]   start it (CPUS: the node's CPU count, default 4)
#   scripts/slurm-cluster.sh stop S           cancel every job, stop the daemons, remove S
#   scripts/slurm-cluster.sh status S         sinfo and squeue of it
#
# After start, `export SLURM_CONF=S/etc/slurm.conf` points the client commands
# (sbatch, squeue, scontrol) at it: they read no -f option. Needs root (the
# daemons run as SlurmUser=root) and Debian's slurmctld slurmd slurm-client
# munge, which start installs when missing.
#
# The daemons reach each other at 127.0.0.1, whatever /etc/hosts maps the
# host name to (Debian's usual `127.0.1.1 HOST` line included): the node has
# a name of its own, ddc-node, at NodeAddr 127.0.0.1, and slurmd is started
# as that node. Both daemons listen on every address of their random ports:
# Slurm's NoInAddrAny would bind slurmd to whatever the host name resolves to
# (127.0.1.1 there, where slurmctld never looks), and munge authenticates
# every message. No cgroup file system is needed (containers and chroots
# often have none). start stops with the cause when a daemon does not come
# up, and then leaves nothing running.
set -euo pipefail

die() { echo "slurm-cluster: $*" >&2; exit 1; }

[ $# -ge 2 ] || die "usage: $0 start|stop|status STATE_DIR [CPUS]"
cmd=$1
S=$(realpath -m -- "$2")
CPUS=${3:-4}
CONF=$S/etc/slurm.conf
export SLURM_CONF=$CONF

# No socket of this machine on the port (from /proc: no iproute2 needed).
port_free() {
  local hex
  hex=$(printf ':%04X ' "$1")
  ! cat /proc/net/tcp /proc/net/tcp6 2>/dev/null | awk '{ print $2 " " }' | grep -qF "$hex"
}

# Two consecutive free ports (slurmctld, slurmd), away from Slurm's 6817/6818
# so that another cluster on this machine is no obstacle.
pick_ports() {
  local tries p
  for tries in $(seq 1 200); do
    p=$(( 20000 + (RANDOM * 32768 + RANDOM) % 40000 ))
    if port_free "$p" && port_free $((p + 1)); then echo "$p"; return 0; fi
  done
  die "no free pair of TCP ports found"
}

wait_for() {  # seconds, then a command that succeeds when ready
  local limit=$1; shift
  local end=$(( $(date +%s%N) + limit * 1000000000 ))
  until "$@" >/dev/null 2>&1; do
    [ "$(date +%s%N)" -lt "$end" ] || return 1
    sleep 0.05
  done
}

pid_of() { [ -s "$1" ] && cat "$1" 2>/dev/null || true; }

alive() { [ -n "$1" ] && kill -0 "$1" 2>/dev/null; }

stop_pid() {  # TERM, then KILL after 20 s; only the given pid
  local pid=$1 i
  alive "$pid" || return 0
  kill -TERM "$pid" 2>/dev/null || true
  for i in $(seq 1 400); do
    alive "$pid" || return 0
    # An exited daemon lingers as a zombie for a moment: count it as gone.
    [ "$(ps -o stat= -p "$pid" 2>/dev/null | cut -c1)" = Z ] && return 0
    sleep 0.05
  done
  kill -KILL "$pid" 2>/dev/null || true
}

node_idle() { sinfo -h -N -o '%t' 2>/dev/null | grep -qx idle; }

start() {
  [ "$(id -u)" -eq 0 ] || die "needs root (the daemons run as root)"
  local pkgs="" p
  for p in slurmctld slurmd slurm-client munge; do dpkg -s "$p" >/dev/null 2>&1 || pkgs="$pkgs $p"; done
  if [ -n "$pkgs" ]; then
    echo "slurm-cluster: installing$pkgs" >&2
    DEBIAN_FRONTEND=noninteractive apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends -o DPkg::Lock::Timeout=300 $pkgs
  fi
  [ -e "$S/run/slurmctld.pid" ] && die "$S already holds a cluster (stop it first)"
  local host node=ddc-node mem port
  host=$(hostname -s)
  mem=$(slurmd -C 2>/dev/null | sed -n 's/.*RealMemory=\([0-9]*\).*/\1/p' | head -1)
  [ -n "$mem" ] || mem=1000
  mkdir -p "$S"/{etc,munge,run,log,ctld,spool/"$node"}
  # munged refuses a socket whose folders others cannot enter, up to the root.
  chmod 0755 "$S" "$S/munge"
  local d=$S
  while [ "$d" != / ]; do
    d=$(dirname "$d")
    [ -x "$d" ] && [ "$(( 0$(stat -c %a "$d") & 1 ))" -eq 1 ] \
      || die "munged needs every folder above $S searchable by all (chmod o+x $d)"
  done
  port=$(pick_ports)
  # From here on a failure stops what was started (die's message keeps the
  # cause from the logs, which go with S).
  trap 'stop >/dev/null 2>&1 || true' EXIT

  # Every daemon's output goes to a file: none may hold the caller's stdout
  # (eval "$(slurm-cluster.sh start S)" would wait for it forever).
  mungekey --create --keyfile="$S/munge/munge.key" </dev/null >/dev/null 2>&1
  chmod 0600 "$S/munge/munge.key"
  munged --key-file="$S/munge/munge.key" --socket="$S/munge/munge.socket" \
    --pid-file="$S/munge/munged.pid" --log-file="$S/munge/munged.log" --seed-file="$S/munge/munged.seed" \
    </dev/null >"$S/munge/munged.out" 2>&1 \
    || die "munged did not start: $(tail -3 "$S/munge/munged.log" 2>/dev/null)"
  wait_for 5 sh -c "munge -n -S '$S/munge/munge.socket' | unmunge -S '$S/munge/munge.socket'" \
    || die "munged does not answer"

  # batch_sched_delay=0: a job that becomes eligible (the join, once the
  # array is done) starts at the next pass (about 1 s) instead of up to 3 s later.
  cat >"$CONF" <<EOF
ClusterName=ddctest
SlurmctldHost=$host(127.0.0.1)
SlurmUser=root
SlurmdUser=root
SlurmctldPort=$port
SlurmdPort=$((port + 1))
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$S/munge/munge.socket
StateSaveLocation=$S/ctld
SlurmdSpoolDir=$S/spool/%n
SlurmctldPidFile=$S/run/slurmctld.pid
SlurmdPidFile=$S/run/slurmd-%n.pid
SlurmctldLogFile=$S/log/slurmctld.log
SlurmdLogFile=$S/log/slurmd-%n.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
MailProg=/bin/true
SchedulerType=sched/backfill
SchedulerParameters=batch_sched_delay=0
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
ReturnToService=2
SlurmdParameters=config_overrides
MinJobAge=300
NodeName=$node NodeHostname=localhost NodeAddr=127.0.0.1 Port=$((port + 1)) CPUs=$CPUS RealMemory=$mem State=UNKNOWN
PartitionName=debug Nodes=ALL Default=YES MaxTime=INFINITE State=UP
EOF

  # slurmd loads a cgroup plugin even when no plugin above uses cgroups, and
  # without a cgroup file system it fails ("can't stat /sys/fs/cgroup/...").
  # Slurm 22.05 has no CgroupPlugin=disabled: point the v1 plugin at an empty
  # folder of S instead; nothing is ever created there.
  mkdir -p "$S/cgroup/systemd"
  printf 'CgroupPlugin=cgroup/v1\nCgroupMountpoint=%s\n' "$S/cgroup" >"$S/etc/cgroup.conf"

  # Jobs inherit the daemons' working directory: keep it inside S.
  (cd "$S" && exec setsid slurmctld -D -f "$CONF") </dev/null >"$S/log/slurmctld.out" 2>&1 &
  wait_for 20 sh -c 'scontrol ping | grep -q UP' \
    || die "slurmctld did not come up: $(tail -5 "$S/log/slurmctld.log" 2>/dev/null)"
  (cd "$S" && exec setsid slurmd -D -N "$node" -f "$CONF") </dev/null >"$S/log/slurmd.out" 2>&1 &
  wait_for 20 node_idle \
    || die "the node did not become idle: $(tail -5 "$S/log/slurmd-$node.log" 2>/dev/null)"
  trap - EXIT
  echo "export SLURM_CONF=$CONF"
}

stop() {
  [ -d "$S" ] || return 0
  if [ -f "$CONF" ] && alive "$(pid_of "$S/run/slurmctld.pid")"; then
    scancel --full --quiet --user=root 2>/dev/null || true
    wait_for 10 sh -c '[ -z "$(squeue -h 2>/dev/null)" ]' || true
    scontrol shutdown >/dev/null 2>&1 || true
  fi
  local f pid env
  for f in "$S"/run/slurmd-*.pid "$S/run/slurmctld.pid"; do
    [ -e "$f" ] || continue
    stop_pid "$(pid_of "$f")"
  done
  # What a job left running detached (setsid) survives scancel with
  # proctrack/linuxproc: find it by this cluster's SLURM_CONF in its environment.
  for f in /proc/[0-9]*/environ; do
    pid=${f#/proc/}; pid=${pid%/environ}
    [ "$pid" = $$ ] && continue
    env=$(tr '\0' '\n' 2>/dev/null <"$f") || continue
    if grep -qxF "SLURM_CONF=$CONF" <<<"$env" && grep -q '^SLURM_JOB_ID=' <<<"$env"; then
      kill -KILL "$pid" 2>/dev/null || true
    fi
  done
  stop_pid "$(pid_of "$S/munge/munged.pid")"
  rm -rf "$S"
}

status() {
  sinfo
  squeue
}

case $cmd in
  start) start ;;
  stop) stop ;;
  status) status ;;
  *) die "unknown command '$cmd': start, stop or status" ;;
esac
