if(HARBRIN_SANITIZE)
  set(HARBRIN_SANITIZER_FLAGS -fsanitize=address,undefined)
  add_compile_options(${HARBRIN_SANITIZER_FLAGS} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(${HARBRIN_SANITIZER_FLAGS})
endif()
set(HARBRIN_SANITIZER_DEFAULTS ${CMAKE_CURRENT_LIST_DIR}/sanitizer_defaults.cpp)

# For a program that loads libharbrin.so at run time: the sanitizer defaults it needs (see the
# file), exported so that the shared sanitizer runtime finds them in place of its own.
function(harbrin_sanitizer_defaults target)
  if(HARBRIN_SANITIZE)
    target_sources(${target} PRIVATE ${HARBRIN_SANITIZER_DEFAULTS})
    target_link_options(${target} PRIVATE -Wl,--export-dynamic-symbol=__asan_default_options)
  endif()
endfunction()
