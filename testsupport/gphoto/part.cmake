# gphoto2 against each simulated camera process (camera_simulator), one CTest
# test per camera, each in a network namespace of its own: the cameras'
# fixed ports stay the run's alone. Without gphoto2 the cases skip.
set(gphoto_profiles canon nikon fujifilm adaptable sonyptp)
_tolva_library_test_left_out(gphoto_left_out)
_tolva_test_binary(gphoto_client_tests "${CMAKE_CURRENT_LIST_DIR}/GphotoClientTests.cpp" "canonsim;Qt6::Gui"
  "TOLVA_CAMERA_SIMULATOR=\"$<TARGET_FILE:camera_simulator>\"" camera_simulator)
if(gphoto_left_out)
  set_target_properties(gphoto_client_tests PROPERTIES EXCLUDE_FROM_ALL TRUE)
else()
  foreach(profile ${gphoto_profiles})
    add_test(NAME gphoto_${profile}_tests
      COMMAND gphoto_client_tests --gtest_filter=Simulators/GphotoClient.*/${profile}_*
              --gtest_output=xml:${CMAKE_BINARY_DIR}/test-results/gphoto_${profile}_tests.xml)
    set_tests_properties(gphoto_${profile}_tests PROPERTIES TIMEOUT 600 SKIP_RETURN_CODE ${TOLVA_SKIP_RETURN_CODE}
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;TOLVA_TEST_OWN_NETWORK=1;${TOLVA_SANITIZER_TEST_ENVIRONMENT};${TOLVA_LEFTOVER_THREADS_ENVIRONMENT}")
  endforeach()
endif()
