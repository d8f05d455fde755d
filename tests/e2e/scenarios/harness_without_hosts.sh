#!/usr/bin/env bash
# The harness on a minimal system that has no /etc/hosts (a fresh root file system, many
# containers): a scenario and its identities still start, and a hosts file made inside the scenario
# stays in its private /etc.
#
#   scenarios/harness_without_hosts.sh
#
# It runs itself three times: on the machine (makes a mount namespace whose /etc has no hosts
# file), in that namespace (runs the scenario, then checks that /etc still has no hosts file), and
# as the scenario itself.
set -euo pipefail
# shellcheck source=../lib.sh
source "$(dirname "$0")/../lib.sh"

case ${E2E_NO_HOSTS_STAGE:-machine} in
  machine)
    [[ $(id -u) -eq 0 ]] || e2e_skip "the end-to-end scenarios need root (private mount namespaces)"
    command -v unshare >/dev/null || e2e_skip "missing unshare (scripts/setup installs it)"
    etc_copy=$(mktemp -d /tmp/fennox-e2e-etc.XXXXXX)
    rc=0
    E2E_NO_HOSTS_STAGE=without-hosts E2E_ETC_COPY=$etc_copy \
      unshare --mount --propagation private -- bash "$0" || rc=$?
    rmdir "$etc_copy" 2>/dev/null || true
    exit "$rc"
    ;;
  without-hosts)
    # An overlay on /etc whose changes land on a tmpfs: the machine's /etc is not changed.
    mount -t tmpfs -o mode=0700 fennox-e2e-etc "$E2E_ETC_COPY"
    mkdir "$E2E_ETC_COPY/upper" "$E2E_ETC_COPY/work"
    mount -t overlay overlay -o "lowerdir=/etc,upperdir=$E2E_ETC_COPY/upper,workdir=$E2E_ETC_COPY/work" /etc ||
      e2e_skip "this machine does not allow an overlay on /etc"
    rm -f /etc/hosts
    E2E_NO_HOSTS_STAGE=scenario bash "$0"
    [[ ! -e /etc/hosts ]] || e2e_fail "the scenario's hosts file reached the /etc it started from"
    echo "harness_without_hosts: a scenario ran where no hosts file exists"
    exit 0
    ;;
esac

e2e_enter_namespaces "$@"
[[ ! -e /etc/hosts ]] || e2e_fail "the scenario sees a hosts file the system does not have"
for who in root user; do e2e_identity "$who"; done
[[ ! -e /etc/hosts ]] || e2e_fail "an identity made a hosts file the system does not have"
echo "127.0.0.1 blog.local" >/etc/hosts
