#!/usr/bin/env bash
# The installation of a build tree, tried as a packager and a new user would (CI: the test
# install_examples).
#
#   examples/check_install.sh BUILD_DIR
# Installs BUILD_DIR into a temporary prefix (its library folder as the build was configured:
# lib, or lib/<multiarch>), checks what went where (run paths, manual pages, the lean link of the
# client library), that a tree without tests builds nothing that is not installed, builds the
# installed examples against that prefix alone, once with find_package and once with pkg-config as
# the README says for the layout, and a C project of its own with find_package alone, and runs them
# and Benthix with its sonar plug-in against a private, local-only broker (its own object root and
# key store, seeded "PX/LocalOnly"=1). Then it moves the prefix and builds and runs them again.
# Exit 77: a tool it needs is missing (the test is skipped).
set -euo pipefail
build=$(cd "$1" && pwd)
for tool in cmake pkg-config cc c++ make readelf ldd groff lexgrog; do
  command -v "$tool" > /dev/null || { echo "check_install: $tool not found" >&2; exit 77; }
done

work=$(mktemp -d /tmp/orvek-install.XXXXXX)
# Everything started here carries this object root; whatever still runs at the end is ended.
objects="$work/objects"
inside() {  # the programs of the prefix and the examples (not this script's own tools)
  local e p
  for e in $(grep -lszx "ORVEK_OBJECT_ROOT=$objects" /proc/[0-9]*/environ); do
    p=${e#/proc/}
    p=${p%/environ}
    case "$(readlink "/proc/$p/exe" 2> /dev/null)" in "$work"/*) echo "$p" ;; esac
  done
  return 0
}
cleanup() {
  local p
  for p in $(inside); do kill -9 "$p" 2> /dev/null || true; done
  if [ "${ORVEK_KEEP_INSTALL_CHECK:-0}" = 1 ]; then echo "kept in $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
fail() { echo "check_install: $*" >&2; exit 1; }

cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
libdir=$(cache CMAKE_INSTALL_LIBDIR)
plugindir=$(cache ORVEK_INSTALL_PLUGINDIR)
[ -n "$plugindir" ] || plugindir="$libdir/orvek/plugins"
source_dir=$(cache CMAKE_HOME_DIRECTORY)
case "$libdir" in /*) fail "an absolute library folder ($libdir) cannot be checked in a temporary prefix" ;; esac

prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" > "$work/install.log" || { cat "$work/install.log"; fail "install failed"; }

# --- What went where -----------------------------------------------------------------------------
for p in orvek-px orvek-time benthix orvek-keys orvek-headsim orvek-busdev; do
  [ -x "$prefix/bin/$p" ] || fail "program $p not in bin"
done
for l in orvek_platform basekit schemix pxdll time terrakit geo msg sensor ellipsa orvek_framework; do
  so="$prefix/$libdir/lib$l.so.1"
  [ -e "$so" ] || fail "library lib$l.so.1 not in $libdir"
  readelf -d "$so" | grep -q "Library soname: \[lib$l.so.1\]" || fail "lib$l.so has no versioned SONAME"
done
[ -f "$prefix/$plugindir/libsonar.so" ] || fail "the sonar plug-in is not in $plugindir"
[ ! -e "$prefix/$libdir/libsonar.so" ] || fail "the sonar plug-in lies among the libraries"
for h in pxdll/PXdll.h terrakit/terrakit.h schemix/msgfmt.hpp platform/process.hpp time/master_clock.hpp; do
  [ -f "$prefix/include/orvek/$h" ] || fail "header $h not under include/orvek"
done
[ ! -e "$prefix/include/orvek/testing" ] || fail "test-only headers installed"
[ "$(ls "$prefix/include")" = orvek ] || fail "headers outside include/orvek: $(ls "$prefix/include")"
# Every header that an installed header includes is installed too.
(cd "$prefix/include/orvek" && grep -rhoE '#include "[^"]+"' . | sed 's/#include "//; s/"$//' | sort -u) |
  while read -r h; do [ -f "$prefix/include/orvek/$h" ] || fail "an installed header includes $h, which is not installed"; done
if find "$prefix" \( -name '*_test' -o -name '*_fuzz' -o -name 'bench_*' -o -name '*.a' -o -name 'libbx_*' \) | grep -q .; then
  fail "test programs, fuzzers, benchmarks or static libraries installed: $(find "$prefix" -name '*_test' -o -name '*_fuzz' -o -name 'bench_*' -o -name '*.a' | head -3)"
fi
[ -f "$prefix/$libdir/cmake/Orvek/OrvekConfig.cmake" ] || fail "no CMake package"
for pc in pxdll time geo terrakit msg schemix; do
  [ -f "$prefix/$libdir/pkgconfig/orvek-$pc.pc" ] || fail "no pkg-config file orvek-$pc.pc"
done
# In a multiarch layout the package files lie in the library folder only, as the README says.
if [ "$libdir" != lib ]; then
  [ "$(ls "$prefix/lib")" = "${libdir#lib/}" ] || fail "beside $libdir under lib: $(ls "$prefix/lib" | tr '\n' ' ')"
fi

# Every run path of an installed program or library is a folder of the installation that holds a
# library the file needs (a library's own folder, where its siblings lie, counts for it): none of the
# build tree's.
while read -r elf; do
  runpath=$(readelf -d "$elf" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]$/\1/p; s/.*(RPATH).*\[\(.*\)\]$/\1/p')
  [ -n "$runpath" ] || fail "${elf#"$prefix"/} has no run path"
  mapfile -t needed < <(readelf -d "$elf" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p')
  IFS=: read -ra folders <<< "$runpath"
  for folder in "${folders[@]}"; do
    case "$folder" in '$ORIGIN'*) ;; *) fail "${elf#"$prefix"/}: run path $folder is not relative to the file" ;; esac
    there="$(dirname "$elf")${folder#'$ORIGIN'}"
    [ -d "$there" ] || fail "${elf#"$prefix"/}: run path $folder names no folder ($runpath)"
    holds=0
    case "$elf" in "$prefix/$libdir"/lib*.so*) [ "$folder" = '$ORIGIN' ] && holds=1 ;; esac
    for n in "${needed[@]}"; do [ -e "$there/$n" ] && holds=1; done
    [ "$holds" = 1 ] || fail "${elf#"$prefix"/}: run path $folder holds none of the libraries it needs ($runpath)"
  done
done < <(find "$prefix" -type f \( -path "$prefix/bin/*" -o -name '*.so*' \))

# The pages say where things lie and what the programs do as they are: the plug-in folder of this
# layout (in the page's own spelling, "\-" for a hyphen), the broker's stop signals as its usage
# gives them.
grep -qF -- "<prefix>/${plugindir//-/\\-}/" "$prefix/share/man/man1/benthix.1" ||
  fail "benthix.1 does not give the plug-in folder $plugindir: $(grep -F 'plugins' "$prefix/share/man/man1/benthix.1")"
! grep -qF -- "lib/orvek/plugins" "$prefix/share/doc/orvek/README.md" ||
  fail "the README gives lib/orvek/plugins: $(grep -F -- 'lib/orvek/plugins' "$prefix/share/doc/orvek/README.md")"
signals_of() { grep -oE 'SIG[A-Z]+' | sort -u | tr '\n' ' '; }
[ "$("$prefix/bin/orvek-px" --help | signals_of)" = "$(signals_of < "$prefix/share/man/man1/orvek-px.1")" ] ||
  fail "orvek-px --help gives the signals $("$prefix/bin/orvek-px" --help | signals_of), its page $(signals_of < "$prefix/share/man/man1/orvek-px.1")"

# A manual page for each program, one that formats without a warning, whose NAME says what the
# program is, and which names every option of the program's usage line.
for p in "$prefix"/bin/*; do
  name=$(basename "$p")
  page="$prefix/share/man/man1/$name.1"
  [ -f "$page" ] || fail "no manual page for $name in share/man/man1"
  warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1) || fail "$name.1 does not format: $warnings"
  [ -z "$warnings" ] || fail "$name.1: $warnings"
  lexgrog "$page" | grep -q ": \"$name - " || fail "$name.1 has no NAME line: $(lexgrog "$page")"
  for option in $("$p" --help | head -1 | sed 's/^usage: [^ ]*//' | grep -oE -- '[[ ]--?[a-z][a-z-]*' | tr -d '[ ' | sort -u); do
    grep -qF -- "${option//-/\\-}" "$page" || fail "$name.1 does not name $option of its usage"
  done
done

# The settings file's page, in section 5, and the sonar program's desktop entry.
page="$prefix/share/man/man5/TIME.INI.5"
[ -f "$page" ] || fail "no manual page TIME.INI(5) in share/man/man5"
warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1) || fail "TIME.INI.5 does not format: $warnings"
[ -z "$warnings" ] || fail "TIME.INI.5: $warnings"
lexgrog "$page" | grep -q ': "TIME.INI - ' || fail "TIME.INI.5 has no NAME line: $(lexgrog "$page")"
for key in DTLS A0 A1 TOT DTLSF WNt WNLSF DN Override Offset DisplayLocal TimeZoneString Concise DialogBox \
           UpdatePcClock Manual Source Minimum RemoteHosts; do
  grep -qw -- "$key" "$page" || fail "TIME.INI.5 does not give the key $key"
done
entry="$prefix/share/applications/orvek-benthix.desktop"
[ -f "$entry" ] || fail "no desktop entry of the sonar program in share/applications"
grep -qx 'Type=Application' "$entry" && grep -qx 'Exec=benthix %f' "$entry" && grep -qx 'TryExec=benthix' "$entry" ||
  fail "the desktop entry does not start benthix: $(cat "$entry")"
[ -x "$prefix/bin/$(sed -n 's/^TryExec=//p' "$entry")" ] || fail "the desktop entry names a program not in bin"
if command -v desktop-file-validate > /dev/null; then
  desktop-file-validate "$entry" || fail "the desktop entry does not validate"
fi

# The lean link of a client: the client library alone, the libraries it is built on private to it.
pxdll_pc="$prefix/$libdir/pkgconfig/orvek-pxdll.pc"
libs=$(PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig" pkg-config --libs orvek-pxdll)
[ "$(grep -oE -- '(^| )-l[^ ]+' <<< "$libs" | tr -d ' ')" = "-lpxdll" ] || fail "pkg-config --libs orvek-pxdll: $libs"
grep -qx 'Requires: *' "$pxdll_pc" || fail "orvek-pxdll requires for its clients: $(grep '^Requires:' "$pxdll_pc")"
grep -q '^Requires.private: .*orvek-basekit' "$pxdll_pc" || fail "orvek-pxdll: $(grep '^Requires' "$pxdll_pc")"

# A tree configured without tests builds only what is installed (and the demo's witness). It is
# configured first with the other layout's library folder: configured again, its plug-in folder
# follows the library folder.
if [ "$(cache CMAKE_GENERATOR)" = Ninja ] && command -v ninja > /dev/null; then
  other=lib/x86_64-linux-gnu
  [ "$libdir" = lib ] || other=lib
  for folder in "$other" "$libdir"; do
    cmake -S "$source_dir" -B "$work/no-tests" -G Ninja -DORVEK_TESTS=OFF -DORVEK_BENCH=OFF \
      -DCMAKE_INSTALL_LIBDIR="$folder" > "$work/no-tests.log" 2>&1 || { cat "$work/no-tests.log"; fail "no tree without tests"; }
  done
  grep -qF "/$libdir/orvek/plugins\"" "$work/no-tests/sonar/cmake_install.cmake" ||
    fail "a tree configured again with $libdir keeps the plug-in folder of $other: $(grep -o '[^"]*orvek/plugins"' "$work/no-tests/sonar/cmake_install.cmake")"
  installed=$(find "$prefix" -type f \( -path "$prefix/bin/*" -o -name '*.so*' \) -printf '%f\n')
  for built in $(ninja -C "$work/no-tests" -t targets all | sed -n 's/^\([^:]*\): [A-Z_]*LINKER.*/\1/p'); do
    file=$(basename "$built")
    case "$file" in *.a | orvek-witness) continue ;; esac
    grep -qxF -- "$file" <<< "$installed" || fail "a tree without tests builds $built, which is not installed"
  done
fi

# --- A private, local-only broker ----------------------------------------------------------------
mkdir -p "$objects" "$work/keys" "$work/config" "$work/run"
chmod 700 "$objects" "$work/run"
export ORVEK_OBJECT_ROOT="$objects" ORVEK_KEYSTORE_ROOT="$work/keys" ORVEK_CONFIG_DIR="$work/config"
export ORVEK_KEYSTORE_MACHINE_ROOT="$work/machine-keys"
export ORVEK_PX_LOG="$work/px.log" XDG_RUNTIME_DIR="$work/run" XDG_STATE_HOME="$work/state" QT_QPA_PLATFORM=offscreen
export ORVEK_SOUND_DEVICE=null
export ORVEK_MSGBOX_RECORD="$work/boxes.txt" ORVEK_MSGBOX_SCRIPT="$work/answers.txt"
export ORVEK_SERIAL_MAP="COM1=/nonexistent/orvek-port;COM2=/nonexistent/orvek-port"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}"
# A broker that a late time service started for itself alone closes soon.
export ORVEK_PX_IDLE_EXIT_MS=3000
unset ORVEK_PROGRAM_PATH ORVEK_LIBRARY_PATH ORVEK_BENTHIX_PLUGIN_DIR ORVEK_TIME_AUTOSTART ORVEK_TEST_BINARY
# Nothing of the build tree on PATH: the programs are found from the installation itself.
export PATH=/usr/local/bin:/usr/bin:/bin
echo IDOK > "$ORVEK_MSGBOX_SCRIPT"
"$prefix/bin/orvek-keys" set machine 'SOFTWARE\Orvek\PX' LocalOnly dword 1

# Waits up to 30 s until nothing of this object root runs (the broker closes after its last
# client, the time service with its broker).
settle() {
  local i
  for ((i = 0; i < 150; i++)); do [ -z "$(inside)" ] && return 0; sleep 0.2; done
  fail "programs still running after the examples: $(for p in $(inside); do readlink "/proc/$p/exe"; done | sort -u | tr '\n' ' ')"
}

# run_examples DIR LABEL: the three examples built in DIR, run against the broker of the prefix.
run_examples() {
  local dir=$1 label=$2 out
  # Built against the prefix alone: the client library the loader finds is the prefix's.
  out=$(ldd "$dir/c_client" | sed -n 's/.*libpxdll\.so\.1 => \([^ ]*\) .*/\1/p')
  [ -n "$out" ] && [ "$(realpath "$out")" = "$(realpath "$prefix/$libdir/libpxdll.so.1")" ] ||
    fail "$label: c_client does not load the prefix's client library: $(ldd "$dir/c_client" | grep pxdll)"
  for client in c_client cpp_client; do
    out=$(timeout 60 "$dir/$client") || fail "$label: $client failed: $out"
    grep -q "^received RAW~ExampleDepth@.* sequence 2, depth 13.00 m$" <<< "$out" || fail "$label: $client: $out"
    grep -q "^unregistered$" <<< "$out" || fail "$label: $client: $out"
  done
  grep -q "^a second registration is refused: Application already registered with Postex (0x20000201)$" \
    <<< "$(timeout 60 "$dir/c_client" 1)" || fail "$label: c_client does not read the last error"
  out=$(timeout 20 "$dir/geo_grid") || fail "$label: geo_grid failed: $out"
  grep -q "E 500000.000 N 6651411.190" <<< "$out" || fail "$label: geo_grid: $out"
  settle
}

# run_benthix LABEL: Benthix of the prefix binds the sonar from its plug-in folder, runs, and closes
# when a second start asks it to.
run_benthix() {
  local label=$1 bx="$work/benthix"
  rm -rf "$bx" "$ORVEK_MSGBOX_RECORD"
  mkdir -p "$bx"
  printf '[System]\nSensor=SONAR\n' > "$bx/Benthix.ini"
  (cd "$bx" && exec "$prefix/bin/benthix" > "$work/benthix.log" 2>&1) &
  local pid=$! i
  for ((i = 0; i < 200; i++)); do grep -q "Benthix Sensor Options|SONAR" "$ORVEK_MSGBOX_RECORD" 2> /dev/null && break; sleep 0.1; done
  sleep 1
  (cd "$bx" && timeout 30 "$prefix/bin/benthix" shutdown) || fail "$label: benthix shutdown was not taken"
  for ((i = 0; i < 300; i++)); do kill -0 "$pid" 2> /dev/null || break; sleep 0.1; done
  wait "$pid" || fail "$label: benthix ended with $?: $(cat "$work/benthix.log")"
  grep -q "Benthix Sensor Options|SONAR  KQA001" "$ORVEK_MSGBOX_RECORD" ||
    fail "$label: benthix did not offer the sonar: $(cat "$ORVEK_MSGBOX_RECORD" "$work/benthix.log" 2> /dev/null)"
  ! grep -q "Failed to load sensor interface libraries" "$ORVEK_MSGBOX_RECORD" || fail "$label: no plug-in found"
  settle
}

# --- The examples with find_package and with pkg-config ------------------------------------------
examples="$prefix/share/doc/orvek/examples"
[ -f "$examples/c_client.c" ] || fail "the examples are not installed"
build_cmake() {  # build_cmake PREFIX DIR
  cmake -S "$1/share/doc/orvek/examples" -B "$2" -DCMAKE_PREFIX_PATH="$1" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF \
    -DCMAKE_BUILD_TYPE=Release > "$2.log" 2>&1 && cmake --build "$2" >> "$2.log" 2>&1 ||
    { cat "$2.log"; fail "the examples do not build with find_package against $1"; }
}
build_cmake "$prefix" "$work/with-cmake"
run_examples "$work/with-cmake" "find_package"

# A C project: find_package(Orvek) without components, the client library alone; linked with
# --no-as-needed it needs the client library and nothing else of the suite.
c_only() {  # c_only PREFIX DIR
  mkdir -p "$2"
  cp "$1/share/doc/orvek/examples/c_client.c" "$2/"
  cat > "$2/CMakeLists.txt" << 'CMAKE'
cmake_minimum_required(VERSION 3.20)
project(c_only C)
find_package(Orvek CONFIG REQUIRED)
get_target_property(links Orvek::pxdll INTERFACE_LINK_LIBRARIES)
if(links MATCHES "basekit|platform")
  message(FATAL_ERROR "Orvek::pxdll passes on ${links}")
endif()
add_executable(c_client c_client.c)
target_link_libraries(c_client PRIVATE Orvek::pxdll)
target_link_options(c_client PRIVATE -Wl,--no-as-needed)
CMAKE
  cmake -S "$2" -B "$2/build" -DCMAKE_PREFIX_PATH="$1" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF > "$2.log" 2>&1 &&
    cmake --build "$2/build" >> "$2.log" 2>&1 || { cat "$2.log"; fail "a C project does not build with find_package(Orvek)"; }
  local needed
  needed=$(readelf -d "$2/build/c_client" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
  grep -q "libpxdll.so.1" <<< "$needed" || fail "the C project's client needs $needed"
  ! grep -qE "libbasekit|liborvek_platform" <<< "$needed" || fail "the C project's client needs $needed"
  local out
  out=$(timeout 60 "$2/build/c_client") || fail "the C project's client failed: $out"
  grep -q "^received RAW~ExampleDepth@.* sequence 2, depth 13.00 m$" <<< "$out" || fail "the C project's client: $out"
  settle
}
c_only "$prefix" "$work/c-only"

# The README's recipe for this layout, as typed there.
recipe=$(grep -oE "PKG_CONFIG_PATH=<prefix>/$libdir/pkgconfig make" "$prefix/share/doc/orvek/README.md" | head -1)
[ -n "$recipe" ] || fail "the installed README gives no pkg-config recipe for the $libdir layout"
cp -r "$examples" "$work/with-pkg-config"
# (split into its words: the assignment and "make"; the temporary prefix holds no blank)
(cd "$work/with-pkg-config" && env ${recipe//<prefix>/$prefix}) > "$work/pkg-config.log" 2>&1 ||
  { cat "$work/pkg-config.log"; fail "the examples do not build with the README's pkg-config recipe"; }
run_examples "$work/with-pkg-config" "pkg-config"
# The time service ran from the prefix: the time library the clients loaded started it.
[ -f "$ORVEK_CONFIG_DIR/TIME.INI" ] || fail "the time service of the prefix did not run"
grep -q "Register of local client: .*:TIME:1" "$ORVEK_PX_LOG" || fail "the time service never registered"
run_benthix "installed"

# The README's recipe for trying the examples, typed as given by a user whose shell names none of
# the suite's folders: nothing lands in the home folder, and what it started ends.
try=$(sed -n '/^    export ORVEK_OBJECT_ROOT/,/^$/p' "$prefix/share/doc/orvek/README.md" | sed 's/^    //')
grep -q "c_client" <<< "$try" || fail "the installed README gives no recipe for trying the examples"
mkdir -p "$work/home" "$work/try" "$work/try-tmp"
ln -s "$work/with-cmake" "$work/try/build-examples"
(cd "$work/try" && env -u ORVEK_OBJECT_ROOT -u ORVEK_KEYSTORE_ROOT -u ORVEK_CONFIG_DIR -u ORVEK_PX_LOG \
  -u XDG_STATE_HOME -u XDG_CONFIG_HOME HOME="$work/home" TMPDIR="$work/try-tmp" \
  bash -euc "${try//<prefix>/$prefix}") > "$work/try.log" 2>&1 || { cat "$work/try.log"; fail "the README's recipe failed"; }
grep -q "^unregistered$" "$work/try.log" || fail "the README's recipe: $(cat "$work/try.log")"
tried() { grep -lsz "ORVEK_OBJECT_ROOT=$work/try-tmp/" /proc/[0-9]*/environ | sed 's,/proc/\([0-9]*\)/environ,\1,'; }
for ((i = 0; i < 150; i++)); do [ -z "$(tried)" ] && break; sleep 0.2; done
[ -z "$(tried)" ] || fail "the README's recipe left programs running: $(tried | tr '\n' ' ')"
[ -z "$(find "$work/home" -mindepth 1 | head -3)" ] ||
  fail "the README's recipe wrote into the home folder: $(find "$work/home" -mindepth 1 -type f | tr '\n' ' ')"

# --- The prefix moved ----------------------------------------------------------------------------
mv "$prefix" "$work/moved"
prefix="$work/moved"
rm -f "$ORVEK_CONFIG_DIR/TIME.INI"
build_cmake "$prefix" "$work/moved-cmake"
run_examples "$work/moved-cmake" "moved prefix"
[ -f "$ORVEK_CONFIG_DIR/TIME.INI" ] || fail "the time service of the moved prefix did not run"
run_benthix "moved prefix"
echo "check_install: $SECONDS s: $libdir layout installed, examples built with find_package and pkg-config, run from the prefix and after moving it"
