# The bench's Windows tree: x86-64 PE images of the same program sources, for
# 64-bit Wine (the only Wine these machines run).
set(KS_MINGW_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
