# Driven by ctest (see tests/CMakeLists.txt), with -D arguments:
#   STEP      install | find_package | pkg-config
#   BUILD_DIR the main build tree; WORK_DIR a scratch directory of this build
#   SOURCE_DIR this folder; C_COMPILER; PKG_CONFIG; VERSION (the project's)
# "install" installs the main build into WORK_DIR/prefix; the two others
# build main.c against that prefix, as a user would, and run it.
set(prefix ${WORK_DIR}/prefix)

function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT status EQUAL 0)
        list(JOIN ARGN " " command)
        message(FATAL_ERROR "failed (${status}): ${command}\n${output}")
    endif()
    set(output "${output}" PARENT_SCOPE)
endfunction()

if(STEP STREQUAL "install")
    file(REMOVE_RECURSE ${prefix})
    run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
elseif(STEP STREQUAL "find_package")
    set(build ${WORK_DIR}/find_package)
    file(REMOVE_RECURSE ${build})
    run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${build} -DCMAKE_PREFIX_PATH=${prefix}
        -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_BUILD_TYPE=Release)
    run(${CMAKE_COMMAND} --build ${build})
    run(${build}/consumer)
    message(STATUS "${output}")
elseif(STEP STREQUAL "pkg-config")
    # every pkg-config file of the prefix, and none of the system's
    file(GLOB_RECURSE pc_files ${prefix}/*.pc)
    list(GET pc_files 0 pc_file)
    get_filename_component(pc_dir ${pc_file} DIRECTORY)
    set(ENV{PKG_CONFIG_LIBDIR} ${pc_dir})
    set(ENV{PKG_CONFIG_PATH} "")

    run(${PKG_CONFIG} --modversion spheraxis)
    string(STRIP "${output}" found_version)
    if(NOT found_version STREQUAL VERSION)
        message(FATAL_ERROR "pkg-config gives version ${found_version}, expected ${VERSION}")
    endif()
    run(${PKG_CONFIG} --cflags --libs spheraxis)
    separate_arguments(flags UNIX_COMMAND "${output}")
    run(${PKG_CONFIG} --variable=libdir spheraxis)
    string(STRIP "${output}" libdir)

    set(build ${WORK_DIR}/pkg-config)
    file(REMOVE_RECURSE ${build})
    file(MAKE_DIRECTORY ${build})
    run(${C_COMPILER} -std=c11 ${SOURCE_DIR}/main.c ${flags} -o ${build}/consumer)
    run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${libdir} DYLD_LIBRARY_PATH=${libdir} ${build}/consumer)
    message(STATUS "${output}")
else()
    message(FATAL_ERROR "unknown STEP ${STEP}")
endif()
