# Qt for Windows (scripts/windows-qt.sh) in a MinGW-w64 cross build, and
# one folder per program that runs as it is on Windows or under wine.
# Include it after project(), with the MinGW toolchain, before
# find_package(Qt6):
#
#   cmake -S . -B build/windows -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-posix.cmake \
#         [-DKESTREL_WINDOWS_QT_PREFIX=<prefix>]
#
#   include(cmake/windows_qt.cmake)
#   find_package(Qt6 REQUIRED COMPONENTS Widgets Network HttpServer)
#   target_link_libraries(app PRIVATE Qt6::Widgets Kestrel::Modbus)
#   kestrel_windows_deploy(app)
#
# Without KESTREL_WINDOWS_QT_PREFIX (cache or environment) it runs
# scripts/windows-qt.sh, which prints the prefix at once when it is built
# and builds it otherwise (some 10 minutes on 8 cores, set
# KESTREL_WINDOWS_QT_BUILD=OFF to fail instead).
include_guard(GLOBAL)

if(NOT CMAKE_SYSTEM_NAME STREQUAL "Windows" OR NOT MINGW)
  message(FATAL_ERROR "windows_qt.cmake is for the MinGW-w64 cross build "
                      "(cmake/toolchains/mingw-w64-posix.cmake)")
endif()

set(KESTREL_WINDOWS_QT_PREFIX "$ENV{KESTREL_WINDOWS_QT_PREFIX}"
    CACHE PATH "The prefix scripts/windows-qt.sh installed Qt for Windows into")
option(KESTREL_WINDOWS_QT_BUILD "Build Qt for Windows when no prefix is given" ON)
option(KESTREL_WINDOWS_QT_WITHOUT_WEBSOCKETS "Ask for the prefix without qtwebsockets" OFF)

if(NOT KESTREL_WINDOWS_QT_PREFIX)
  set(_kestrel_wq_args "")
  if(KESTREL_WINDOWS_QT_WITHOUT_WEBSOCKETS)
    list(APPEND _kestrel_wq_args --without-websockets)
  endif()
  if(NOT KESTREL_WINDOWS_QT_BUILD)
    message(FATAL_ERROR "KESTREL_WINDOWS_QT_PREFIX is not set; "
                        "prefix=$(bash scripts/windows-qt.sh) gives it")
  endif()
  message(STATUS "Qt for Windows: scripts/windows-qt.sh (a first run builds it)")
  execute_process(
    COMMAND bash "${CMAKE_CURRENT_LIST_DIR}/../scripts/windows-qt.sh" ${_kestrel_wq_args}
    OUTPUT_VARIABLE _kestrel_wq_out
    RESULT_VARIABLE _kestrel_wq_rc)
  if(NOT _kestrel_wq_rc EQUAL 0)
    message(FATAL_ERROR "scripts/windows-qt.sh failed (${_kestrel_wq_rc})")
  endif()
  string(STRIP "${_kestrel_wq_out}" _kestrel_wq_out)
  string(REGEX REPLACE ".*\n" "" _kestrel_wq_out "${_kestrel_wq_out}")
  set(KESTREL_WINDOWS_QT_PREFIX "${_kestrel_wq_out}" CACHE PATH
      "The prefix scripts/windows-qt.sh installed Qt for Windows into" FORCE)
endif()

if(NOT EXISTS "${KESTREL_WINDOWS_QT_PREFIX}/.kestrel-windows-qt")
  message(FATAL_ERROR "${KESTREL_WINDOWS_QT_PREFIX} is not a prefix of scripts/windows-qt.sh")
endif()
message(STATUS "Qt for Windows: ${KESTREL_WINDOWS_QT_PREFIX}")

# The toolchain searches the MinGW sysroot only; the prefix is a second
# root. Debian's own Qt serves as the host tools (moc, rcc, uic).
list(APPEND CMAKE_FIND_ROOT_PATH "${KESTREL_WINDOWS_QT_PREFIX}")
list(APPEND CMAKE_PREFIX_PATH "${KESTREL_WINDOWS_QT_PREFIX}")
set(QT_HOST_PATH "/usr" CACHE PATH "Debian's Qt, whose tools the cross build runs")
set(QT_HOST_PATH_CMAKE_DIR "/usr/lib/x86_64-linux-gnu/cmake"
    CACHE PATH "The CMake packages of Debian's Qt")

# libmodbus, built by the same script; it has no CMake package of its own.
if(NOT TARGET Kestrel::Modbus)
  file(GLOB _kestrel_modbus_dll "${KESTREL_WINDOWS_QT_PREFIX}/bin/libmodbus*.dll")
  if(_kestrel_modbus_dll)
    list(GET _kestrel_modbus_dll 0 _kestrel_modbus_dll)
    add_library(Kestrel::Modbus SHARED IMPORTED GLOBAL)
    set_target_properties(Kestrel::Modbus PROPERTIES
      IMPORTED_LOCATION "${_kestrel_modbus_dll}"
      IMPORTED_IMPLIB "${KESTREL_WINDOWS_QT_PREFIX}/lib/libmodbus.dll.a"
      INTERFACE_INCLUDE_DIRECTORIES "${KESTREL_WINDOWS_QT_PREFIX}/include/modbus"
      INTERFACE_LINK_LIBRARIES ws2_32)
  endif()
endif()

# The compilers' runtime DLLs the Qt DLLs need (Qt links them shared).
set(_kestrel_mingw_runtime "")
foreach(_dll IN ITEMS libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${_dll}
                  OUTPUT_VARIABLE _path OUTPUT_STRIP_TRAILING_WHITESPACE)
  # A name the compiler does not find comes back as it went in.
  if(NOT IS_ABSOLUTE "${_path}" OR NOT EXISTS "${_path}")
    message(FATAL_ERROR "The MinGW runtime ${_dll} was not found")
  endif()
  get_filename_component(_path "${_path}" REALPATH)
  list(APPEND _kestrel_mingw_runtime "${_path}")
endforeach()
set(KESTREL_WINDOWS_RUNTIME_DLLS "${_kestrel_mingw_runtime}" CACHE INTERNAL "")

# kestrel_windows_deploy(<target> [DESTINATION <dir>] [PLUGINS <type>...])
#
# After each build, copies into the target's folder (or DESTINATION) what
# it needs to run without the prefix: the DLLs it links (Qt, libmodbus),
# the MinGW runtime, Qt's plugins (by default platforms, styles, tls:
# the windows, offscreen and minimal platforms, the windowsvista style, the
# Schannel TLS backend), the Chinese Qt translations, the licence texts,
# and a qt.conf that points Qt at them.
function(kestrel_windows_deploy target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DESTINATION" "PLUGINS")
  if(NOT arg_DESTINATION)
    set(arg_DESTINATION "$<TARGET_FILE_DIR:${target}>")
  endif()
  if(NOT arg_PLUGINS)
    set(arg_PLUGINS platforms styles tls)
  endif()
  set(prefix "${KESTREL_WINDOWS_QT_PREFIX}")
  set(qt_conf "${CMAKE_CURRENT_BINARY_DIR}/kestrel_windows_deploy/qt.conf")
  file(WRITE "${qt_conf}.in"
       "[Paths]\nPrefix = .\nPlugins = plugins\nTranslations = translations\n")
  configure_file("${qt_conf}.in" "${qt_conf}" COPYONLY)

  set(commands
      COMMAND "${CMAKE_COMMAND}" -E make_directory "${arg_DESTINATION}"
      COMMAND "${CMAKE_COMMAND}" -E copy_if_different
              ${KESTREL_WINDOWS_RUNTIME_DLLS} "$<TARGET_RUNTIME_DLLS:${target}>"
              "${qt_conf}" "${arg_DESTINATION}"
      COMMAND "${CMAKE_COMMAND}" -E copy_directory "${prefix}/translations"
              "${arg_DESTINATION}/translations"
      COMMAND "${CMAKE_COMMAND}" -E copy_directory "${prefix}/licenses"
              "${arg_DESTINATION}/licenses")
  foreach(type IN LISTS arg_PLUGINS)
    if(NOT IS_DIRECTORY "${prefix}/plugins/${type}")
      message(FATAL_ERROR "kestrel_windows_deploy: no Qt plugins of type ${type} in ${prefix}")
    endif()
    list(APPEND commands COMMAND "${CMAKE_COMMAND}" -E copy_directory
         "${prefix}/plugins/${type}" "${arg_DESTINATION}/plugins/${type}")
  endforeach()
  add_custom_command(TARGET ${target} POST_BUILD ${commands}
                     COMMAND_EXPAND_LISTS VERBATIM)
endfunction()
