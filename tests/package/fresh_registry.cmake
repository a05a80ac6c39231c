# Included by the -P scripts that need the module registered: empties WORK_DIR and registers
# MODULE with COMTOOL in a user and a machine-wide registry of WORK_DIR's own.
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
set(ENV{COM_REGISTRY} "${WORK_DIR}/registry")
set(ENV{COM_SYSTEM_REGISTRY} "${WORK_DIR}/system-registry")
execute_process(COMMAND "${COMTOOL}" register "${MODULE}" COMMAND_ERROR_IS_FATAL ANY
                OUTPUT_QUIET)
