# Copies each file of FROM into TO unless TO already has a file of that name.
#   cmake -DFROM=dir -DTO=dir -P copy_missing.cmake
if(NOT DEFINED FROM OR NOT DEFINED TO)
  message(FATAL_ERROR "usage: cmake -DFROM=dir -DTO=dir -P copy_missing.cmake")
endif()
file(GLOB_RECURSE samples RELATIVE "${FROM}" "${FROM}/*")
foreach(name IN LISTS samples)
  if(NOT EXISTS "${TO}/${name}")
    get_filename_component(folder "${TO}/${name}" DIRECTORY)
    file(MAKE_DIRECTORY "${folder}")
    file(COPY_FILE "${FROM}/${name}" "${TO}/${name}")
  endif()
endforeach()
