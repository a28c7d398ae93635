# Fails when an image carries a static constructor (GCC names them _GLOBAL__sub_I_...).
execute_process(COMMAND ${NM} ${IMAGE} OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} could not read ${IMAGE}")
endif()
if(symbols MATCHES "_GLOBAL__sub_I_[A-Za-z0-9_]+")
  message(FATAL_ERROR "${IMAGE} has a static constructor (${CMAKE_MATCH_0}), which nothing would run")
endif()
