# One manual page (run by the `man` target with cmake -P): the scdoc source with its
# @SETTINGS@ line replaced by the generated settings section, turned into roff by scdoc, then
# gzipped without a name or time in the header, as Debian installs manual pages.
cmake_minimum_required(VERSION 3.25)
foreach(v SOURCE SETTINGS SCDOC GZIP OUT)
  if(NOT ${v})
    message(FATAL_ERROR "make_man: ${v} is not set")
  endif()
endforeach()
file(READ ${SOURCE} text)
file(READ ${SETTINGS} settings)
string(REPLACE "@SETTINGS@\n" "${settings}" text "${text}")
file(WRITE ${OUT}.scd "${text}")
execute_process(COMMAND ${SCDOC} INPUT_FILE ${OUT}.scd OUTPUT_FILE ${OUT} ERROR_VARIABLE err
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "make_man: scdoc refused ${SOURCE}: ${err}")
endif()
execute_process(COMMAND ${GZIP} -9 -n -c ${OUT} OUTPUT_FILE ${OUT}.gz RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "make_man: ${GZIP} ${OUT} failed")
endif()
