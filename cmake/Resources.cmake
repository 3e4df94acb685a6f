# Module resources. A target's resources are listed in a manifest (lines "TYPE ID FORM PATH",
# see src/platform/resources/tool/source.h); harbrin-restool packs them at build time into a C
# file whose one array lands in the ELF section "harbrin_res" of the target.
#
#   harbrin_add_resources(<target> MANIFEST <file> [VERSION major.minor[.patch[.build]]])
#
# VERSION adds the file-version record. Paths starting with "@gen/" name files that
# resources/CMakeLists.txt generates (ISP images, the ISP-code container, the firmware image)
# under HARBRIN_RES_GEN_DIR.
set(HARBRIN_RES_GEN_DIR ${CMAKE_BINARY_DIR}/resources-gen)

# The command and dependency that build rules use to run the packer (src/platform/resources/tool).
# The Windows tree runs the one of a Linux build, since its own would need the emulator.
if(WIN32)
  set(HARBRIN_RESTOOL ${HARBRIN_HOST_TOOLS}/harbrin-restool)
  set(HARBRIN_RESTOOL_DEPENDS ${HARBRIN_RESTOOL})
else()
  set(HARBRIN_RESTOOL $<TARGET_FILE:harbrin_restool>)
  set(HARBRIN_RESTOOL_DEPENDS harbrin_restool)
endif()

function(harbrin_add_resources target)
  cmake_parse_arguments(R "" "MANIFEST;VERSION" "" ${ARGN})
  if(NOT R_MANIFEST)
    message(FATAL_ERROR "harbrin_add_resources(${target}): MANIFEST is required")
  endif()
  get_filename_component(manifest ${R_MANIFEST} ABSOLUTE)
  get_filename_component(manifestDir ${manifest} DIRECTORY)
  # The manifest's files are dependencies, so editing a record repacks the target.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${manifest})
  file(STRINGS ${manifest} lines)
  set(depends ${manifest} ${HARBRIN_RESTOOL_DEPENDS})
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    if(line STREQUAL "" OR line MATCHES "^#")
      continue()
    endif()
    string(REGEX REPLACE "[ \t]+" ";" fields "${line}")
    list(LENGTH fields fieldCount)
    if(NOT fieldCount EQUAL 4)
      message(FATAL_ERROR "${manifest}: want TYPE ID FORM PATH, got \"${line}\"")
    endif()
    list(GET fields 3 path)
    if(path MATCHES "^@gen/(.*)")
      list(APPEND depends ${HARBRIN_RES_GEN_DIR}/${CMAKE_MATCH_1} harbrin_res_generated)
    else()
      list(APPEND depends ${manifestDir}/${path})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES depends)
  set(versionArgs)
  if(R_VERSION)
    set(versionArgs --version ${R_VERSION})
  endif()
  # Windows modules carry them as real resources, compiled from a generated resource script.
  if(WIN32)
    set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.rc)
  else()
    set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.c)
  endif()
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${HARBRIN_RESTOOL} pack --manifest ${manifest} --gen-dir ${HARBRIN_RES_GEN_DIR}
            --output ${out} ${versionArgs}
    DEPENDS ${depends}
    COMMENT "Packing the resources of ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()

# The generated inputs are made once for every target that uses them.
add_subdirectory(${PROJECT_SOURCE_DIR}/resources ${CMAKE_BINARY_DIR}/resources)
