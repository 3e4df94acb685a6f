# Adds every immediate subfolder that has a CMakeLists.txt, so that a new component
# (an app, a test folder, a benchmark) needs no edit of its parent.
function(harbrin_add_subdirs)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# One GoogleTest binary per subsystem, registered with CTest.
function(harbrin_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  # The Windows tree leaves out the test files that need Linux itself (processes, FIFOs, file
  # modes, hidapi) and gives the rest the scratch-folder and environment calls they use.
  if(WIN32)
    foreach(skip IN LISTS HARBRIN_LINUX_ONLY_TEST_SOURCES)
      list(FILTER T_SOURCES EXCLUDE REGEX "(^|/)${skip}$")
    endforeach()
    if(NOT T_SOURCES)
      return()
    endif()
  endif()
  add_executable(${name} ${T_SOURCES})
  if(WIN32)
    target_compile_options(${name} PRIVATE -include ${PROJECT_SOURCE_DIR}/tests/support/posix_shims.h)
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  if(WIN32)
    # Under Wine a process start costs about a second: one CTest test per program, without the
    # tests that check Linux behaviour (file modes, lock files, ELF fixtures).
    list(JOIN HARBRIN_LINUX_ONLY_TESTS ":" skip)
    add_test(NAME ${name} COMMAND ${name} --gtest_filter=-${skip})
    set_tests_properties(${name} PROPERTIES TIMEOUT 900)
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
  endif()
endfunction()
