# Settings of the Windows tree. Host tools that run during the build (the resource packer, the
# C51 header generator) come from a Linux build of this tree: HARBRIN_HOST_TOOLS names its bin
# folder.
set(HARBRIN_HOST_TOOLS "" CACHE PATH "bin folder of a Linux build of this tree (harbrin-restool)")
if(NOT HARBRIN_HOST_TOOLS OR NOT EXISTS ${HARBRIN_HOST_TOOLS}/harbrin-restool)
  message(FATAL_ERROR "The Windows tree needs -DHARBRIN_HOST_TOOLS=<Linux build>/bin with harbrin-restool in it "
                      "(scripts/build-windows.sh makes it)")
endif()
enable_language(RC)

add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE _WIN32_WINNT=0x0601)
# No libstdc++-6.dll, libgcc_s or libwinpthread-1.dll beside the outputs: a copied Harbrin.dll
# must load in the IDE without them.
# Linked without symbols: with the static runtimes' debug information a program is tens of
# megabytes.
add_link_options(-static -static-libgcc -static-libstdc++ -s)
set(CMAKE_SHARED_LIBRARY_PREFIX "")

# GoogleTest from its Debian source package, built for the target.
macro(harbrin_windows_gtest)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  foreach(lib gtest gtest_main gmock)
    if(NOT TARGET GTest::${lib})
      add_library(GTest::${lib} ALIAS ${lib})
    endif()
  endforeach()
endmacro()

# Header-only libraries of the build machine, without the rest of its /usr/include (which is
# for another system): the command lines' option parser and the JSON library.
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/host-headers)
foreach(dir CLI nlohmann)
  if(EXISTS /usr/include/${dir} AND NOT EXISTS ${CMAKE_BINARY_DIR}/host-headers/${dir})
    file(CREATE_LINK /usr/include/${dir} ${CMAKE_BINARY_DIR}/host-headers/${dir} SYMBOLIC)
  endif()
endforeach()
include_directories(SYSTEM ${CMAKE_BINARY_DIR}/host-headers)

# Test folders whose unit tests build and run under Wine, and the test files among them that
# need Linux itself: child processes, FIFOs, file modes, ELF modules, hidapi, Wine prefixes
# driven from outside. Their Windows counterparts are the end-to-end tests in tests/windows.
set(HARBRIN_WINDOWS_TESTS "resources;programmer;ice;agdi;periph;installer;registry;platform;sim"
  CACHE STRING "test folders built in the Windows tree")
set(HARBRIN_LINUX_ONLY_TEST_SOURCES
  module_test.cpp hidapi_backend_test.cpp run_test.cpp files_test.cpp search_test.cpp
  persistence_test.cpp state_generations_test.cpp tool_test.cpp wine_registry_test.cpp)
# Single tests of the remaining files that check Linux behaviour: ELF and .so fixtures, file
# permission bits, lock files, upward searches through the Linux root (Z:\ under Wine).
set(HARBRIN_LINUX_ONLY_TESTS
  Section.CorruptedBytesNeverLeadOutsideTheSection DriverLoad.* ProgrammerSearch.*
  ToolsIniFile.ReadOnlyOrMissingFileIsShownAndLeftAlone ToolsIniFile.PermissionBitsSurviveTheRewrite
  InstanceLock.*)

# What links hidapi on Linux links the HID class driver's libraries here.
add_library(PkgConfig::HIDAPI INTERFACE IMPORTED)
set_target_properties(PkgConfig::HIDAPI PROPERTIES INTERFACE_LINK_LIBRARIES "setupapi;hid")
