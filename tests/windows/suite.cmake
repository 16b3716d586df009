# The Linux suite on Windows: which of its GoogleTest programs, sources and
# cases are left out of the cross-built run under wine, each for a reason,
# and how the programs are found. Included by tests/CMakeLists.txt in both
# builds: the Linux build drives the run (tests/windows/CMakeLists.txt), the
# Windows build compiles what is not left out.

# Programs left out whole.
set(KESTREL_WINDOWS_EXCLUDED_PROGRAMS
    # Linux's routing messages (netlink); Windows asks GetIfEntry2 instead.
    link_table_tests
    # Real sockets inside a Linux network namespace (run_in_netns.sh);
    # the Windows endpoints are driven end to end by windows_e2e.
    endpoint_tests
    message_path_tests
    flood_tests
    seat_api_e2e_tests
    # The benchmarks' own harness (fork, prctl, Linux sockets); the
    # benchmarks run on Linux only.
    bench_frame_timing_tests
    bench_options_tests
    # Its peer, kestrel-io-module, is a Linux program driven on loopback;
    # the Windows reader meets it end to end in windows_e2e.
    interlock_module_tests
    # Its third-party peer is Qt WebSockets, which Qt for Windows is built
    # without here (Debian's mirror lacks qtwebsockets' source);
    # seat_api_e2e_tests, above, needs it too.
    websocket_endpoint_tests)

# Sources left out of programs that otherwise run, relative to tests/.
set(KESTREL_WINDOWS_EXCLUDED_SOURCES
    # systemd's journal and notify sockets; Windows has neither.
    service/journal_log_test.cpp
    service/service_notifier_test.cpp
    # Linux's own: /proc/self; file modes and users (fork, setuid); FIFOs,
    # devices and getrusage; SIGINT sent to another process.
    service/file_locations_linux_test.cpp
    service/atomic_write_linux_test.cpp
    tools/replay/replay_odd_files_linux_test.cpp
    tools/tools_cli_linux_test.cpp)

# Single cases, as GoogleTest patterns (joined by ':' into a negative filter).
set(KESTREL_WINDOWS_EXCLUDED_TESTS
    # Compares the trig table with glibc's sin and cos.
    "TrigTableOfTheCLibrary.*"
    # Their games are POSIX shell scripts (#!/bin/sh, sh -c, executable
    # bits), which Windows does not start.
    "GameLauncher.EveryChoiceStartsItsGameWithItsArguments"
    "GameLauncher.NothingSelectedOrNothingToStartIsPassedOver"
    "GameLauncher.AGameThatCannotStartSaysSo"
    "GameLauncher.EachGameIsFollowedToItsEnd"
    "GameLauncher.AnEarlierGameEndingLeavesTheLaterGamesProfile"
    "GameLauncher.AGameRunsUntilTheLastOfItsProcessesEnds"
    "GameLauncher.AGameDoesNotInheritTheConsolesServiceVariables"
    "GameLauncher.StopAllEndsEveryProcessOfTheGame"
    # Glyph widths and strikes as Linux's fontconfig renders AR PL UMing;
    # the offscreen platform under wine has no fontconfig: the status
    # line's longest text measures 160 px, not 151, the face's average
    # width at 120 dpi 7 px, not 8, its brightest grey 121, not 150.
    "WindowLook.TheLayoutInPixelsAt96Dpi"
    "WindowLook.GreyTextOnBlackInBoxesListAndLabels"
    "DialogFace.TheDesignedSongFaceOrAStandInOfTheSameProportions"
    # Wine gives a new file a DACL that lets Everyone (S-1-1-0) read it,
    # and enforces none; the tests make their token files private with
    # Linux's modes, which Windows does not have.
    "TokenFile.RefusesMissingShortAndOpenFilesAndReadsTheFirstLine"
    "ConfigReport.TheSeatApisTokenFileIsChecked"
    "SeatToken.TheFirstLineOwnerOnlyAndLongEnough")

# Every executable target under DIR (recursively) that links GoogleTest.
function(kestrel_gtest_programs dir out)
  set(found "")
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type STREQUAL "EXECUTABLE")
      continue()
    endif()
    get_target_property(links ${target} LINK_LIBRARIES)
    if(links MATCHES "GTest::")
      list(APPEND found ${target})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    kestrel_gtest_programs(${sub} more)
    list(APPEND found ${more})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# The programs that run on Windows: every GoogleTest program of the suite
# but those left out.
function(kestrel_windows_test_programs out)
  kestrel_gtest_programs(${CMAKE_SOURCE_DIR}/tests programs)
  list(REMOVE_ITEM programs ${KESTREL_WINDOWS_EXCLUDED_PROGRAMS})
  set(${out} ${programs} PARENT_SCOPE)
endfunction()

# In the Windows build, once every test is defined: the left-out sources
# taken from their programs, and windows_test_programs, which builds the
# programs that run and copies the DLLs they link beside them (the product's
# programs bring the rest: the compiler's runtime, Qt's plugins).
function(kestrel_windows_prepare_programs)
  kestrel_windows_test_programs(programs)
  set(dlls "")
  foreach(program IN LISTS programs)
    get_target_property(sources ${program} SOURCES)
    get_target_property(dir ${program} SOURCE_DIR)
    set(kept "")
    foreach(source IN LISTS sources)
      set(full "${source}")
      if(NOT IS_ABSOLUTE "${full}")
        set(full "${dir}/${full}")
      endif()
      file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR}/tests "${full}")
      if(NOT relative IN_LIST KESTREL_WINDOWS_EXCLUDED_SOURCES)
        list(APPEND kept "${source}")
      endif()
    endforeach()
    set_property(TARGET ${program} PROPERTY SOURCES ${kept})
    list(APPEND dlls "$<TARGET_RUNTIME_DLLS:${program}>")
  endforeach()
  add_custom_target(windows_test_programs
                    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${dlls} ${CMAKE_BINARY_DIR}/bin
                    COMMAND_EXPAND_LISTS VERBATIM)
  add_dependencies(windows_test_programs ${programs} solver_parity kestrel kestrel-headless
                   kestrel-replay kestrel-send kestrel-controller-sim)
endfunction()
