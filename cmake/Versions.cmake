# Version records: the one table of versions per deliverable, and orvek_version_record().
#
# Every program and library carries an allocated ELF note ".note.orvek.version"
# (owner "Orvek", type 1) with its file and product versions, flags and texts,
# generated here at configure time. include/platform/version_record.hpp reads it
# from a file (without loading it), from a loaded module or from the running program.
include_guard(GLOBAL)

set(ORVEK_COMPANY_NAME "Orvek" CACHE STRING "CompanyName text of every version record")

# orvek_version_table(<key> VERSION <text> PRODUCT <name> DESCRIPTION <text>)
# VERSION is the deliverable's version text as the system shows it ("2.07.00");
# its numbers, read as "%d.%d.%d.%d" with missing parts 0, are the file and
# product versions.
function(orvek_version_table key)
  cmake_parse_arguments(V "" "VERSION;PRODUCT;DESCRIPTION" "" ${ARGN})
  set_property(GLOBAL PROPERTY ORVEK_VERSION_${key}_VERSION "${V_VERSION}")
  set_property(GLOBAL PROPERTY ORVEK_VERSION_${key}_PRODUCT "${V_PRODUCT}")
  set_property(GLOBAL PROPERTY ORVEK_VERSION_${key}_DESCRIPTION "${V_DESCRIPTION}")
endfunction()

# --- The table: one line per deliverable -------------------------------------
# (The suite's own version, of the installed package, the libraries' SONAMEs and every program's
# --version, is the project's version in the top-level CMakeLists.txt.)
orvek_version_table(platform  VERSION "1.00.00" PRODUCT "Orvek platform" DESCRIPTION "Platform layer")
orvek_version_table(framework VERSION "1.00.00" PRODUCT "Orvek framework" DESCRIPTION "Application framework")
orvek_version_table(basekit   VERSION "1.00.00" PRODUCT "Basekit"  DESCRIPTION "Utility library")
orvek_version_table(schemix   VERSION "1.01.01" PRODUCT "Schemix"  DESCRIPTION "Message layout library")
orvek_version_table(channel   VERSION "2.07.00" PRODUCT "PX"       DESCRIPTION "Local message channel")
orvek_version_table(px        VERSION "2.07.00" PRODUCT "PX"       DESCRIPTION "Message broker")
orvek_version_table(pxdll     VERSION "2.07.00" PRODUCT "PXdll"    DESCRIPTION "Broker client library")
orvek_version_table(time      VERSION "1.00.00" PRODUCT "Time"     DESCRIPTION "Time library")
orvek_version_table(timesvc   VERSION "1.00.00" PRODUCT "TIME"     DESCRIPTION "Time service")
orvek_version_table(geo       VERSION "1.76.02" PRODUCT "Geo"      DESCRIPTION "Geodesy library (older build)")
orvek_version_table(terrakit  VERSION "1.76.02" PRODUCT "Terrakit" DESCRIPTION "Geodesy library")
orvek_version_table(ellipsa   VERSION "1.00.00" PRODUCT "Ellipsa"  DESCRIPTION "Geodesy dialog library")
orvek_version_table(msg       VERSION "1.00.00" PRODUCT "Msg"      DESCRIPTION "Message class library")
orvek_version_table(sensor    VERSION "4.00.00" PRODUCT "sensor"   DESCRIPTION "Sensor base library")
orvek_version_table(sonar     VERSION "4.00.00" PRODUCT "sonar"    DESCRIPTION "Scanning sonar plug-in")
orvek_version_table(benthix   VERSION "4.00.00" PRODUCT "Benthix"  DESCRIPTION "Sonar control and display")
orvek_version_table(tools     VERSION "1.00.00" PRODUCT "Orvek test tools" DESCRIPTION "Test and demo tool")
orvek_version_table(tests     VERSION "1.00.00" PRODUCT "Orvek tests" DESCRIPTION "Test program")

# --- Generator -----------------------------------------------------------------
function(_orvek_version_numbers text out)
  string(REGEX MATCHALL "[0-9]+" parts "${text}")
  list(LENGTH parts n)
  while(n LESS 4)
    list(APPEND parts 0)
    math(EXPR n "${n} + 1")
  endwhile()
  list(SUBLIST parts 0 4 parts)
  set(nums "")
  foreach(p IN LISTS parts)
    math(EXPR p "${p} & 65535")
    list(APPEND nums ${p})
  endforeach()
  list(JOIN nums "," joined)
  set(${out} "${joined}" PARENT_SCOPE)
endfunction()

function(_orvek_asm_text text out)  # a text and its terminating zero as .byte lines
  string(HEX "${text}" hex)
  string(REGEX REPLACE "(..)" "0x\\1," bytes "${hex}")
  set(${out} "  .byte ${bytes}0\n" PARENT_SCOPE)
endfunction()

# orvek_version_record(<target> <key> [VERSION <text>] [FILE_VERSION <text>]
#     [PRODUCT_VERSION <text>] [DEBUG ON|OFF] [STRINGS Name=Value ...] [OMIT Name ...]
#     [TRANSLATION llllcccc])
# Gives the target the record of the deliverable <key>. The optional arguments
# set a target apart (test hosts and plug-ins at other versions): VERSION sets
# both versions, FILE_VERSION/PRODUCT_VERSION one each, DEBUG the debug flag
# (default: the ORVEK_DEBUG_FLAG option, never the build type), STRINGS adds or
# replaces texts, OMIT leaves texts out, TRANSLATION sets the language and code
# page (8 hex digits, default 040904e4). Calling it again for the same target
# replaces the record.
function(orvek_version_record target key)
  if(NOT TARGET ${target})
    return()  # a test binary left out (no GoogleTest, ORVEK_TESTS=OFF, a missing source)
  endif()
  cmake_parse_arguments(R "" "VERSION;FILE_VERSION;PRODUCT_VERSION;DEBUG;TRANSLATION" "STRINGS;OMIT" ${ARGN})
  set(translation "040904e4")
  if(DEFINED R_TRANSLATION)
    string(TOLOWER "${R_TRANSLATION}" translation)
    if(NOT translation MATCHES "^[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]$")
      message(FATAL_ERROR "orvek_version_record(${target}): TRANSLATION needs 8 hex digits, got '${R_TRANSLATION}'")
    endif()
  endif()
  string(SUBSTRING "${translation}" 0 4 language)
  string(SUBSTRING "${translation}" 4 4 codepage)
  get_property(have GLOBAL PROPERTY ORVEK_VERSION_${key}_VERSION SET)
  if(NOT have)
    message(WARNING "orvek_version_record(${target}): no entry '${key}' in cmake/Versions.cmake; using 1.00.00")
    orvek_version_table(${key} VERSION "1.00.00" PRODUCT "${key}" DESCRIPTION "${target}")
  endif()
  get_property(version GLOBAL PROPERTY ORVEK_VERSION_${key}_VERSION)
  get_property(product GLOBAL PROPERTY ORVEK_VERSION_${key}_PRODUCT)
  get_property(description GLOBAL PROPERTY ORVEK_VERSION_${key}_DESCRIPTION)
  if(DEFINED R_VERSION)
    set(version "${R_VERSION}")
  endif()
  set(file_text "${version}")
  set(product_text "${version}")
  if(DEFINED R_FILE_VERSION)
    set(file_text "${R_FILE_VERSION}")
  endif()
  if(DEFINED R_PRODUCT_VERSION)
    set(product_text "${R_PRODUCT_VERSION}")
  endif()
  set(debug ${ORVEK_DEBUG_FLAG})
  if(DEFINED R_DEBUG)
    set(debug ${R_DEBUG})
  endif()
  if(debug)
    set(flags 1)
  else()
    set(flags 0)
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(file_type 1)
    set(file_name "${target}")
  else()
    set(file_type 2)
    set(file_name "lib${target}.so")
  endif()
  get_target_property(out_name ${target} OUTPUT_NAME)
  if(out_name)
    if(type STREQUAL "EXECUTABLE")
      set(file_name "${out_name}")
    else()
      set(file_name "lib${out_name}.so")
    endif()
  endif()
  _orvek_version_numbers("${file_text}" file_nums)
  _orvek_version_numbers("${product_text}" product_nums)

  set(names CompanyName FileDescription FileVersion InternalName LegalCopyright
            OriginalFilename ProductName ProductVersion)
  set(S_CompanyName "${ORVEK_COMPANY_NAME}")
  set(S_FileDescription "${description}")
  set(S_FileVersion "${file_text}")
  set(S_InternalName "${target}")
  set(S_LegalCopyright "Copyright (C) ${ORVEK_COMPANY_NAME}")
  set(S_OriginalFilename "${file_name}")
  set(S_ProductName "${product}")
  set(S_ProductVersion "${product_text}")
  foreach(pair IN LISTS R_STRINGS)
    string(FIND "${pair}" "=" eq)
    string(SUBSTRING "${pair}" 0 ${eq} name)
    math(EXPR from "${eq} + 1")
    string(SUBSTRING "${pair}" ${from} -1 value)
    if(NOT name IN_LIST names)
      list(APPEND names ${name})
    endif()
    set(S_${name} "${value}")
  endforeach()
  if(R_OMIT)
    list(REMOVE_ITEM names ${R_OMIT})
  endif()
  list(LENGTH names count)

  set(strings "")
  foreach(name IN LISTS names)
    _orvek_asm_text("${translation}" t)
    _orvek_asm_text("${name}" n)
    _orvek_asm_text("${S_${name}}" v)
    string(APPEND strings "${t}${n}${v}")
  endforeach()

  set(out ${CMAKE_CURRENT_BINARY_DIR}/version_records/${target}_version_record.cpp)
  file(CONFIGURE OUTPUT ${out} @ONLY CONTENT
"// Version record of ${target} (${key}), generated by cmake/Versions.cmake: do not edit.
// An allocated ELF note: owner \"Orvek\", type 1; layout in include/platform/version_record.hpp.
__asm__(R\"ORVEKASM(
  .pushsection .note.orvek.version,\"a\",@note
  .balign 4
  .long 6
  .long 2f - 1f
  .long 1
  .asciz \"Orvek\"
  .balign 4
1:
  .long 0x3152564f
  .short ${file_nums}
  .short ${product_nums}
  .long 0x3f
  .long ${flags}
  .long ${file_type}
  .short 1
  .short ${count}
  .short 0x${language}, 0x${codepage}
${strings}2:
  .balign 4
  .popsection
)ORVEKASM\");
")
  get_target_property(done ${target} ORVEK_VERSION_RECORD)
  if(NOT done)
    target_sources(${target} PRIVATE ${out})
    set_target_properties(${target} PROPERTIES ORVEK_VERSION_RECORD ${key})
  endif()
endfunction()
