#!/usr/bin/env bash
# The demo: broker, time service and the sonar program driving a simulated head, all local-only.
#
#   tools/demo.sh BUILD_DIR [SECONDS] [--keep]
#   tools/demo.sh --check [SECONDS] [--keep]     (only whether the arguments are right: ./run demo)
# It runs for SECONDS (default 20) under a virtual display of its own (Xvfb), whatever DISPLAY names
# (off screen where there is no Xvfb). A witness subscribed to every message counts what goes through
# the broker. Before the end pictures are taken of the broker window, the time service window and the
# sonar's control panel; a second start of the program ("benthix shutdown") then asks the running one
# to close, and it saves a picture of its main window as it closes. The demo prints an account
# (programs, how long they ran, pings, messages, the time service's state, the pictures) and keeps it
# with the pictures in BUILD_DIR/demo; it ends with 1, saying why, when no ping was answered or the
# sonar program ended before its time. Its state folder (object root, key store, settings, logs) is
# removed unless --keep. Message boxes and the program's own dialogs answer OK by themselves
# (ORVEK_MSGBOX_SCRIPT).
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: tools/demo.sh BUILD_DIR [SECONDS] [--keep]" >&2; exit 2; }
check=0
if [ "$1" = --check ]; then check=1; else build=$(cd "$1" && pwd); fi
shift
seconds=20
keep=0
have_seconds=0
for arg in "$@"; do
  case "$arg" in
    --keep) keep=1 ;;
    '' | *[!0-9]* | 0*) echo "demo: not a number of seconds above 0: $arg" >&2; exit 2 ;;
    *)
      [ "$have_seconds" = 0 ] || { echo "demo: SECONDS given twice: $arg" >&2; exit 2; }
      seconds=$arg; have_seconds=1 ;;
  esac
done
[ "$check" = 0 ] || exit 0
bin="$build/bin"
out="$build/demo"
mkdir -p "$out"
rm -f "$out"/*.png "$out/account.txt"
state=$(mktemp -d /tmp/orvek-demo.XXXXXX)
export ORVEK_OBJECT_ROOT="$state/objects"
export ORVEK_KEYSTORE_ROOT="$state/keys"
export ORVEK_KEYSTORE_MACHINE_ROOT=""  # the same run on every machine, whatever its administrator set
export ORVEK_CONFIG_DIR="$state/config"
export ORVEK_PX_LOG="$state/px.log"
export ORVEK_MSGBOX_RECORD="$state/messages.txt"
export ORVEK_MSGBOX_SCRIPT="$state/answers.txt"
export ORVEK_BENTHIX_PICTURE="$out/benthix.png"
export ASAN_OPTIONS=detect_leaks=0
mkdir -p "$ORVEK_OBJECT_ROOT" "$ORVEK_KEYSTORE_ROOT" "$ORVEK_CONFIG_DIR"
# The desktop's per-user run folder is the demo's own too.
export XDG_RUNTIME_DIR="$state/run"
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
# Every message box (and the sensor options dialog) is answered OK.
echo IDOK > "$ORVEK_MSGBOX_SCRIPT"
chmod 700 "$ORVEK_OBJECT_ROOT"

# Brokers run local-only here: nothing leaves this machine. The broker window sits beside the
# sonar program's window.
keys() { "$bin/orvek-keys" --root "$ORVEK_KEYSTORE_ROOT" set machine 'SOFTWARE\Orvek\PX' "$1" dword "$2"; }
keys LocalOnly 1
keys x 1040; keys y 0; keys width 800; keys height 420

# The programs of this demo: those it started, and those they started (the time service), which
# carry its object root (a folder of this run alone) in their environment.
pids=()
inside() {
  local p
  for p in /proc/[0-9]*; do
    case "$(basename "$(readlink "$p/exe" 2>/dev/null)")" in orvek-* | benthix) ;; *) continue ;; esac
    tr '\0' '\n' < "$p/environ" 2>/dev/null | grep -qx "ORVEK_OBJECT_ROOT=$ORVEK_OBJECT_ROOT" && echo "${p#/proc/}"
  done
  return 0
}
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  for p in $(inside); do kill -9 "$p" 2>/dev/null || true; done
  if [ "$keep" = 1 ]; then
    echo "demo state kept in $state"
  else
    rm -rf "$state"
  fi
}
trap cleanup EXIT
# Waits up to $2 tenths of a second for process $1 to end; true when it did.
ended() { local i; for ((i = 0; i < $2; i++)); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.1; done; ! kill -0 "$1" 2>/dev/null; }
began=$(date +%s)

# The simulated sonar head on a pseudo-terminal; the sonar's ports point at it.
"$bin/orvek-headsim" --link "$state/head" > "$state/headsim.txt" &
headsim=$!
pids+=($headsim)
for _ in $(seq 50); do [ -e "$state/head" ] && break; sleep 0.1; done
export ORVEK_SERIAL_MAP="COM1=$state/head;COM2=$state/head"

# A display of its own, whatever the caller's names: the run lasts its seconds and is the same on
# every machine.
unset WAYLAND_DISPLAY QT_QPA_PLATFORM
display=""
if command -v Xvfb >/dev/null; then
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3> "$state/display" 2>/dev/null &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$state/display" ] && break; sleep 0.1; done
  [ -s "$state/display" ] && display=":$(head -n1 "$state/display")"
fi
if [ -n "$display" ]; then
  export DISPLAY="$display"
else
  unset DISPLAY
  export QT_QPA_PLATFORM=offscreen
fi

# The broker; its IO thread loads the time library, which starts the time service. The witness, a
# client subscribed to every message, registers as soon as the broker runs and counts what it delivers.
"$bin/orvek-px" l &
broker=$!
pids+=($broker)
"$bin/orvek-witness" watch "$state/witness.txt" > /dev/null &
witness=$!
pids+=($witness)
timesvc=""
for _ in $(seq 300); do
  timesvc=$(for p in $(inside); do [ "$(basename "$(readlink "/proc/$p/exe")")" != orvek-time ] || echo "$p"; done | head -n1)
  [ -n "$timesvc" ] && [ -s "$ORVEK_CONFIG_DIR/TIME.LOG" ] && break  # it logs its first source once registered
  sleep 0.1
done

# The sonar program, run from the demo folder, where its settings file "Benthix.ini" lives.
cat > "$state/Benthix.ini" <<'INI'
[System]
Sensor=SONAR
PingSync=1
[Position]
X=0
Y=0
Width=1024
Height=768
INI
cd "$state"
pictures=()
problems=()
"$bin/benthix" &
sonar=$!
pids+=($sonar)
sonar_began=$(date +%s%N)
# Its seconds, unless it ends before.
for ((i = 0; i < seconds * 10; i++)); do kill -0 "$sonar" 2>/dev/null || break; sleep 0.1; done
tenths=$(( ($(date +%s%N) - sonar_began) / 100000000 ))
sonar_ran="$(( tenths / 10 )).$(( tenths % 10 ))"
if ! kill -0 "$sonar" 2>/dev/null; then
  wait "$sonar" 2>/dev/null && status=0 || status=$?
  problems+=("the sonar program ended by itself after $sonar_ran s (status $status)")
else
  if [ -n "$display" ]; then
    for shot in "PXgui=$out/broker.png" "Time=$out/time-service.png" "Control Panel=$out/control-panel.png" \
                "Sonar Control Panel=$out/control-panel.png"; do
      [ -s "${shot#*=}" ] && continue
      "$bin/orvek-witness" pictures "$shot" 2>/dev/null || true
    done
  fi
  # A second start hands "shutdown" to the running window, which saves its picture and closes.
  timeout 20 "$bin/benthix" shutdown || echo "the running program did not take the shutdown request"
  ended "$sonar" 200 || kill "$sonar" 2>/dev/null || true
  wait "$sonar" 2>/dev/null || true
fi
ran=$(( $(date +%s) - began ))

# The end: the witness is the broker's last client, so the broker closes after it, and the time
# service ends with the broker.
kill "$witness" 2>/dev/null || true
wait "$witness" 2>/dev/null || true
ended "$broker" 150 || echo "the broker did not close by itself"
[ -n "$timesvc" ] && { ended "$timesvc" 150 || echo "the time service did not end by itself"; }
kill "$headsim" 2>/dev/null || true
wait "$headsim" 2>/dev/null || true
# The head says how many pings it answered as it ends.
pings=$(sed -n 's/.*pings answered: \([0-9]*\).*/\1/p' "$state/headsim.txt" 2>/dev/null | head -n1)
[ "${pings:-0}" -gt 0 ] || problems+=("no ping was answered by the simulated head")

for p in "$out"/*.png; do [ -s "$p" ] && pictures+=("$p"); done
[ ${#pictures[@]} -gt 0 ] || problems+=("no picture was taken")
{
  echo "=== The demo ran for $ran s (the sonar program for $sonar_ran s of it, under ${display:-no display: off screen})"
  echo "Programs started: orvek-headsim (simulated head, pid $headsim), orvek-px (broker, local-only, pid $broker),"
  echo "  orvek-time (time service, started by the broker's time library, pid ${timesvc:-none seen}), benthix (sonar program),"
  echo "  orvek-witness (a client counting the broker's messages, pid $witness)"
  echo "Pings: ${pings:-no count} answered by the simulated head, each drawn by the sonar as one wedge of its view"
  cat "$state/witness.txt" 2>/dev/null || echo "The witness wrote no account."
  echo "Time service log, the last lines of its TIME.LOG:"
  tail -n 6 "$ORVEK_CONFIG_DIR/TIME.LOG" 2>/dev/null | sed 's/^/  /' || true
  echo "Broker log, the last lines:"
  tail -n 8 "$ORVEK_PX_LOG" 2>/dev/null | sed 's/^/  /' || true
  echo "Message boxes answered:"
  sed 's/^/  /' "$ORVEK_MSGBOX_RECORD" 2>/dev/null || true
  echo "Pictures:"
  for p in "${pictures[@]}"; do
    case "$(basename "$p")" in
      benthix.png) what="the sonar program's main window as it closed: the sonar view built up ping by ping (targets and the seabed ring), the status bar with head bearing, date and time" ;;
      broker.png) what="the broker window: the tree of this host's clients (PX, TIME, WITNESS, each instance folded) and its log; their statistics are the broker's totals above" ;;
      time-service.png) what="the time service window: the source in use, the lamp, the last jump of the clock and the Sources page" ;;
      control-panel.png) what="the sonar's control panel, as it stood during the run" ;;
      *) what="" ;;
    esac
    echo "  $p: $what"
  done
  [ ${#pictures[@]} -gt 0 ] || echo "  none"
} | tee "$out/account.txt"
[ ${#problems[@]} -eq 0 ] || { printf 'demo: %s\n' "${problems[@]}" >&2; exit 1; }
