# Build helpers shared by every deliverable: warnings, sanitizers, tests, fuzzers.
include_guard(GLOBAL)

set(ORVEK_INCLUDE_DIR ${CMAKE_SOURCE_DIR}/include)
set(ORVEK_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})

# --- Installation layout -----------------------------------------------------------
# The GNU folders under the prefix: programs in bin, shared libraries in lib (or lib/<multiarch>),
# headers under include/orvek (the paths the code includes hold beneath it), Benthix's sensor
# interface libraries in a folder of their own, the CMake package and the pkg-config files beside
# the libraries, documentation and examples in share/doc/orvek. Test programs, fixtures, fuzzers
# and benchmarks are never installed.
include(GNUInstallDirs)
set(ORVEK_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/orvek)
# The plug-in folder follows the library folder unless one is named: a tree configured again with
# another library folder gets the plug-in folder beneath it (ORVEK_PLUGINDIR is the one in use).
set(ORVEK_INSTALL_PLUGINDIR "" CACHE STRING
    "Folder of Benthix's sensor interface libraries (relative: under the prefix; empty: <libdir>/orvek/plugins)")
if(ORVEK_INSTALL_PLUGINDIR)
  set(ORVEK_PLUGINDIR ${ORVEK_INSTALL_PLUGINDIR})
else()
  set(ORVEK_PLUGINDIR ${CMAKE_INSTALL_LIBDIR}/orvek/plugins)
endif()
set(ORVEK_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Orvek)
set(ORVEK_INSTALL_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# _orvek_relative(<out> <from> <to>): the path from one install folder to another ("../bin").
function(_orvek_relative out from to)
  foreach(v from to)
    if(NOT IS_ABSOLUTE "${${v}}")
      set(${v} "${CMAKE_INSTALL_PREFIX}/${${v}}")
    endif()
  endforeach()
  file(RELATIVE_PATH rel "${from}" "${to}")
  string(REGEX REPLACE "/$" "" rel "${rel}")
  if(rel STREQUAL "")
    set(rel ".")
  endif()
  set(${out} "${rel}" PARENT_SCOPE)
endfunction()
_orvek_relative(ORVEK_REL_LIB_TO_BIN ${CMAKE_INSTALL_LIBDIR} ${CMAKE_INSTALL_BINDIR})
_orvek_relative(ORVEK_REL_BIN_TO_LIB ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_LIBDIR})
_orvek_relative(ORVEK_REL_BIN_TO_PLUGINS ${CMAKE_INSTALL_BINDIR} ${ORVEK_PLUGINDIR})
_orvek_relative(ORVEK_REL_PLUGINS_TO_LIB ${ORVEK_PLUGINDIR} ${CMAKE_INSTALL_LIBDIR})

# The machine-wide key store: the administrator's defaults of the "machine" section, which every
# user's own store overrides; the suite only reads it. A folder of the machine, not of the prefix.
set(ORVEK_MACHINE_KEYSTORE "/etc/orvek/keys" CACHE PATH
    "Machine-wide key store, read beneath every user's own (its machine section)")

# What the platform layer knows of its build: the suite's version (--version of every program),
# the installation's folders relative to each other (the search for programs and libraries) and
# the machine-wide key store.
set(ORVEK_BUILD_FACTS
    ORVEK_SUITE_VERSION="${PROJECT_VERSION}"
    ORVEK_MACHINE_KEYSTORE="${ORVEK_MACHINE_KEYSTORE}"
    ORVEK_REL_LIB_TO_BIN="${ORVEK_REL_LIB_TO_BIN}"
    ORVEK_REL_BIN_TO_LIB="${ORVEK_REL_BIN_TO_LIB}"
    ORVEK_REL_BIN_TO_PLUGINS="${ORVEK_REL_BIN_TO_PLUGINS}"
    ORVEK_SOVERSION="${PROJECT_VERSION_MAJOR}")

# Run paths, relative to the file: in the build tree those of its links (lib/ beside bin/ and
# tests/), set again on installation to the installation's folders alone, each a folder that holds
# libraries the file needs: a program the library folder seen from bin; a library its own folder
# (orvek_install_library); a plug-in the library folder seen from the plug-in folder
# (orvek_install_plugin).
set(CMAKE_INSTALL_RPATH "$ORIGIN/${ORVEK_REL_BIN_TO_LIB}")

option(ORVEK_TSAN "Build with ThreadSanitizer (not with ORVEK_SANITIZE or ORVEK_FUZZ)" OFF)
if(ORVEK_FUZZ)
  # The fuzz tree instruments everything for coverage; the fuzzers link libFuzzer.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(ORVEK_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(ORVEK_TSAN)
  # The race detector's tree (./run tsan): ThreadSanitizer, which does not mix with ASan.
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

option(ORVEK_TESTS "Build the test binaries (./run demo leaves them out)" ON)

find_package(Threads REQUIRED)
find_package(GTest QUIET)

# orvek_defaults(<target>): our warnings (as errors), hidden visibility, include/ (in an
# installation: include/orvek, under which the same paths hold).
function(orvek_defaults target)
  target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${ORVEK_INCLUDE_DIR}>
                                              $<INSTALL_INTERFACE:${ORVEK_INSTALL_INCLUDEDIR}>)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-missing-field-initializers)
  if(ORVEK_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
    # g++ 12 reports false array-bounds and string-operation overflows inside the standard
    # library's inlined copies once optimising; they stay warnings in optimised builds.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE
        $<$<NOT:$<CONFIG:Debug>>:-Wno-error=array-bounds;-Wno-error=stringop-overflow;-Wno-error=stringop-overread;-Wno-error=restrict>)
    endif()
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
    set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden
                                               VISIBILITY_INLINES_HIDDEN ON)
  endif()
endfunction()

# orvek_gtest(<name> SOURCES ... LIBS ... [POLICY_OFF_TOO]): one GoogleTest binary, its tests
# registered with CTest one by one. Tests that start their own children re-run
# this binary; ORVEK_TEST_BINARY tells them where it is. POLICY_OFF_TOO registers
# them a second time as <name>-policy-off.*, with the speed policy off
# (ORVEK_SPEED_POLICY=0): the main road's tests hold with and without its looks and batches.
# RUN_ELSEWHERE <gtest pattern>: cases that another test runs (under a window manager, say), not
# registered on their own.
function(orvek_gtest name)
  cmake_parse_arguments(T "POLICY_OFF_TOO" "TIMEOUT;RUN_ELSEWHERE" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  if(ORVEK_FUZZ OR NOT ORVEK_TESTS)
    return()
  endif()
  if(NOT GTest_FOUND)
    message(WARNING "GoogleTest not found: ${name} not built")
    return()
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  # A source that is not there yet (a file still being written in a shared tree)
  # leaves this one test out with a warning instead of breaking everyone's
  # configure; under CI it is an error.
  foreach(src IN LISTS T_SOURCES)
    if(src MATCHES "\\$<")
      continue()  # a generator expression: known only at build time
    endif()
    if(NOT IS_ABSOLUTE ${src})
      set(src ${CMAKE_CURRENT_SOURCE_DIR}/${src})
    endif()
    string(FIND "${src}" "${CMAKE_BINARY_DIR}/" in_build)
    if(in_build EQUAL 0)
      continue()  # generated while building
    endif()
    if(NOT EXISTS ${src})
      if(DEFINED ENV{CI})
        message(FATAL_ERROR "${name}: missing source ${src}")
      endif()
      message(WARNING "${name}: missing source ${src}; test not built")
      return()
    endif()
  endforeach()
  # The defaults every test binary links (cmake/test_defaults.cpp), compiled once for all of them.
  if(NOT TARGET orvek_test_defaults)
    add_library(orvek_test_defaults OBJECT ${CMAKE_SOURCE_DIR}/cmake/test_defaults.cpp)
    orvek_defaults(orvek_test_defaults)
  endif()
  add_executable(${name} ${T_SOURCES} $<TARGET_OBJECTS:orvek_test_defaults>)
  orvek_defaults(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  orvek_version_record(${name} tests)
  include(GoogleTest)
  # A test that only runs as the child of another (its suite's name ends in "Child", or its own
  # name begins with it) is the other's helper: CTest does not list it.
  set(filter "-*Child.*:*.Child*")
  if(T_RUN_ELSEWHERE)
    string(APPEND filter ":${T_RUN_ELSEWHERE}")
  endif()
  gtest_discover_tests(${name}
    TEST_PREFIX "${name}."
    TEST_FILTER "${filter}"
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${T_TIMEOUT} ENVIRONMENT "ORVEK_TEST_BINARY=$<TARGET_FILE:${name}>" ${T_PROPERTIES})
  if(T_POLICY_OFF_TOO)
    gtest_discover_tests(${name}
      TEST_PREFIX "${name}-policy-off."
      TEST_FILTER "${filter}"
      DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT ${T_TIMEOUT} ENVIRONMENT "ORVEK_TEST_BINARY=$<TARGET_FILE:${name}>"
                 ENVIRONMENT_MODIFICATION "ORVEK_SPEED_POLICY=set:0" ${T_PROPERTIES})
  endif()
endfunction()

# orvek_fuzzer(<name> SOURCES ... LIBS ...): a libFuzzer target, built only in
# the clang fuzz tree (ORVEK_FUZZ=ON). CI runs each for a short fixed time.
# All of them build through the target orvek_fuzzers, which ./run test builds
# instead of the whole tree.
if(ORVEK_FUZZ AND NOT TARGET orvek_fuzzers)
  add_custom_target(orvek_fuzzers)
endif()
function(orvek_fuzzer name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT ORVEK_FUZZ)
    return()
  endif()
  # Private roots, no program started (cmake/fuzz_defaults.cpp), for the target and every
  # library it loads.
  add_executable(${name} ${F_SOURCES} ${CMAKE_SOURCE_DIR}/cmake/fuzz_defaults.cpp)
  add_dependencies(orvek_fuzzers ${name})
  target_include_directories(${name} PRIVATE ${ORVEK_INCLUDE_DIR})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer
                      -Wl,--dynamic-list=${CMAKE_SOURCE_DIR}/cmake/fuzz_defaults.dynlist)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
endfunction()

# Version records: see cmake/Versions.cmake (one table per deliverable).
include(Versions OPTIONAL)
if(NOT COMMAND orvek_version_record)
  function(orvek_version_record target key)
  endfunction()
endif()

# --- Install rules ---------------------------------------------------------------------
# orvek_install_library(<target> [HEADERS <folder under include/> ...])
# A shared library of the suite: its file versioned from the suite's version (libx.so.1.0.0, SONAME
# libx.so.1), installed to the library folder and exported as Orvek::<name> (the target's name
# without "orvek_"), with its header folders under include/orvek and a pkg-config file
# orvek-<name>.pc (written by orvek_install_package, once every link of the library is known).
function(orvek_install_library target)
  cmake_parse_arguments(L "" "" "HEADERS" ${ARGN})
  if(NOT TARGET ${target})
    return()
  endif()
  string(REGEX REPLACE "^orvek_" "" name ${target})
  set_target_properties(${target} PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
                                             EXPORT_NAME ${name} ORVEK_PACKAGE_NAME ${name})
  target_compile_features(${target} INTERFACE cxx_std_20)
  if(ORVEK_SANITIZE)
    # A client of a sanitized build must load the sanitizers' run-time first.
    target_link_options(${target} INTERFACE $<INSTALL_INTERFACE:-fsanitize=address,undefined>)
  endif()
  set_property(TARGET ${target} PROPERTY INSTALL_RPATH "$ORIGIN")
  # (installed by orvek_install_package, into the package's Qt-free part or its Qt part)
  foreach(dir IN LISTS L_HEADERS)
    install(DIRECTORY ${ORVEK_INCLUDE_DIR}/${dir} DESTINATION ${ORVEK_INSTALL_INCLUDEDIR} COMPONENT Development)
  endforeach()
  set_property(GLOBAL APPEND PROPERTY ORVEK_INSTALLED_LIBRARIES ${target})
endfunction()

# orvek_install_program(<target> ...): programs to bin.
function(orvek_install_program)
  foreach(target IN LISTS ARGN)
    if(TARGET ${target})
      install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)
    endif()
  endforeach()
endfunction()

# orvek_install_plugin(<target>): a sensor interface library of Benthix, into the plug-in folder
# (unversioned: the host loads every "*.so" there). In the build tree a link to it is made in
# lib/orvek/plugins, the plug-in folder of the build tree's programs.
function(orvek_install_plugin target)
  if(NOT TARGET ${target})
    return()
  endif()
  # The library folder seen from the plug-in folder; in the build tree also lib/ seen from the
  # plug-in's link in lib/orvek/plugins (besides its own folder, where it is loaded from lib/ itself).
  set_property(TARGET ${target} PROPERTY INSTALL_RPATH "$ORIGIN/${ORVEK_REL_PLUGINS_TO_LIB}")
  set_property(TARGET ${target} PROPERTY BUILD_RPATH "$ORIGIN/../..")
  install(TARGETS ${target} LIBRARY DESTINATION ${ORVEK_PLUGINDIR} COMPONENT Runtime)
  set(folder ${CMAKE_LIBRARY_OUTPUT_DIRECTORY}/orvek/plugins)
  add_custom_command(TARGET ${target} POST_BUILD
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
                     COMMAND ${CMAKE_COMMAND} -E create_symlink ../../$<TARGET_FILE_NAME:${target}>
                             ${folder}/$<TARGET_FILE_NAME:${target}>
                     VERBATIM)
endfunction()

# _orvek_pc_links(<target> <public>): appends the pkg-config names and flags of a target's links
# to _orvek_pc_requires, _orvek_pc_requires_private and _orvek_pc_libs_private of the caller;
# static libraries (built into the target) are followed into their own links, as private ones.
function(_orvek_pc_links target public)
  get_target_property(links ${target} LINK_LIBRARIES)
  get_target_property(iface ${target} INTERFACE_LINK_LIBRARIES)
  if(NOT links)
    set(links "")
  endif()
  if(NOT iface)
    set(iface "")
  endif()
  foreach(item IN LISTS links)
    if(item MATCHES "^\\$<")
      continue()  # generator expressions: only the build's own objects
    endif()
    set(pc "")
    # (the packages' imported targets are seen only in the folder that found them)
    if(item MATCHES "^Qt6::(.+)$")
      set(pc "Qt6${CMAKE_MATCH_1}")
    elseif(item STREQUAL "Threads::Threads")
      list(APPEND _orvek_pc_libs_private "-pthread")
    elseif(item STREQUAL "ALSA::ALSA")
      set(pc "alsa")
    elseif(TARGET ${item})
      get_target_property(type ${item} TYPE)
      get_target_property(pkg ${item} ORVEK_PACKAGE_NAME)
      if(pkg)
        set(pc "orvek-${pkg}")
      elseif(type STREQUAL "STATIC_LIBRARY" OR type STREQUAL "OBJECT_LIBRARY")
        _orvek_pc_links(${item} OFF)
      endif()
    elseif(item MATCHES "^-")
      list(APPEND _orvek_pc_libs_private "${item}")
    elseif(NOT item STREQUAL "")
      list(APPEND _orvek_pc_libs_private "-l${item}")
    endif()
    if(pc)
      if(public AND item IN_LIST iface)
        list(APPEND _orvek_pc_requires ${pc})
      else()
        list(APPEND _orvek_pc_requires_private ${pc})
      endif()
    endif()
  endforeach()
  foreach(v _orvek_pc_requires _orvek_pc_requires_private _orvek_pc_libs_private)
    set(${v} "${${v}}" PARENT_SCOPE)
  endforeach()
endfunction()

function(_orvek_pkg_config target)
  get_target_property(name ${target} ORVEK_PACKAGE_NAME)
  get_target_property(file ${target} OUTPUT_NAME)
  if(NOT file)
    set(file ${target})
  endif()
  get_target_property(key ${target} ORVEK_VERSION_RECORD)
  get_property(product GLOBAL PROPERTY ORVEK_VERSION_${key}_PRODUCT)
  get_property(description GLOBAL PROPERTY ORVEK_VERSION_${key}_DESCRIPTION)
  set(_orvek_pc_requires "")
  set(_orvek_pc_requires_private "")
  set(_orvek_pc_libs_private "")
  _orvek_pc_links(${target} ON)
  list(REMOVE_DUPLICATES _orvek_pc_requires)
  list(REMOVE_DUPLICATES _orvek_pc_requires_private)
  if(_orvek_pc_requires)
    list(REMOVE_ITEM _orvek_pc_requires_private ${_orvek_pc_requires})
  endif()
  list(REMOVE_DUPLICATES _orvek_pc_libs_private)
  list(JOIN _orvek_pc_requires " " PC_REQUIRES)
  list(JOIN _orvek_pc_requires_private " " PC_REQUIRES_PRIVATE)
  list(JOIN _orvek_pc_libs_private " " PC_LIBS_PRIVATE)
  set(PC_NAME "orvek-${name}")
  set(PC_DESCRIPTION "${product}: ${description} (Orvek survey suite)")
  set(PC_LIB ${file})
  # Relocatable: the prefix is found from the file's own folder.
  _orvek_relative(PC_PREFIX ${ORVEK_INSTALL_PKGCONFIGDIR} ${CMAKE_INSTALL_PREFIX})
  string(REGEX REPLACE "/$" "" PC_PREFIX "${PC_PREFIX}")
  set(PC_PREFIX "\${pcfiledir}/${PC_PREFIX}")
  foreach(dir LIBDIR INCLUDEDIR)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
      set(PC_${dir} "${CMAKE_INSTALL_${dir}}")
    else()
      set(PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
    endif()
  endforeach()
  set(PC_LIBS_EXTRA "")
  if(ORVEK_SANITIZE)
    set(PC_LIBS_EXTRA " -fsanitize=address,undefined")
  endif()
  configure_file(${ORVEK_CMAKE_DIR}/orvek.pc.in ${CMAKE_BINARY_DIR}/package/pkgconfig/${PC_NAME}.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/package/pkgconfig/${PC_NAME}.pc DESTINATION ${ORVEK_INSTALL_PKGCONFIGDIR}
          COMPONENT Development)
endfunction()

# _orvek_uses_qt(<target> <out>): whether the target needs Qt: its own links, public or private,
# or those of the suite's libraries it links.
function(_orvek_uses_qt target out)
  set(uses OFF)
  get_target_property(links ${target} INTERFACE_LINK_LIBRARIES)
  get_target_property(private ${target} LINK_LIBRARIES)
  if(private)
    list(APPEND links ${private})
  endif()
  foreach(item IN LISTS links)
    if(item MATCHES "^Qt6::")
      set(uses ON)
    elseif(TARGET ${item})
      get_target_property(pkg ${item} ORVEK_PACKAGE_NAME)
      if(pkg)
        _orvek_uses_qt(${item} sub)
        if(sub)
          set(uses ON)
        endif()
      endif()
    endif()
  endforeach()
  set(${out} ${uses} PARENT_SCOPE)
endfunction()

# orvek_install_package(): the CMake package (find_package(Orvek): Orvek::<name> for each library
# above) and the pkg-config files. Called once, after every directory.
function(orvek_install_package)
  get_property(libs GLOBAL PROPERTY ORVEK_INSTALLED_LIBRARIES)
  if(NOT libs)
    return()
  endif()
  set(names "")
  set(qt "")
  # Two parts: the libraries without Qt, which every client loads (a C project too), and those
  # with windows, loaded where Qt is found.
  foreach(target IN LISTS libs)
    get_target_property(name ${target} ORVEK_PACKAGE_NAME)
    list(APPEND names ${name})
    _orvek_uses_qt(${target} uses)
    set(set OrvekTargets)
    if(uses)
      list(APPEND qt ${name})
      set(set OrvekQtTargets)
    endif()
    install(TARGETS ${target} EXPORT ${set}
            LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime NAMELINK_COMPONENT Development)
    _orvek_pkg_config(${target})
  endforeach()
  list(JOIN names " " ORVEK_PACKAGE_COMPONENTS)
  list(JOIN qt " " ORVEK_PACKAGE_QT_COMPONENTS)
  install(EXPORT OrvekTargets NAMESPACE Orvek:: DESTINATION ${ORVEK_INSTALL_CMAKEDIR} COMPONENT Development)
  if(qt)
    install(EXPORT OrvekQtTargets NAMESPACE Orvek:: DESTINATION ${ORVEK_INSTALL_CMAKEDIR} COMPONENT Development)
  endif()
  include(CMakePackageConfigHelpers)
  configure_package_config_file(${ORVEK_CMAKE_DIR}/OrvekConfig.cmake.in ${CMAKE_BINARY_DIR}/package/OrvekConfig.cmake
                                INSTALL_DESTINATION ${ORVEK_INSTALL_CMAKEDIR}
                                PATH_VARS CMAKE_INSTALL_BINDIR ORVEK_PLUGINDIR)
  write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/OrvekConfigVersion.cmake
                                   VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${CMAKE_BINARY_DIR}/package/OrvekConfig.cmake ${CMAKE_BINARY_DIR}/package/OrvekConfigVersion.cmake
          DESTINATION ${ORVEK_INSTALL_CMAKEDIR} COMPONENT Development)
endfunction()
