# Window tests: a script that starts a program inside an X server of its own (xvfb-run)
# and looks at the screen as a user would. Each is labelled "gui" and with its part.
#   add_window_test(NAME SCRIPT PROGRAM WORKDIR PART TIMEOUT)
# xvfb-run is found by RequiredTools.cmake.

function(add_window_test name script program workdir part timeout)
  add_test(NAME ${name}
           COMMAND ${XVFB_RUN} -a -s "-screen 0 1280x1024x24" ${script} ${program} ${workdir})
  set_tests_properties(${name} PROPERTIES LABELS "gui;${part}" TIMEOUT ${timeout})
endfunction()
