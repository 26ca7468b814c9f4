# A Mosquitto broker for an end-to-end test or a benchmark: on 127.0.0.1 on a
# free port, no anonymous clients, a password file and the plant guide's ACL
# (a gateway, named as its bus, keeps to tempbus/BUS/... and its discovery
# configs and reads Home Assistant's status; "operator" reads everything and
# may publish sets only, and Home Assistant's status as Home Assistant does).
# Source it after lib/tmux.bash and e2e_begin.
#
#   broker_setup              # $broker_port, $broker_dir; the operator's password
#   broker_user hall1         # a gateway user; its credentials file in $work/hall1.auth
#   start_broker              # $broker_pid; again after a kill to restart it
#   mosquitto_sub -t '#' -v   # the test's clients are the operator, options from files

source "${BASH_SOURCE[0]%/*}/ports.bash"

broker_setup() {
  broker_port=$(free_port)
  broker_dir="$work/broker"
  mkdir -p "$broker_dir"
  cat >"$broker_dir/mosquitto.conf" <<END
listener $broker_port 127.0.0.1
allow_anonymous false
persistence false
max_queued_messages 100000
user $(id -un)
password_file $broker_dir/passwd
acl_file $broker_dir/acl
log_dest file $broker_dir/broker.log
END
  cat >"$broker_dir/acl" <<'END'
pattern readwrite tempbus/%u/#
pattern readwrite homeassistant/+/tempbus_%u/+/config
pattern read homeassistant/status

user operator
topic read tempbus/#
topic read homeassistant/#
topic write homeassistant/status
topic write tempbus/+/channel/+/set/+
topic write tempbus/+/channel/+/get
topic write tempbus/+/alarm/ack
END
  : >"$broker_dir/passwd"
  chmod 600 "$broker_dir/passwd"
  # The test's own clients read their options, password included, from files.
  local password
  password=$(broker_password)
  printf 'operator:%s\n' "$password" >>"$broker_dir/passwd"
  export XDG_CONFIG_HOME="$work/clients"
  mkdir -p "$XDG_CONFIG_HOME"
  local client
  for client in mosquitto_sub mosquitto_pub; do
    printf -- '-h 127.0.0.1\n-p %s\n-u operator\n-P %s\n' "$broker_port" "$password" >"$XDG_CONFIG_HOME/$client"
    chmod 600 "$XDG_CONFIG_HOME/$client"
  done
}

broker_password() { head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n'; }

# A gateway user NAME with a fresh password, in the password file and in
# $work/NAME.auth (readable by its owner alone). Before start_broker.
broker_user() {  # NAME
  local password
  password=$(broker_password)
  printf '%s:%s\n' "$1" "$password" >>"$broker_dir/passwd"
  printf '%s:%s\n' "$1" "$password" >"$work/$1.auth"
  chmod 600 "$work/$1.auth"
}

start_broker() {
  [[ -e "$broker_dir/hashed" ]] || { mosquitto_passwd -U "$broker_dir/passwd" && : >"$broker_dir/hashed"; }
  spawn /usr/sbin/mosquitto -c "$broker_dir/mosquitto.conf" >>"$broker_dir/broker.out" 2>&1
  broker_pid=$spawned_pid
  wait_for 5 bash -c "exec 3<>/dev/tcp/127.0.0.1/$broker_port" 2>/dev/null || fail "the broker does not listen"
}

# The CPU seconds a process has used so far (user and system).
cpu_seconds() {  # PID
  awk -v hz="$(getconf CLK_TCK)" '{ print ($14 + $15) / hz }' "/proc/$1/stat"
}
