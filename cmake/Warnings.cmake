# Warnings for every target of the project; -Werror in CI (HARBRIN_WERROR=ON).
add_compile_options(-Wall -Wextra)
if(HARBRIN_WERROR)
  add_compile_options(-Werror)
endif()
