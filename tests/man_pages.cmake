# Checks every manual page: groff reads it without a warning, its title line
# carries the version that the program's --version prints, and its synopsis
# shows the usage that the program's --help gives.
#   cmake -DGROFF=... -DPAGES="dir/relief.1;..." -DPROGRAMS="path/relief;..."
#         -DVERSION=1.2.0 -DDATE=2026-12-23 -P man_pages.cmake
foreach(page program IN ZIP_LISTS PAGES PROGRAMS)
    get_filename_component(name "${page}" NAME_WE)
    execute_process(COMMAND "${GROFF}" -ww -z -man "${page}" RESULT_VARIABLE status ERROR_VARIABLE warnings)
    if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
        message(SEND_ERROR "${name}.1: groff says: ${warnings}")
    endif()
    file(STRINGS "${page}" title LIMIT_COUNT 1)
    string(TOUPPER "${name}" upper)
    if(NOT title STREQUAL ".TH ${upper} 1 ${DATE} \"relief ${VERSION}\" \"User Commands\"")
        message(SEND_ERROR "${name}.1 begins with: ${title}")
    endif()
    execute_process(COMMAND "${program}" --version OUTPUT_VARIABLE printed RESULT_VARIABLE status)
    if(NOT status EQUAL 0 OR NOT printed STREQUAL "${name} ${VERSION}\n")
        message(SEND_ERROR "${name} --version prints: ${printed}")
    endif()

    # The synopsis as the page shows it, each form on one line, and the
    # usage at the head of --help, both with their spaces folded.
    execute_process(COMMAND "${GROFF}" -man -Tascii -P-cbou -rLL=400n "${page}" OUTPUT_VARIABLE shown)
    string(REGEX MATCH "\nSYNOPSIS\n(.*)\nDESCRIPTION\n" shown "${shown}")
    string(REGEX REPLACE "[ \n]+" " " synopsis "${CMAKE_MATCH_1}")
    string(STRIP "${synopsis}" synopsis)
    execute_process(COMMAND "${program}" --help OUTPUT_VARIABLE help)
    string(REGEX MATCH "^Usage: ([^\n]*(\n [^\n]*)*)" usage "${help}")
    string(REGEX REPLACE "[ \n]+" " " usage "${CMAKE_MATCH_1}")
    if(usage STREQUAL name)
        string(APPEND usage " [--help | -h | --version]")
    endif()
    if(NOT synopsis STREQUAL usage)
        message(SEND_ERROR "${name}.1 shows the synopsis '${synopsis}', --help the usage '${usage}'")
    endif()
endforeach()
