# The Windows 95 deliverables: 32-bit PE images from the i686 toolchain.
set(KS_MINGW_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
