# The SYNOPSIS of a manual page, made from the usage that the program's own
# source writes once, in its Program description:
#
#     constexpr raster::Program dem_program{
#         "raster_dem",
#         "[--quiet] [--range LOW HIGH] ...\n"     <- the usage: string literals
#         " [--outside LEVEL] ... INPUT OUTPUT",      up to the first that ends
#         "Turns an elevation model ...\n"             with a comma
#
# A line of the usage is a form of the command; one that begins with a space
# goes on with the form before it. In the page, options and the words to type
# as they stand are bold, the words to replace are italic, and brackets and
# bars stay plain. A program that takes no arguments shows the options that
# every program takes.

# The usage of program `name` as its source `source` writes it, with \n and
# \" undone; a configuration error where the source holds no description.
function(raster_usage_of source name out)
    file(READ "${source}" text)
    string(FIND "${text}" "\n    \"${name}\",\n" start)
    if(start EQUAL -1)
        message(FATAL_ERROR "${source} holds no Program description of ${name}")
    endif()
    string(LENGTH "\n    \"${name}\",\n" skip)
    math(EXPR start "${start} + ${skip}")
    string(SUBSTRING "${text}" ${start} -1 text)
    set(usage "")
    while(TRUE)
        string(FIND "${text}" "\n" end)
        string(SUBSTRING "${text}" 0 ${end} line)
        math(EXPR end "${end} + 1")
        string(SUBSTRING "${text}" ${end} -1 text)
        if(NOT line MATCHES "^    \"(.*)\"(,?)$")
            message(FATAL_ERROR "${source}: the usage of ${name} ends in '${line}'")
        endif()
        string(APPEND usage "${CMAKE_MATCH_1}")
        if(CMAKE_MATCH_2 STREQUAL ",")
            break()
        endif()
    endwhile()
    string(REPLACE "\\n" "\n" usage "${usage}")
    string(REPLACE "\\\"" "\"" usage "${usage}")
    set(${out} "${usage}" PARENT_SCOPE)
endfunction()

# `form`, one form of a usage, in roff.
function(raster_roff_of_form form out)
    set(roff "")
    set(rest "${form}")
    while(NOT rest STREQUAL "")
        if(rest MATCHES "^([][| ]+)(.*)$")
            string(APPEND roff "${CMAKE_MATCH_1}")
            set(rest "${CMAKE_MATCH_2}")
        else()
            string(REGEX MATCH "^[^][| ]+" word "${rest}")
            string(LENGTH "${word}" length)
            string(SUBSTRING "${rest}" ${length} -1 rest)
            string(REPLACE "-" "\\-" shown "${word}")
            if(word MATCHES "^[A-Z]")
                string(APPEND roff "\\fI${shown}\\fR")
            else()
                string(APPEND roff "\\fB${shown}\\fR")
            endif()
        endif()
    endwhile()
    set(${out} "${roff}" PARENT_SCOPE)
endfunction()

# The body of the SYNOPSIS section of program `name`, whose source is `source`.
function(raster_manual_synopsis source name out)
    raster_usage_of("${source}" "${name}" usage)
    if(usage STREQUAL "")
        set(usage "[--help | -h | --version]")
    endif()
    string(REPLACE "\n " " " usage "${usage}")
    string(REPLACE "\n" ";" forms "${usage}")
    set(synopsis ".nh")
    foreach(form IN LISTS forms)
        raster_roff_of_form("${form}" roff)
        if(NOT synopsis STREQUAL ".nh")
            string(APPEND synopsis "\n.br")
        endif()
        string(APPEND synopsis "\n\\fB${name}\\fR ${roff}")
    endforeach()
    string(APPEND synopsis "\n.hy")
    set(${out} "${synopsis}" PARENT_SCOPE)
endfunction()
