# The Windows 95 package, built for i686: the miniport ksparide.mpd and the
# four programs. Included by the top-level CMakeLists.txt when it is
# configured with cmake/mingw-i686.cmake (the host tree does that itself, as
# an external project).

set(KS_WIN32_COMPILE_OPTIONS -Wall -Wextra -Wpedantic -O2 -fno-exceptions -fno-rtti -fno-threadsafe-statics
                             -fno-asynchronous-unwind-tables -fno-stack-protector -mno-stack-arg-probe)

# --- ksparide.mpd --------------------------------------------------------------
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

add_executable(ksparide_mpd ${KS_MPD_SOURCES} ${KS_MPD_PLATFORM})
add_dependencies(ksparide_mpd scsiport_import)
set_target_properties(ksparide_mpd PROPERTIES OUTPUT_NAME ksparide SUFFIX .mpd)
target_include_directories(ksparide_mpd PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_options(ksparide_mpd PRIVATE ${KS_WIN32_COMPILE_OPTIONS} -ffreestanding)
# No C runtime and no start-up code: libgcc only for 64-bit division helpers.
set_target_properties(ksparide_mpd PROPERTIES LINKER_LANGUAGE CXX)
set(CMAKE_CXX_STANDARD_LIBRARIES "")
target_link_options(ksparide_mpd PRIVATE -nostdlib -nostartfiles
                    -Wl,--subsystem,native:4.0 -Wl,--entry,_ksparide_entry@8
                    -Wl,--enable-reloc-section -Wl,--disable-dynamicbase -Wl,--disable-nxcompat
                    -Wl,--image-base,0x10000 -Wl,--major-os-version,4 -Wl,--minor-os-version,0
                    -Wl,--major-image-version,1 -Wl,--minor-image-version,0)
target_link_libraries(ksparide_mpd PRIVATE ${KS_SCSIPORT_LIB} gcc)

# A static constructor would never run: the port layer calls no start-up code.
add_custom_command(TARGET ksparide_mpd POST_BUILD
                   COMMAND ${CMAKE_COMMAND} -DNM=i686-w64-mingw32-nm -DIMAGE=$<TARGET_FILE:ksparide_mpd>
                           -P ${CMAKE_SOURCE_DIR}/cmake/check_no_constructors.cmake)
