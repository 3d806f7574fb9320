# Builds the tool and the inspector of release 1.1 from this clone, for the
# tests that run them on what this version leaves. Run with cmake -P and
#   SOURCE_DIR  the clone,  OUT_DIR  where the release's sources and build go,
#   COMPILER    the C++ compiler,  GENERATOR and MAKE_PROGRAM  as the caller's.
# The release is the tag v1.1, or its commit where the tag is missing. A clone
# that holds neither (a shallow one) gets OUT_DIR/skip.txt saying so, which the
# tests read as their reason to skip.
set(commit_of_release 72c0a73)
file(REMOVE_RECURSE ${OUT_DIR})
file(MAKE_DIRECTORY ${OUT_DIR}/source)

find_program(GIT git)
if(NOT GIT)
    file(WRITE ${OUT_DIR}/skip.txt "git is not installed, so release 1.1 cannot be taken from the clone")
    return()
endif()
set(release "")
foreach(candidate v1.1 ${commit_of_release})
    execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} rev-parse --verify -q "${candidate}^{commit}"
                    RESULT_VARIABLE found OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE
                    ERROR_QUIET)
    if(found EQUAL 0)
        set(release ${commit})
        break()
    endif()
endforeach()
if(release STREQUAL "")
    file(WRITE ${OUT_DIR}/skip.txt
         "neither the tag v1.1 nor the commit ${commit_of_release} is in this clone (a shallow clone?)")
    return()
endif()

execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} archive --format=tar -o ${OUT_DIR}/source.tar
                        ${release}
                RESULT_VARIABLE failed)
if(NOT failed EQUAL 0)
    message(FATAL_ERROR "git archive of release 1.1 (${release}) failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${OUT_DIR}/source.tar
                WORKING_DIRECTORY ${OUT_DIR}/source RESULT_VARIABLE failed)
if(NOT failed EQUAL 0)
    message(FATAL_ERROR "unpacking release 1.1 failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -S ${OUT_DIR}/source -B ${OUT_DIR}/build -G ${GENERATOR}
                        -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM} -DCMAKE_BUILD_TYPE=Release
                        -DCMAKE_CXX_COMPILER=${COMPILER} -DCDRM_BUILD_TESTS=OFF
                OUTPUT_QUIET RESULT_VARIABLE failed)
if(NOT failed EQUAL 0)
    message(FATAL_ERROR "configuring release 1.1 failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${OUT_DIR}/build --target cdrm_injector
                        cdrm_inspect
                OUTPUT_QUIET RESULT_VARIABLE failed)
if(NOT failed EQUAL 0)
    message(FATAL_ERROR "building release 1.1 failed")
endif()
file(WRITE ${OUT_DIR}/built.txt "${release}\n")
