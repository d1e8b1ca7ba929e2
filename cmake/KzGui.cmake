# kz_gui_test(target [SCREEN WxHxD])
# A GUI test program (made with kz_add_gtest) runs in a private X server: scripts/with-xvfb.sh becomes the
# target's emulator, so gtest discovery, ctest and `make test` all start it through the wrapper. Screenshots
# go below build/<preset>/screenshots/<test>/ (KZ_SCREENSHOT_DIR in the test's environment).
function(kz_gui_test target)
  cmake_parse_arguments(ARG "" "SCREEN" "" ${ARGN})
  set(emulator ${CMAKE_SOURCE_DIR}/scripts/with-xvfb.sh)
  set(environment "KZ_SCREENSHOT_DIR=${CMAKE_BINARY_DIR}/screenshots/${target}" "KZ_XVFB_TIMEOUT=600")
  if(ARG_SCREEN)
    list(APPEND environment "KZ_XVFB_SCREEN=${ARG_SCREEN}")
  endif()
  set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR "${emulator}")
  set_property(TEST ${target} APPEND PROPERTY ENVIRONMENT ${environment})
endfunction()
