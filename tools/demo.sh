#!/usr/bin/env bash
# The demo: broker, time service and the sonar program driving a simulated head, all local-only.
#
#   tools/demo.sh BUILD_DIR [SECONDS]
# With a display (DISPLAY set) the sonar program's window stays until it is closed; without one it
# runs under a virtual display (Xvfb) or off screen for SECONDS (default 20). Then a second start of
# the program ("benthix shutdown") asks the running one to close, and the running one saves a
# picture of its window as it closes ("benthix.png" in the demo folder, named in the output).
# Message boxes and the program's own dialogs answer OK by themselves (ORVEK_MSGBOX_SCRIPT).
set -euo pipefail
build=$(cd "$1" && pwd); seconds=${2:-20}
bin="$build/bin"
state=$(mktemp -d /tmp/orvek-demo.XXXXXX)
export ORVEK_OBJECT_ROOT="$state/objects"
export ORVEK_KEYSTORE_ROOT="$state/keys"
export ORVEK_CONFIG_DIR="$state/config"
export ORVEK_PX_LOG="$state/px.log"
export ORVEK_MSGBOX_RECORD="$state/messages.txt"
export ORVEK_MSGBOX_SCRIPT="$state/answers.txt"
export ORVEK_BENTHIX_PICTURE="$state/benthix.png"
export ASAN_OPTIONS=detect_leaks=0
mkdir -p "$ORVEK_OBJECT_ROOT" "$ORVEK_KEYSTORE_ROOT" "$ORVEK_CONFIG_DIR"
# Every message box (and the sensor options dialog) is answered OK.
echo IDOK > "$ORVEK_MSGBOX_SCRIPT"
chmod 700 "$ORVEK_OBJECT_ROOT"

# Brokers run local-only here: nothing leaves this machine.
"$bin/orvek-keys" --root "$ORVEK_KEYSTORE_ROOT" set machine 'SOFTWARE\Orvek\PX' LocalOnly dword 1

pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

# The simulated sonar head on a pseudo-terminal; the sonar's ports point at it.
"$bin/orvek-headsim" --link "$state/head" > "$state/headsim.txt" &
pids+=($!)
for _ in $(seq 50); do [ -e "$state/head" ] && break; sleep 0.1; done
export ORVEK_SERIAL_MAP="COM1=$state/head;COM2=$state/head"

# The broker; its IO thread loads the time library, which starts the time service.
"$bin/orvek-px" l &
pids+=($!)
for _ in $(seq 100); do grep -q . "$ORVEK_PX_LOG" 2>/dev/null && break; sleep 0.1; done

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
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  if command -v Xvfb >/dev/null; then
    Xvfb :97 -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    pids+=($!)
    export DISPLAY=:97
    sleep 1
  else
    export QT_QPA_PLATFORM=offscreen
  fi
  "$bin/benthix" &
  sonar=$!
  pids+=($sonar)
  sleep "$seconds"
  # A second start hands "shutdown" to the running window, which saves its picture and closes.
  timeout 20 "$bin/benthix" shutdown || echo "the running program did not take the shutdown request"
  for _ in $(seq 100); do kill -0 "$sonar" 2>/dev/null || break; sleep 0.2; done
  kill "$sonar" 2>/dev/null || true
  wait "$sonar" 2>/dev/null || true
else
  "$bin/benthix" || true
fi

echo "--- broker log ($ORVEK_PX_LOG)"
cat "$ORVEK_PX_LOG" 2>/dev/null | tail -20 || true
echo "--- message boxes"
cat "$ORVEK_MSGBOX_RECORD" 2>/dev/null || true
if [ -s "$ORVEK_BENTHIX_PICTURE" ]; then
  echo "--- picture of the sonar program's window: $ORVEK_BENTHIX_PICTURE"
else
  echo "--- no picture of the sonar program's window was saved"
fi
echo "demo state in $state"
