# SPDX-License-Identifier: Apache-2.0
# Writes a help2man include file with one subsection per `velm` subcommand,
# holding that subcommand's --help as printed. The subcommands are read from
# `velm --help`, so a new one appears in the manual page without an edit here.
#   cmake -DVELM=path/to/velm -DOUTPUT=file.h2m -P VelmHelpPages.cmake
execute_process(COMMAND ${VELM} --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${VELM} --help failed: ${status}")
endif()

string(REGEX MATCH "\nSubcommands:\n(.*)" listing "${help}")
# The listing starts right after the heading's line end: the first name needs one too.
string(REGEX MATCHALL "\n  [a-z][a-z0-9-]*" names "\n${CMAKE_MATCH_1}")
if(NOT names)
  message(FATAL_ERROR "no subcommands in `velm --help`")
endif()

set(page "[COMMANDS]\nEach command's own options follow its name; global options come before it.\n")
foreach(name ${names})
  string(STRIP "${name}" name)
  execute_process(COMMAND ${VELM} ${name} --help OUTPUT_VARIABLE text RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${VELM} ${name} --help failed: ${status}")
  endif()
  # Printed as is: backslashes and minus signs escaped, a leading dot or quote
  # kept from reading as a request.
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  string(STRIP "${text}" text)
  string(APPEND page ".SS ${name}\n.nf\n${text}\n.fi\n")
endforeach()
file(WRITE ${OUTPUT} "${page}")
