# The Windows 95 package, built for i686: the miniport ksparide.mpd and the
# four programs. Included by the top-level CMakeLists.txt when it is
# configured with cmake/mingw-i686.cmake (the host tree does that itself, as
# an external project).
#
# The same file builds the bench's x86-64 tree (cmake/mingw-x86_64.cmake,
# build/<preset>/win64): the four programs from the same sources, for 64-bit
# Wine, and the bench's WNASPI32.DLL; no miniport, which only the i686 tree makes.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(KS_WIN64 ON)
else()
  set(KS_WIN64 OFF)
endif()

set(KS_WIN32_COMPILE_OPTIONS -Wall -Wextra -Wpedantic -O2 -fno-exceptions -fno-rtti -fno-threadsafe-statics
                             -fno-asynchronous-unwind-tables -fno-stack-protector -mno-stack-arg-probe)

# --- ksparide.mpd --------------------------------------------------------------
if(NOT KS_WIN64)
# The code of driver/ as it is, plus the real platform's side of its interface:
# IN/OUT for port I/O, INT 20h for the VMM, the stdcall shim to SCSIPORT.SYS.
file(GLOB_RECURSE KS_MPD_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/driver/*.cpp)
list(FILTER KS_MPD_SOURCES EXCLUDE REGEX "_test\\.cpp$")
file(GLOB KS_MPD_PLATFORM CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/platform/win95/*.cpp)

set(KS_SCSIPORT_LIB ${CMAKE_BINARY_DIR}/libscsiport.a)
add_custom_command(OUTPUT ${KS_SCSIPORT_LIB}
                   COMMAND ${KS_DLLTOOL} -k -d ${CMAKE_SOURCE_DIR}/platform/win95/scsiport.def -l ${KS_SCSIPORT_LIB}
                   DEPENDS ${CMAKE_SOURCE_DIR}/platform/win95/scsiport.def
                   COMMENT "SCSIPORT.SYS import library")
add_custom_target(scsiport_import DEPENDS ${KS_SCSIPORT_LIB})

# A miniport image: a native-subsystem PE with the stdcall shim as its entry,
# no C runtime and no start-up code (libgcc only for 64-bit division).
set(CMAKE_CXX_STANDARD_LIBRARIES "")
function(ks_miniport_image target output)
  add_executable(${target} ${ARGN} ${KS_MPD_PLATFORM})
  add_dependencies(${target} scsiport_import)
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${output} SUFFIX .mpd LINKER_LANGUAGE CXX)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_options(${target} PRIVATE ${KS_WIN32_COMPILE_OPTIONS} -ffreestanding)
  target_link_options(${target} PRIVATE -nostdlib -nostartfiles
                      -Wl,--subsystem,native:4.0 -Wl,--entry,_ksparide_entry@8
                      -Wl,--enable-reloc-section -Wl,--disable-dynamicbase -Wl,--disable-nxcompat
                      -Wl,--image-base,0x10000 -Wl,--major-os-version,4 -Wl,--minor-os-version,0
                      -Wl,--major-image-version,1 -Wl,--minor-image-version,0)
  target_link_libraries(${target} PRIVATE ${KS_SCSIPORT_LIB} gcc)
  # A static constructor would never run: the port layer calls no start-up code.
  add_custom_command(TARGET ${target} POST_BUILD
                     COMMAND ${CMAKE_COMMAND} -DNM=i686-w64-mingw32-nm -DIMAGE=$<TARGET_FILE:${target}>
                             -P ${CMAKE_SOURCE_DIR}/cmake/check_no_constructors.cmake)
endfunction()

ks_miniport_image(ksparide_mpd ksparide ${KS_MPD_SOURCES})

# Images that fail on purpose, for the emulated CPU's tests (tests/win32).
set(KS_NTOSKRNL_LIB ${CMAKE_BINARY_DIR}/libntoskrnl_test.a)
add_custom_command(OUTPUT ${KS_NTOSKRNL_LIB}
                   COMMAND ${KS_DLLTOOL} -k -d ${CMAKE_SOURCE_DIR}/tests/win32/ntoskrnl.def -l ${KS_NTOSKRNL_LIB}
                   DEPENDS ${CMAKE_SOURCE_DIR}/tests/win32/ntoskrnl.def)
add_custom_target(ntoskrnl_test_import DEPENDS ${KS_NTOSKRNL_LIB})
foreach(fault wild_pointer endless_loop divide unknown_import)
  string(TOUPPER ${fault} definition)
  ks_miniport_image(fault_${fault} fault_${fault} ${CMAKE_SOURCE_DIR}/tests/win32/faulty_miniport.cpp)
  target_compile_definitions(fault_${fault} PRIVATE FAULT_${definition})
endforeach()
add_dependencies(fault_unknown_import ntoskrnl_test_import)
target_link_libraries(fault_unknown_import PRIVATE ${KS_NTOSKRNL_LIB})
endif()

# --- The programs ----------------------------------------------------------------
enable_language(RC)
# 32-bit GUI programs for Windows 95 (subsystem 4.0). Stock Windows 95 has no C
# runtime DLL, so they link none: their own entry point (tools/common/
# program_start.h), the compiler's memory routines from platform/win95, and
# the system DLLs' import libraries.
set(KS_WNASPI32_LIB ${CMAKE_BINARY_DIR}/libwnaspi32.a)
add_custom_command(OUTPUT ${KS_WNASPI32_LIB}
                   COMMAND ${KS_DLLTOOL} -d ${CMAKE_SOURCE_DIR}/tools/common/wnaspi32.def -l ${KS_WNASPI32_LIB}
                   DEPENDS ${CMAKE_SOURCE_DIR}/tools/common/wnaspi32.def
                   COMMENT "WNASPI32.DLL import library (SendASPI32Command by ordinal)")
add_custom_target(wnaspi32_import DEPENDS ${KS_WNASPI32_LIB})

# The entry's name as the linker sees it: stdcall decoration in the i686 build only.
if(KS_WIN64)
  set(KS_PROGRAM_ENTRY ks_program_start)
else()
  set(KS_PROGRAM_ENTRY _ks_program_start@0)
endif()

# COMMON names the files of tools/common the program is built with.
function(ks_windows_program name)
  cmake_parse_arguments(PROGRAM "ASPI" "" "LIBS;COMMON" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/${name}/*.cpp ${CMAKE_SOURCE_DIR}/tools/${name}/*.rc)
  list(FILTER sources EXCLUDE REGEX "_test\\.cpp$")
  list(TRANSFORM PROGRAM_COMMON PREPEND ${CMAKE_SOURCE_DIR}/tools/common/)
  list(APPEND sources ${PROGRAM_COMMON})
  add_executable(${name} WIN32 ${sources} ${CMAKE_SOURCE_DIR}/platform/win95/freestanding.cpp)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${KS_WIN32_COMPILE_OPTIONS})
  target_compile_definitions(${name} PRIVATE WINVER=0x0400 _WIN32_WINDOWS=0x0400 _WIN32_WINNT=0x0400)
  target_link_options(${name} PRIVATE -nostdlib -nostartfiles -Wl,--entry,${KS_PROGRAM_ENTRY}
                      -Wl,--subsystem,windows:4.0 -Wl,--major-os-version,4 -Wl,--minor-os-version,0
                      -Wl,--disable-dynamicbase -Wl,--disable-nxcompat)
  target_link_libraries(${name} PRIVATE kernel32 user32 ${PROGRAM_LIBS} gcc)
  if(PROGRAM_ASPI)
    add_dependencies(${name} wnaspi32_import)
    target_link_libraries(${name} PRIVATE ${KS_WNASPI32_LIB})
  endif()
endfunction()

set(KS_DIALOG_COMMON dialog_about.cpp dialog_app.cpp dialog_exchange.cpp dialog_frame.cpp language.cpp aspi_access.cpp
                     driver_query.cpp device_node.cpp registry_text.cpp)
ks_windows_program(ksconfig ASPI LIBS advapi32 gdi32 COMMON ${KS_DIALOG_COMMON} settings_flags.cpp)
ks_windows_program(ksstatus ASPI LIBS advapi32 gdi32 COMMON ${KS_DIALOG_COMMON})
set(KS_SETUP_COMMON registry_text.cpp startup_entries.cpp startup_list.cpp)
ks_windows_program(kssetup LIBS advapi32 COMMON ${KS_SETUP_COMMON})
ks_windows_program(ksuninst LIBS advapi32 COMMON ${KS_SETUP_COMMON})

# --- The bench's ASPI layer -----------------------------------------------------
# WNASPI32.DLL of the bench (sim/aspi/wnaspi32): ASPI for Win32 for the 64-bit
# programs under Wine, reaching the simulated PC that kssim runs.
if(KS_WIN64)
  file(GLOB KS_WNASPI32_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/sim/aspi/wnaspi32/*.cpp)
  add_library(wnaspi32 SHARED ${KS_WNASPI32_SOURCES} ${CMAKE_SOURCE_DIR}/sim/aspi/wnaspi32/wnaspi32.def)
  set_target_properties(wnaspi32 PROPERTIES PREFIX "" OUTPUT_NAME WNASPI32 SUFFIX .DLL)
  target_include_directories(wnaspi32 PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_options(wnaspi32 PRIVATE -Wall -Wextra -Wpedantic -O2 -fno-exceptions -fno-rtti)
  target_link_options(wnaspi32 PRIVATE -static -static-libgcc -static-libstdc++)
  target_link_libraries(wnaspi32 PRIVATE ws2_32)
endif()

# The bench's own console tools (tests/winbench/NAME/NAME.cpp plus any extra
# sources): warnings on, linked statically so Wine needs no runtime DLLs.
function(ks_bench_tool name)
  add_executable(${name} ${CMAKE_SOURCE_DIR}/tests/winbench/${name}/${name}.cpp ${ARGN})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_options(${name} PRIVATE -Wall -Wextra -Wpedantic -O2)
  target_link_options(${name} PRIVATE -static)
endfunction()

if(KS_WIN64)
  # An ASPI client that uses ASPI as a third-party program would, importing
  # both functions by name.
  ks_bench_tool(aspi_probe)
  target_link_libraries(aspi_probe PRIVATE wnaspi32)
  # The robot: drives the dialog programs as a user would and prints what
  # their windows show.
  ks_bench_tool(robot)
  # The window host: keeps windows of given titles open while a program runs
  # and answers its message box.
  ks_bench_tool(window_host)
  # The driver query tool: the programs' driver query and device-node code as
  # a console program, for the tests of the host-adapter scan and the
  # registry search under Wine.
  set(KS_QUERY_COMMON aspi_access.cpp driver_query.cpp device_node.cpp registry_text.cpp)
  list(TRANSFORM KS_QUERY_COMMON PREPEND ${CMAKE_SOURCE_DIR}/tools/common/)
  ks_bench_tool(query_tool ${KS_QUERY_COMMON})
  add_dependencies(query_tool wnaspi32_import)
  target_link_libraries(query_tool PRIVATE ${KS_WNASPI32_LIB} advapi32)
endif()
