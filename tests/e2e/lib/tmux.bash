# Shared plumbing of the end-to-end tests and the benchmarks: the built tempbus
# in an 80x25 tmux pane on a tmux server of its own, read back with
# capture-pane and driven with send-keys. Source it, then call e2e_begin.
#
#   source "$(dirname "$0")/lib/tmux.bash"
#   e2e_begin "${1:?usage: NAME.sh BUILD_DIR}"
#   run_tempbus main --demo     # window "main"; becomes the target
#   start_to_menu 8             # language e, COM1, 8 channels, menu shown
#   keys F1; wait_for 5 shows "process variable" || fail "no line view"
#   stop_tempbus                # F10, exit code 0
#
# Set by e2e_begin: build_dir, binary (tempbus), sim_binary (tempbus-sim),
# work (an empty scratch directory, the working directory of tempbus), session
# (the tmux session), target (the pane the helpers read and type into; set
# by run_tempbus, may be changed by the script). A script may define on_fail
# to print more when it fails. On exit, however it ends, the tmux server, the
# processes in its panes and the processes started with spawn are ended and
# the scratch directory is removed.

e2e_lib_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# One locale for tmux, the panes and the script: columns count characters and
# figures print with a decimal point.
export LC_ALL=C.UTF-8
unset TMUX
# The console makes no pauses that only show a text (a test hook of
# tempbus): a console start costs none of the title's 5 s nor the 2 s after
# each answer, and a file's progress lines pass at once. run_tempbus
# gives each run the value the script has at that moment, so a script that
# checks the title unsets it before that run; the unit tests check the
# pauses on the virtual clock.
export TEMPBUS_TEXT_PAUSE=0

session=e2e
target=""
child_pids=()
reaper_pid=""
e2e_tmp=""

e2e_begin() {  # BUILD_DIR
  build_dir=$(cd "$1" && pwd)
  binary="$build_dir/tempbus"
  sim_binary="$build_dir/tempbus-sim"
  [[ -x "$binary" ]] || { echo "FAIL: no tempbus in $build_dir" >&2; exit 1; }
  e2e_tmp=$(mktemp -d)
  work="$e2e_tmp/work"
  mkdir "$work"
  socket="tempbus-$(basename "$(dirname "$0")")-$(basename "$0" .sh)-$$-$RANDOM"
  trap e2e_cleanup EXIT
  trap 'exit 129' HUP
  trap 'exit 130' INT
  trap 'exit 143' TERM
  # Killed outright (a test time-out), a script runs no trap: this detached
  # watcher then takes its tmux server down once the script is gone.
  setsid bash -c '
    while kill -0 "$1" 2>/dev/null; do sleep 1; done
    path=$(tmux -L "$2" -f /dev/null display-message -p "#{socket_path}" 2>/dev/null)
    for p in $(tmux -L "$2" -f /dev/null list-panes -a -F "#{pane_pid}" 2>/dev/null); do
      kill -KILL -- "-$p" 2>/dev/null
    done
    tmux -L "$2" -f /dev/null kill-server 2>/dev/null
    [ -n "$path" ] && rm -f "$path"
    rm -rf "$3"' e2e-reaper "$$" "$socket" "$e2e_tmp" </dev/null >/dev/null 2>&1 &
  reaper_pid=$!
}

e2e_cleanup() {
  set +e
  local pid server path
  server=$(tmx display-message -p '#{pid}' 2>/dev/null)
  path=$(tmx display-message -p '#{socket_path}' 2>/dev/null)
  # Each pane's process is the leader of its own process group.
  for pid in $(tmx list-panes -a -F '#{pane_pid}' 2>/dev/null); do
    kill -TERM -- "-$pid" 2>/dev/null
  done
  tmx kill-server >/dev/null 2>&1
  [[ -n "$server" ]] && e2e_end_process "$server"
  [[ -n "$path" ]] && rm -f "$path"
  for pid in "${child_pids[@]}"; do e2e_is_child "$pid" && e2e_end_process "$pid"; done
  [[ -n "$e2e_tmp" ]] && rm -rf "$e2e_tmp"
  [[ -n "$reaper_pid" ]] && kill "$reaper_pid" 2>/dev/null
  return 0
}

# Whether PID is still a process this script started: one already waited for
# may have given its number to a process of another test running beside it.
e2e_is_child() {  # PID
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }  # past the command's name, which may hold blanks
  local fields=($stat)
  [[ "${fields[1]}" == "$$" ]]
}

# Whether PID has ended: gone, or a zombie. A process that is not this
# script's child (the tmux server, which detaches) stays a zombie until the
# system's first process reaps it, and that may take a second or two.
e2e_ended() {  # PID
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  stat=${stat##*) }
  [[ "${stat:0:1}" == Z ]]
}

# Ends a process: TERM, then KILL if it is still there after 2 s.
e2e_end_process() {  # PID
  kill -TERM "$1" 2>/dev/null || return 0
  local _i
  for _i in $(seq 40); do
    e2e_ended "$1" && break
    sleep 0.05
  done
  kill -KILL "$1" 2>/dev/null
  wait "$1" 2>/dev/null
  return 0
}

# tmux on this script's own server, free of any user configuration.
tmx() { TERM=xterm-256color SHELL=/bin/sh tmux -u -L "$socket" -f /dev/null "$@"; }

fail() {
  echo "FAIL: $*" >&2
  echo "--- screen of ${target:-?}" >&2
  [[ -n "$target" ]] && screen >&2 2>/dev/null
  if declare -F on_fail >/dev/null; then on_fail >&2 2>/dev/null || true; fi
  exit 1
}

# Waits up to LIMIT seconds for the command to succeed; 1 if it never does.
wait_for() {  # LIMIT COMMAND...
  local _end=$(( ${EPOCHREALTIME/./} + $1 * 1000000 ))
  shift
  until "$@"; do
    (( ${EPOCHREALTIME/./} < _end )) || return 1
    sleep 0.1
  done
}

screen() { tmx capture-pane -p -t "$target"; }
row() { screen | sed -n "${1}p"; }
# Whether row N reads TEXT, blanks at the end aside.
row_is() { local r; r=$(row "$1") && [[ "${r%"${r##*[! ]}"}" == "${2%"${2##*[! ]}"}" ]]; }
shows() { local s; s=$(screen) && [[ "$s" == *"$1"* ]]; }
row_has() { local r; r=$(row "$1") && [[ "$r" == *"$2"* ]]; }
keys() { tmx send-keys -t "$target" "$@"; }

# Runs a command in the background for the length of the script; its process
# id is left in spawned_pid. It gets TERM when the script ends, even when the
# script is killed outright.
spawn() {  # COMMAND...
  setpriv --pdeathsig TERM -- "$@" &
  spawned_pid=$!
  child_pids+=("$spawned_pid")
}

# The stand-in serial line: LINK becomes a link to a pseudo-terminal that is
# held open; what the program sends to it goes to LOG.
start_pty_holder() {  # LINK [LOG]
  spawn python3 "$e2e_lib_dir/../pty_holder.py" "$@"
  wait_for 5 test -e "$1" || fail "the pseudo-terminal did not appear"
}

# tempbus-sim on a pseudo-terminal linked at LINK, printing into
# $work/sim.out; its process id in sim_pid.
start_sim() {  # LINK ARGS...
  local link=$1
  shift
  spawn "$sim_binary" "$@" --link "$link" >"$work/sim.out" 2>&1
  sim_pid=$spawned_pid
  wait_for 5 test -L "$link" || fail "the simulator did not start"
}

# Runs tempbus with ARGS in the window NAME (the first one opens the 80x25
# session) in $work and makes it the target. Around the program the pane
# takes the terminal settings before and after ($e2e_tmp/NAME.stty-before,
# .stty-after), its process id (NAME.pid) and its exit code (NAME.rc, written
# last); the pane then stays open so that its screen can still be read. The
# run gets TEMPBUS_TEXT_PAUSE as the script has it.
run_tempbus() {  # NAME ARGS...
  local name=$1 d="$e2e_tmp/$1"
  shift
  {
    # The title's time as the script has it now (the server's environment is
    # the one of its first window).
    if [[ -v TEMPBUS_TEXT_PAUSE ]]; then
      printf 'export TEMPBUS_TEXT_PAUSE=%q\n' "$TEMPBUS_TEXT_PAUSE"
    else
      printf 'unset TEMPBUS_TEXT_PAUSE\n'
    fi
    printf 'stty -g > %q\n' "$d.stty-before"
    printf 'bash -c %q' 'echo $$ > "$0"; exec "$@"'
    printf ' %q' "$d.pid" "$binary" "$@"
    printf '\nrc=$?\n'
    printf 'stty -g > %q\n' "$d.stty-after"
    printf 'echo "$rc" > %q\n' "$d.rc"
    printf 'sleep 600\n'
  } >"$d.sh"
  if tmx has-session -t "$session" 2>/dev/null; then
    tmx new-window -d -t "$session:" -n "$name" -c "$work" "bash $(printf %q "$d.sh")"
  else
    tmx new-session -d -s "$session" -n "$name" -x 80 -y 25 -c "$work" "bash $(printf %q "$d.sh")"
  fi
  target="$session:$name"
}

# The file EXT (pid, rc, stty-before, stty-after) of the target's tempbus.
tempbus_file() { echo "$e2e_tmp/${target#*:}.$1"; }

tempbus_pid() {
  wait_for 5 test -s "$(tempbus_file pid)" || fail "tempbus did not start"
  cat "$(tempbus_file pid)"
}

# Whether the target's tempbus has ended, and its exit code.
tempbus_ended() { test -s "$(tempbus_file rc)"; }
tempbus_exit_code() { cat "$(tempbus_file rc)"; }

# The start-up dialogue: English, COM1, CHANNELS as the last channel.
answer_startup() {  # CHANNELS
  wait_for 15 row_is 17 "                         input :" || fail "no language prompt"
  keys e
  wait_for 10 row_is 15 "           input  :" || fail "no port prompt"
  keys 1
  wait_for 10 row_is 19 "      type number :" || fail "no channel prompt"
  keys "$1" Enter
}

start_to_menu() {  # CHANNELS
  answer_startup "$1"
  wait_for 15 row_has 9 "S E L E C T  J O B" || fail "no menu after start-up"
}

# F10 on the menu: the program ends with exit code 0.
stop_tempbus() {
  keys F10
  wait_for 5 tempbus_ended || fail "F10 did not end the program"
  [[ "$(tempbus_exit_code)" == 0 ]] || fail "exit code $(tempbus_exit_code)"
}

# Exits 0 with a notice when the built tempbus has no simulated bus.
require_demo() {
  local help
  help=$("$binary" --help 2>&1 || true)
  [[ "$help" == *--demo* ]] || { echo "skipped: $binary has no --demo"; exit 0; }
}
