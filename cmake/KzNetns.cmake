# kz_netns_test(target)
# A test program (made with kz_add_gtest) whose every run, ctest's and a developer's through ctest, starts in
# a private network namespace of its own: scripts/with-netns.sh becomes the target's emulator. Whatever the
# program sends (discovery broadcasts, a fake camera's stream) stays inside that namespace.
function(kz_netns_test target)
  set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR "${CMAKE_SOURCE_DIR}/scripts/with-netns.sh")
endfunction()
