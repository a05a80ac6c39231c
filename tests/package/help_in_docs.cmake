# cmake -DTOOL=<program> -DDOC=<markdown file> -P help_in_docs.cmake
# Fails unless the output of `TOOL --help` appears in DOC exactly as printed.
execute_process(COMMAND "${TOOL}" --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${TOOL} --help exited with ${status}")
endif()
file(READ "${DOC}" doc)
string(FIND "${doc}" "${help}" found)
if(found EQUAL -1)
  message(FATAL_ERROR "${DOC} does not hold the --help of ${TOOL} as printed:\n${help}")
endif()
