# cmake -DCOMTOOL=<comtool> -DMODULE=<Vantry.so> -DDOC=<registry.md> -DWORK_DIR=... -P
#       registration_in_docs.cmake
# Registers MODULE in a registry of WORK_DIR's own and fails unless the "What registration writes"
# table of DOC names every top-level key written (the type library with its version) and gives
# the version values written, and no others.
include(${CMAKE_CURRENT_LIST_DIR}/fresh_registry.cmake)
file(READ "${WORK_DIR}/registry" registry)
string(REPLACE "[" "<" registry "${registry}")  # a "[" would keep list items together
file(READ "${DOC}" doc)
string(REGEX MATCH "## What registration writes.*" table "${doc}")
string(REGEX REPLACE "\n## .*" "" table "${table}")

string(REGEX MATCHALL "<(CLSID|Interface|TypeLib)\\\\{[^}]+}(\\\\[0-9.]+)?" keys "${registry}")
string(REGEX MATCHALL "Version\"=\"[0-9.]+\"|Version]\n@=\"[0-9.]+\"" versions "${registry}")
set(missing "")
foreach(key IN LISTS keys)
  string(SUBSTRING "${key}" 1 -1 key)
  string(FIND "${table}" "`${key}" found)
  if(found EQUAL -1)
    list(APPEND missing "${key}")
  endif()
endforeach()
# The table gives each version as written: no other number stands beside them.
set(written "")
foreach(version IN LISTS versions)
  string(REGEX REPLACE ".*\"([0-9.]+)\"" "\\1" number "${version}")
  list(APPEND written "${number}")
endforeach()
string(REGEX MATCHALL "[0-9]+\\.[0-9]+" documented "${table}")
foreach(numbers IN ITEMS written documented)
  list(REMOVE_DUPLICATES ${numbers})
  list(SORT ${numbers})
endforeach()
if(NOT written STREQUAL documented)
  list(APPEND missing "the versions ${written} (the table gives ${documented})")
endif()
if(missing)
  list(REMOVE_DUPLICATES missing)
  string(JOIN "\n  " missing ${missing})
  message(FATAL_ERROR "${DOC}, What registration writes, does not give:\n  ${missing}")
endif()
