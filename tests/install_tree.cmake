# Installs the build into a scratch prefix and checks that the tree holds
# the programs and tools it should, each with its manual page, and none of
# the tools it should not.
#   cmake -DBUILD_DIR=... -DPREFIX=... -DSUFFIX=.exe -DPROGRAMS="a;b"
#         -DTOOLS="installed tools" -DALL_TOOLS="every tool" -P install_tree.cmake
cmake_policy(SET CMP0057 NEW)
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}" --strip
    RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "cmake --install failed: ${status}")
endif()

foreach(program IN LISTS PROGRAMS TOOLS)
    if(NOT EXISTS "${PREFIX}/bin/${program}${SUFFIX}" OR IS_DIRECTORY "${PREFIX}/bin/${program}${SUFFIX}")
        message(FATAL_ERROR "bin/${program}${SUFFIX} is not installed")
    endif()
    if(NOT EXISTS "${PREFIX}/share/man/man1/${program}.1.gz")
        message(FATAL_ERROR "share/man/man1/${program}.1.gz is not installed")
    endif()
endforeach()
foreach(tool IN LISTS ALL_TOOLS)
    if(NOT tool IN_LIST TOOLS AND EXISTS "${PREFIX}/bin/${tool}${SUFFIX}")
        message(FATAL_ERROR "the tool ${tool} is installed, but was not asked for")
    endif()
endforeach()
file(REMOVE_RECURSE "${PREFIX}")
