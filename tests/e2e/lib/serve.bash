# Helpers for scripts that run `tempbus serve` (source after lib/tmux.bash):
# the script's own start function sets serve_pid and serve_name (its stderr
# is $work/$serve_name.err); the simulator logs to $work/sim.log.

# The gateway's stderr holds TEXT.
logged() { grep -qF -- "$1" "$work/$serve_name.err"; }
# SIGTERM ends the gateway with status 0.
stop_serve() {
  kill -TERM "$serve_pid"
  local rc=0
  wait "$serve_pid" || rc=$?
  [[ $rc == 0 ]] || fail "$serve_name: exit status $rc after SIGTERM"
}
# How many frames the simulator received that start with TEXT.
frames() { grep -c " rx $1" "$work/sim.log" || true; }
