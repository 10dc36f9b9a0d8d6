# Shared by the benchmark scripts in bench/: sourced, not run.
#
# Each script starts what it needs on 127.0.0.1 from a temp folder of its
# own and removes that folder on its way out, whatever way that is.

set -euo pipefail

BENCH_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
REPO_DIR="$(dirname "$BENCH_DIR")"
BIN="${QUENARA_BIN:-$REPO_DIR/build/quenara-server}"
# A Windows build (QUENARA_BIN=build/windows/quenara-server.exe) runs under
# wine, in the prefix that `make test-windows` prepared.
EXE_NAME=quenara-server
RUN_EXE=(./quenara-server)
if [[ "$BIN" == *.exe ]]; then
  export WINEPREFIX="${WINEPREFIX:-$REPO_DIR/build/windows/wineprefix}" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  EXE_NAME=quenara-server.exe
  RUN_EXE=(wine ./quenara-server.exe)
fi

# A bcrypt hash (cost 10) of "test-password", so that starts need no hashing.
TEST_PASSWORD=test-password
TEST_PASSWORD_HASH='$2a$10$vEXYw0qacmEYofsm06p5cummKTDWhTqMJTfPSOLc5suAupQuXr8u6'

# Every process a script starts, stopped by the exit trap.
BENCH_PIDS=()

need_server() {
  [ -x "$BIN" ] || { echo "run 'make build' first (no $BIN)" >&2; exit 1; }
}

# Installs the Debian packages named when their command is missing.
need_commands() {
  local missing=() cmd
  for cmd in "$@"; do command -v "$cmd" >/dev/null || missing+=("$cmd"); done
  ((${#missing[@]})) || return 0
  local sudo=""
  [ "$(id -u)" != 0 ] && sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# The load clients and the peer server: bench/node_modules from the lockfile.
need_node_modules() {
  command -v node >/dev/null || { echo "node is required" >&2; exit 1; }
  [ -d "$BENCH_DIR/node_modules" ] && return 0
  (cd "$BENCH_DIR" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
}

# A temp folder for the run, removed with everything in it at exit (kept when
# BENCH_KEEP is set, to look into a failed run).
make_work_dir() {
  WORK=$(mktemp -d "${TMPDIR:-/tmp}/quenara-bench.XXXXXX")
  trap bench_cleanup EXIT
  trap 'exit 130' INT TERM
}

bench_cleanup() {
  local pid
  [ -n "${WORK:-}" ] && [ -f "$WORK/nginx/nginx.pid" ] && kill "$(cat "$WORK/nginx/nginx.pid")" 2>/dev/null || true
  for pid in "${BENCH_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${BENCH_PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  if [ -n "${BENCH_KEEP:-}" ] && [ -n "${WORK:-}" ]; then
    echo "kept $WORK" >&2
  elif [ -n "${WORK:-}" ]; then
    rm -rf "$WORK"
  fi
}

free_port() {
  node -e 'const s=require("net").createServer();s.listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})'
}

# install_server DIR PORT [extra YAML lines]: a folder holding a copy of the
# executable and a config.yaml beside it (relative paths resolve there).
install_server() {
  local dir=$1 port=$2 extra=${3:-}
  mkdir -p "$dir"
  cp "$BIN" "$dir/$EXE_NAME"
  if [[ "$BIN" == *.exe ]]; then cp "$(dirname "$BIN")"/*.dll "$dir/"; fi
  {
    echo 'host: "127.0.0.1"'
    echo "port: $port"
    echo "admin_password_hash: \"$TEST_PASSWORD_HASH\""
    if [ -n "$extra" ]; then printf '%s\n' "$extra"; fi
  } > "$dir/config.yaml"
}

# start_server DIR URL: starts the installed server, waits until URL/health
# answers, sets SERVER_PID. Its standard output (banner, request log) goes to
# DIR/server.log, its standard error to DIR/server.err.
start_server() {
  local dir=$1 url=$2
  (cd "$dir" && exec "${RUN_EXE[@]}" >> server.log 2>> server.err) &
  SERVER_PID=$!
  BENCH_PIDS+=("$SERVER_PID")
  wait_health "$url" "$SERVER_PID" "$dir/server.err"
}

# stop_server PID: SIGTERM and wait for the exit.
stop_server() {
  local pid=$1
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

# wait_health URL PID LOG: up to 20 s for URL/health to answer 200 from the
# process PID itself: on a machine where other programs come and go, a
# chosen free port can be taken by another listener before PID binds it.
wait_health() {
  local url=$1 pid=$2 log=$3 port=${1##*:} i
  for i in $(seq 200); do
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "the process exited at start:" >&2
      cat "$log" >&2
      exit 1
    fi
    if curl -fsk -o /dev/null "$url/health" 2>/dev/null; then
      # Under wine the listening socket belongs to the wine server, not to PID.
      if [[ "$BIN" == *.exe ]] || ! command -v ss >/dev/null || [ "$(ss -Hltnp "sport = :$port" | grep -c "pid=$pid,")" -gt 0 ]; then
        return 0
      fi
    fi
    sleep 0.1
  done
  echo "no answer from process $pid at $url/health within 20 s:" >&2
  cat "$log" >&2
  exit 1
}

# drop_finished_files UPLOAD_DIR N: waits (up to 30 s) until the server has
# moved N finished files into the guests' folders, then removes them, so that
# the page cache and the disk hold only what the next measurement writes.
drop_finished_files() {
  local dir=$1/guests want=$2 i
  for i in $(seq 300); do
    [ "$(find "$dir" -type f -name '*.jpg' 2>/dev/null | wc -l)" -ge "$want" ] && break
    sleep 0.1
  done
  find "$dir" -type f -name '*.jpg' -delete 2>/dev/null || true
}

# start_nginx PORT SERVER-DIRECTIVES [ssl]: nginx as a reference for what
# this machine's loopback and disk allow, one worker, listening on
# 127.0.0.1:PORT (over TLS with "ssl") with the given directives in its
# server block; its files in WORK/nginx. Workers run as root so that they can
# read and write the temp folder.
start_nginx() {
  local port=$1 directives=$2 ssl=${3:-} dir="$WORK/nginx" scheme=http i
  [ -n "$ssl" ] && scheme=https
  need_commands nginx
  mkdir -p "$dir"
  cat > "$dir/nginx.conf" <<NGX
user root;
worker_processes 1;
pid $dir/nginx.pid;
error_log $dir/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $dir/body;
  proxy_temp_path $dir/proxy;
  fastcgi_temp_path $dir/fastcgi;
  uwsgi_temp_path $dir/uwsgi;
  scgi_temp_path $dir/scgi;
  server {
    listen 127.0.0.1:$port $ssl;
    $directives
  }
}
NGX
  "$(command -v nginx || echo /usr/sbin/nginx)" -c "$dir/nginx.conf"
  for i in $(seq 100); do
    curl -sk -o /dev/null "$scheme://127.0.0.1:$port/" && return 0
    sleep 0.05
  done
  echo "nginx did not start: $(cat "$dir/error.log")" >&2
  exit 1
}

stop_nginx() {
  [ -f "$WORK/nginx/nginx.pid" ] || return 0
  kill "$(cat "$WORK/nginx/nginx.pid")" 2>/dev/null || true
  local i
  for i in $(seq 100); do
    [ -f "$WORK/nginx/nginx.pid" ] || return 0
    sleep 0.05
  done
}

rss_kb() { awk '/^VmRSS/ {print $2}' "/proc/$1/status"; }

# The lines of the server's standard error (DIR/server.err) that are not the
# upload store's progress notes: failures, for the notes under a table.
server_errors() {
  [ -f "$1/server.err" ] || return 0
  grep -avE '^tus: (upload created|chunk written|upload finished|upload terminated) ' "$1/server.err" || true
}

now_ns() { date +%s%N; }

# mbps BYTES NANOSECONDS: MB/s (10^6 bytes) with one decimal.
mbps() { awk -v b="$1" -v ns="$2" 'BEGIN { printf "%.1f", b / (ns / 1e9) / 1e6 }'; }

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b == 0) print "n/a"; else printf "%.2f", a / b }'; }

# Writes SIZE bytes of random data starting with a JPEG signature to FILE.
make_jpeg_file() {
  local file=$1 size=$2
  { printf '\xff\xd8\xff\xe0'; head -c $((size - 4)) /dev/urandom; } > "$file"
}

# One line describing the machine and its load, for the foot of each table:
# figures taken while compilers run beside the benchmark are noisy.
machine_line() {
  echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, load average before the run:" \
       "$(cut -d' ' -f1-3 /proc/loadavg), compiler processes running at the start: $(compilers_now)"
}

compilers_now() { ps -eo comm= | grep -cxE 'cc1plus|cc1|clang(\+\+)?|ld|rustc' || true; }
