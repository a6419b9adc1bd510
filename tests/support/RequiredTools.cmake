# The tools that the whole-program and window tests run, each with the Debian package that
# brings it. A missing one stops the configuration with a message: a test left out without
# a word would let the fault it catches through. tools/setup.sh installs them all.
find_package(Python3 COMPONENTS Interpreter)
if(NOT Python3_FOUND)
  message(FATAL_ERROR "The tests need python3 (Debian package python3): run tools/setup.sh")
endif()

foreach(entry
        "XVFB_RUN|xvfb-run|xvfb" "XVFB|Xvfb|xvfb" "XDOTOOL|xdotool|xdotool" "XWININFO|xwininfo|x11-utils"
        "IMPORT|import|imagemagick" "CONVERT|convert|imagemagick" "COMPARE|compare|imagemagick"
        "SCRIPT|script|bsdutils" "TASKSET|taskset|util-linux" "TIMEOUT|timeout|coreutils")
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 variable)
  list(GET fields 1 tool)
  list(GET fields 2 package)
  find_program(${variable} ${tool})
  if(NOT ${variable})
    message(FATAL_ERROR "The tests need ${tool} (Debian package ${package}): run tools/setup.sh")
  endif()
endforeach()
