# Sourced first by a test that runs in network, message-queue and mount namespaces of its own (no port,
# queue or mount of another test takes part): re-executes the test there, with its arguments, and inside
# brings the loopback up. Before sourcing, optionally: user_suffix (the test then runs as a test user of
# its own, ORVEX_TEST_USER with this suffix).
if [ -z "${ORVEX_OWN_NAMESPACES:-}" ]; then
  if [ "$(id -u)" -ne 0 ]; then echo "SKIP: needs root for namespaces of its own"; exit 77; fi
  exec env ORVEX_OWN_NAMESPACES=1 ${user_suffix:+"ORVEX_TEST_USER=${ORVEX_TEST_USER:-orvextest}$user_suffix"} \
    unshare --net --ipc --mount --propagation private -- "$0" "$@"
fi
ip link set lo up
