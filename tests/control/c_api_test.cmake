# Installs libtrevo into a prefix in the build tree, builds the C example host against that
# prefix through find_package(trevo), and runs it in a directory of its own. Run with
# cmake -DTREVO_BUILD_DIR=... -DTREVO_SOURCE_DIR=... -DTREVO_GENERATOR=... -DTREVO_C_COMPILER=... -P
set(work ${TREVO_BUILD_DIR}/tests/control/c_host)
set(prefix ${work}/prefix)
set(host_build ${work}/build)
set(run_dir ${work}/run)
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${run_dir})

function(step what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err
                  WORKING_DIRECTORY ${run_dir})
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
  endif()
  message(STATUS "${what}: ok")
  set(step_output "${out}" PARENT_SCOPE)
endfunction()

step("build libtrevo" ${CMAKE_COMMAND} --build ${TREVO_BUILD_DIR} --target trevo_shared)
step("install" ${CMAKE_COMMAND} --install ${TREVO_BUILD_DIR} --prefix ${prefix} --component trevo_library)
foreach(f include/trevo/trevo.h)
  if(NOT EXISTS ${prefix}/${f})
    message(FATAL_ERROR "install: ${f} missing in the prefix")
  endif()
endforeach()
step("configure host" ${CMAKE_COMMAND} -S ${TREVO_SOURCE_DIR}/examples/c_host -B ${host_build}
     -G ${TREVO_GENERATOR} -DCMAKE_C_COMPILER=${TREVO_C_COMPILER} -DCMAKE_PREFIX_PATH=${prefix}
     -DCMAKE_BUILD_TYPE=Debug)
step("build host" ${CMAKE_COMMAND} --build ${host_build})
step("run host" ${host_build}/c_host)
message("${step_output}")
