# Builds the Windows files of the install kit in the Windows tree and copies them beside setup.
# Run by the windows_kit target with:
#   SOURCE_DIR, WIN_DIR, HOST_TOOLS, TOOLCHAIN, CONFIGURE_ARGS and FILES (lists joined by "|"),
#   KIT_DIR
# The Windows tree is configured once, as scripts/build-windows.sh configures it, so the script
# and the tests later build in the same tree and nothing is built twice.
string(REPLACE "|" ";" CONFIGURE_ARGS "${CONFIGURE_ARGS}")
string(REPLACE "|" ";" FILES "${FILES}")
if(NOT EXISTS "${WIN_DIR}/CMakeCache.txt")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${WIN_DIR}" -G Ninja --toolchain "${TOOLCHAIN}"
            -DHARBRIN_HOST_TOOLS=${HOST_TOOLS} -DHARBRIN_BENCH=OFF ${CONFIGURE_ARGS}
    OUTPUT_QUIET RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "configuring the Windows tree in ${WIN_DIR} failed")
  endif()
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build "${WIN_DIR}" --target windows_kit_files RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "building the Windows files of the install kit in ${WIN_DIR} failed")
endif()
foreach(file IN LISTS FILES)
  if(NOT EXISTS "${WIN_DIR}/bin/${file}")
    message(FATAL_ERROR "the Windows tree made no ${file}")
  endif()
  file(COPY_FILE "${WIN_DIR}/bin/${file}" "${KIT_DIR}/${file}" ONLY_IF_DIFFERENT)
endforeach()
