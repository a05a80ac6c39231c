# The Windows side of server/CMakeLists.txt, for Vantry.dll and VantryBase.dll: the type library,
# its header and its identifiers compiled by widl from the same Vantry.idl, and the module target
# (the resources go to windres from the same script).
set(VANTRY_TYPELIB "${CMAKE_CURRENT_BINARY_DIR}/Vantry.tlb")
set(generated "${CMAKE_BINARY_DIR}/generated/vantry")
add_custom_command(
  OUTPUT "${VANTRY_TYPELIB}" "${generated}/vantry_idl.h" "${generated}/vantry_idl_i.c"
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${generated}"
  COMMAND "${VANTRY_WIDL}" ${VANTRY_WIDL_ARCH} -I${VANTRY_WINE_IDL_DIR} -L${VANTRY_WINE_LIB_DIR}
          -h -H "${generated}/vantry_idl.h" -u -U "${generated}/vantry_idl_i.c"
          -t -T "${VANTRY_TYPELIB}" "${CMAKE_CURRENT_SOURCE_DIR}/Vantry.idl"
  DEPENDS Vantry.idl
  COMMENT "Compiling the type library Vantry.idl with widl" VERBATIM)
add_custom_target(vantry_typelib DEPENDS "${VANTRY_TYPELIB}" "${generated}/vantry_idl.h")

# The identifiers' definitions, for the servers and for clients built here.
add_library(vantry_identifiers STATIC "${generated}/vantry_idl_i.c")
target_link_libraries(vantry_identifiers PUBLIC vantry_com)
add_dependencies(vantry_server_objects vantry_typelib)
target_link_libraries(vantry_server_objects PUBLIC vantry_identifiers)

# The module: the exports of windows/Vantry.def and the load-time entry windows/dll_main.cpp.
set(VANTRY_SERVER_SUFFIX ".dll")
function(vantry_server_module name)
  add_library(${name} MODULE windows/dll_main.cpp windows/Vantry.def)
  target_link_libraries(${name} PRIVATE vantry_server_objects)
  set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX "${VANTRY_SERVER_SUFFIX}")
endfunction()
