# Configures the build scripts/run makes (its own -D options) in a scratch directory and checks
# from the compile commands that no automation source is compiled and QN_TEST_BUILD is not defined.
file(STRINGS ${SOURCE_DIR}/scripts/run run_lines REGEX "^cmake -S ")
list(LENGTH run_lines count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "scripts/run: expected one 'cmake -S' line, found ${count}")
endif()
string(REGEX MATCHALL "-D[A-Za-z_0-9]+=[^ \"]+" run_options "${run_lines}")
list(FILTER run_options EXCLUDE REGEX "^-DCMAKE_(C|CXX)_COMPILER=")
message(STATUS "scripts/run options: ${run_options}")

file(REMOVE_RECURSE ${WORK_DIR})
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR} -G Ninja -DCMAKE_C_COMPILER=${C_COMPILER}
    -DCMAKE_CXX_COMPILER=${CXX_COMPILER} ${run_options}
  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE errors TIMEOUT 180)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configuring the scripts/run build failed (${rc}):\n${errors}")
endif()
file(READ ${WORK_DIR}/compile_commands.json commands)
file(REMOVE_RECURSE ${WORK_DIR})
if(NOT commands MATCHES "/src/bootstrap/app_main\\.cpp")
  message(FATAL_ERROR "the scripts/run build compiles no application entry: the check would prove nothing")
endif()
if(commands MATCHES "/app/automation/")
  message(FATAL_ERROR "the scripts/run build compiles the automation server")
endif()
if(commands MATCHES "QN_TEST_BUILD")
  message(FATAL_ERROR "the scripts/run build defines QN_TEST_BUILD")
endif()
message(STATUS "the scripts/run build has no automation server and no test hooks")
