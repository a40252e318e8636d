#!/usr/bin/env bash
# The demo: broker, time service and the sonar program with a simulated head, local-only.
set -euo pipefail
build=$1; shift || true
bin="$build/bin"
state=$(mktemp -d /tmp/orvek-demo.XXXXXX)
export ORVEK_OBJECT_ROOT="$state/objects"
export ORVEK_KEYSTORE_ROOT="$state/keys"
export ORVEK_PX_LOG="$state/px.log"
mkdir -p "$ORVEK_OBJECT_ROOT" "$ORVEK_KEYSTORE_ROOT"
# Brokers run local-only here: nothing leaves this machine.
mkdir -p "$ORVEK_KEYSTORE_ROOT/machine/SOFTWARE/Orvek/PX"
echo "built programs:"; ls "$bin" 2>/dev/null || true
echo "demo state in $state"
