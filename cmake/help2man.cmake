# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
# Writes a manual page from a program's own --help, so the two cannot drift apart:
#   cmake -DPROGRAM=path [-DEMULATOR=a|b] -DNAME=zavbus -DSECTION=1 -DOUTPUT=file -P help2man.cmake
# The usage lines (from "usage:" to the first line that does not begin with a blank) become the
# SYNOPSIS, the first line after them the one-line NAME, and the whole help the DESCRIPTION,
# kept line for line as the program prints it.
string(REPLACE "|" ";" EMULATOR "${EMULATOR}")
execute_process(COMMAND ${EMULATOR} ${PROGRAM} --help
    OUTPUT_VARIABLE help ERROR_VARIABLE err RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR help STREQUAL "")
    message(FATAL_ERROR "${PROGRAM} --help ended with ${status}: ${err}")
endif()

# roff: a backslash is written \e, and a line that begins with . or ' is no request.
function(roff_text out text)
    string(REPLACE "\\" "\\e" text "${text}")
    string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

string(REGEX REPLACE "\n$" "" help "${help}")
string(REPLACE ";" "\\;" help "${help}")
string(REPLACE "\n" ";" lines "${help}")
set(synopsis "")
set(summary "")
set(in_usage OFF)
foreach(line IN LISTS lines)
    if(line MATCHES "^usage: (.*)")
        set(in_usage ON)
        string(APPEND synopsis "${CMAKE_MATCH_1}\n")
    elseif(in_usage AND line MATCHES "^ +(.*)")
        string(APPEND synopsis "${CMAKE_MATCH_1}\n")
    elseif(in_usage OR (summary STREQUAL "" AND NOT line STREQUAL ""))
        set(in_usage OFF)
        if(summary STREQUAL "")
            string(REGEX REPLACE "\\.$" "" summary "${line}")
        endif()
    endif()
endforeach()
string(REPLACE "\\;" ";" help "${help}")
roff_text(synopsis "${synopsis}")
roff_text(summary "${summary}")
roff_text(body "${help}")
string(TOUPPER "${NAME}" title)
file(WRITE "${OUTPUT}" ".TH ${title} ${SECTION} \"\" \"gateway stand-ins\"\n"
    ".SH NAME\n${NAME} \\- ${summary}\n"
    ".SH SYNOPSIS\n.nf\n${synopsis}.fi\n"
    ".SH DESCRIPTION\n.nf\n${body}\n.fi\n")
