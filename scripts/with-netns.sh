#!/usr/bin/env bash
# Runs one command in a private network namespace of its own, with a veth pair that links a camera side to a
# host side; nothing sent inside reaches another namespace, so discovery broadcasts and fake cameras stay here.
#   scripts/with-netns.sh COMMAND [ARG...]
# Inside (names and addresses also in the environment):
#   lo up; kzcam0 (KZ_NETNS_CAMERA_IF) at 10.9.0.2/24 (KZ_NETNS_CAMERA_IP); kzhost0 (KZ_NETNS_HOST_IF) without
#   an address; MTU 9000, IPv6 off; 10.9.0.1 (KZ_NETNS_HOST_IP) a permanent neighbour of kzcam0 at kzhost0's
#   MAC (KZ_NETNS_HOST_MAC; kzcam0's is KZ_NETNS_CAMERA_MAC), so that the camera side sends to a host that only
#   a packet socket on kzhost0 sees: kzhost0's own stack, without an address, drops it.
# As root the namespace is made with `unshare --net`, else with `--user --map-root-user` as well. Where it
# cannot be made, the command runs outside any namespace with KZ_NETNS_UNAVAILABLE holding the reason, which
# the tests that need the namespace give when they skip.
set -u
if [ $# -eq 0 ]; then
  echo "usage: with-netns.sh COMMAND [ARG...]" >&2
  exit 2
fi

if [ "${KZ_NETNS_INSIDE:-}" != 1 ]; then
  self=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/$(basename "${BASH_SOURCE[0]}")
  if [ "$(id -u)" -eq 0 ]; then
    flags=(--net)
  else
    flags=(--user --map-root-user --net)
  fi
  # Probe first, so that a refusal is told apart from the command's own failure.
  if ! reason=$(unshare "${flags[@]}" true 2>&1); then
    reason="no private network namespace: unshare ${flags[*]}: ${reason:-refused}"
    echo "with-netns: $reason" >&2
    KZ_NETNS_UNAVAILABLE=$reason exec "$@"
  fi
  KZ_NETNS_INSIDE=1 exec unshare "${flags[@]}" -- "$self" "$@"
fi

fail() {
  echo "with-netns: $*" >&2
  exit 125
}
# The namespace is fresh; a name already there means the wrapper runs nested in another one.
ip link show kzcam0 >/dev/null 2>&1 && fail "kzcam0 exists already: not a fresh namespace"
ip link set lo up || fail "lo cannot be brought up"
ip link add kzcam0 mtu 9000 type veth peer name kzhost0 mtu 9000 || fail "the veth pair cannot be made"
for dev in all default lo kzcam0 kzhost0; do
  sysctl -q -w "net.ipv6.conf.$dev.disable_ipv6=1" >/dev/null 2>&1
done
ip addr add 10.9.0.2/24 dev kzcam0 || fail "kzcam0 takes no address"
ip link set kzcam0 up && ip link set kzhost0 up || fail "the veth pair does not come up"
# /sys/class/net shows the namespace the sysfs mount belongs to, not this one: ip reads from this one.
mac_of() { ip -o link show "$1" | sed -n 's/.*link\/ether \([0-9a-f:]*\).*/\1/p'; }
host_mac=$(mac_of kzhost0)
camera_mac=$(mac_of kzcam0)
[ -n "$host_mac" ] && [ -n "$camera_mac" ] || fail "no MAC addresses on the veth pair"
ip neigh replace 10.9.0.1 lladdr "$host_mac" dev kzcam0 nud permanent || fail "no neighbour entry for 10.9.0.1"

export KZ_NETNS_CAMERA_IF=kzcam0 KZ_NETNS_HOST_IF=kzhost0
export KZ_NETNS_CAMERA_IP=10.9.0.2 KZ_NETNS_HOST_IP=10.9.0.1
export KZ_NETNS_CAMERA_MAC=$camera_mac KZ_NETNS_HOST_MAC=$host_mac
unset KZ_NETNS_INSIDE KZ_NETNS_UNAVAILABLE

# In the background and waited for, so that a signal reaches the trap; whatever the command left running in
# this namespace (a camera or a capture of a test that died) ends with it.
command_pid=
sweep() {
  [ -n "$command_pid" ] && kill "$command_pid" 2>/dev/null
  own=$(readlink /proc/$$/ns/net | sed 's/[][*?]/\\&/g')  # "net:[inode]", as a pattern
  for pid in $(find /proc -mindepth 3 -maxdepth 3 -path '/proc/[0-9]*/ns/net' -lname "$own" 2>/dev/null | cut -d/ -f3); do
    [ "$pid" = $$ ] || kill "$pid" 2>/dev/null
  done
}
trap sweep EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
"$@" &
command_pid=$!
wait "$command_pid"
rc=$?
command_pid=
exit "$rc"
