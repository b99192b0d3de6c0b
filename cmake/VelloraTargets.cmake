# "platform/dsp" → "platform_dsp", "media-library" → "media_library".
function(vellora_folder_name folder out)
    string(REPLACE "/" "_" name "${folder}")
    string(REPLACE "-" "_" name "${name}")
    set(${out} ${name} PARENT_SCOPE)
endfunction()

# One folder is one library target, vellora_<folder with / as _>; sources are the folder's own files.
#   vellora_library(<folder> [SHARED|STATIC] [DEPENDS targets...] [PRIVATE_DEPENDS targets...] [PCH])
function(vellora_library folder)
    cmake_parse_arguments(ARG "SHARED;STATIC;PCH" "" "DEPENDS;PRIVATE_DEPENDS" ${ARGN})
    vellora_folder_name(${folder} name)
    set(target vellora_${name})
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    if(ARG_SHARED)
        add_library(${target} SHARED ${sources})
    else()
        add_library(${target} STATIC ${sources})
    endif()
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC ${ARG_DEPENDS} PRIVATE ${ARG_PRIVATE_DEPENDS})
    set_target_properties(${target} PROPERTIES AUTOMOC ON)
    # The log category of the folder's lines: "ui/library" logs as "vellora.ui.library" (platform/foundation/Log.h).
    string(REPLACE "/" "." category "vellora.${folder}")
    target_compile_definitions(${target} PRIVATE VELLORA_LOG_CATEGORY="${category}")
    if(ARG_PCH)
        vellora_qt_pch(${target})
    endif()
    set(VELLORA_LAST_TARGET ${target} PARENT_SCOPE)
endfunction()

function(vellora_qt_pch target)
    target_precompile_headers(${target} PRIVATE <QtCore/QString> <QtCore/QVariant> <QtCore/QList> <QtCore/QHash>
        <QtCore/QMap> <memory> <functional> <mutex> <vector> <string>)
endfunction()

# One test executable per folder: tests/<folder>/*.cpp. Each test suite runs as one ctest test, named after the
# suite and labelled with the folder: a process per suite rather than per test, since starting a sanitized
# program and checking it for leaks at exit costs more than most tests. Suites whose name ends in "Concurrency"
# are labelled "<folder>:concurrency" instead (ctest -L takes a regular expression, so both -L <folder> and
# -L concurrency find them; the ThreadSanitizer run picks those). The suites are read from the sources; a test
# "<target>.suites" fails when the program holds a test no suite entry runs.
# Suites matching SERIAL (a regular expression) measure real-time behaviour on a core of their own, which other
# tests running beside them would take: ctest runs them alone.
#   vellora_test(<folder> LIBS targets... [GUI] [SERIAL regex])
function(vellora_test folder)
    cmake_parse_arguments(ARG "GUI" "SERIAL" "LIBS" ${ARGN})
    vellora_folder_name(${folder} name)
    set(target test_${name})
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    # The ThreadSanitizer build runs only the concurrency tests: its programs are made of the files that hold
    # them (and the folder's headers); programs without any are not built by default.
    if(VELLORA_TSAN)
        set(has_concurrency FALSE)
        set(concurrency_sources)
        foreach(source IN LISTS sources)
            if(source MATCHES "\\.h$")
                list(APPEND concurrency_sources ${source})
                continue()
            endif()
            file(STRINGS ${source} hits REGEX "Concurrency[,)]")
            file(STRINGS ${source} tests REGEX "^(TEST|TEST_F|TEST_P|TYPED_TEST)\\(")
            if(hits)
                list(APPEND concurrency_sources ${source})
                set(has_concurrency TRUE)
            elseif(NOT tests)
                # fixtures and helpers the test files share
                list(APPEND concurrency_sources ${source})
            endif()
        endforeach()
        if(NOT has_concurrency)
            add_executable(${target} EXCLUDE_FROM_ALL ${sources})
            return()
        endif()
        set(sources ${concurrency_sources})
    endif()
    add_executable(${target} ${sources})
    set_target_properties(${target} PROPERTIES AUTOMOC ON)
    if(VELLORA_TSAN)
        # scripts/test builds just this target (and what it links) for the ThreadSanitizer run.
        if(NOT TARGET concurrency_tests)
            add_custom_target(concurrency_tests)
        endif()
        add_dependencies(concurrency_tests ${target})
    endif()
    if(ARG_GUI)
        target_link_libraries(${target} PRIVATE vellora_test_support_gui)
    else()
        target_link_libraries(${target} PRIVATE vellora_test_support)
    endif()
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock)
    vellora_qt_pch(${target})

    set(suites)
    foreach(source IN LISTS sources)
        if(source MATCHES "\\.cpp$")
            file(STRINGS ${source} lines REGEX "^[ \t]*(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\\([A-Za-z_]")
            foreach(line IN LISTS lines)
                string(REGEX REPLACE "^[ \t]*[A-Z_]+\\(([A-Za-z_][A-Za-z0-9_]*).*" "\\1" suite "${line}")
                list(APPEND suites ${suite})
            endforeach()
        endif()
    endforeach()
    list(REMOVE_DUPLICATES suites)
    list(SORT suites)
    foreach(suite IN LISTS suites)
        # plain, parameterized ("Prefix/Suite.Name/N") and typed ("Suite/N.Name") forms
        add_test(NAME ${suite} COMMAND ${target} "--gtest_filter=${suite}.*:*/${suite}.*:${suite}/*:*/${suite}/*")
        set(labels "${folder}")
        if(suite MATCHES "Concurrency$")
            set(labels "${folder}:concurrency")
        endif()
        set_tests_properties(${suite} PROPERTIES LABELS "${labels}" TIMEOUT 900)
        if(ARG_SERIAL AND suite MATCHES "${ARG_SERIAL}")
            set_tests_properties(${suite} PROPERTIES RUN_SERIAL TRUE)
        endif()
    endforeach()
    set(listed ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.txt)
    file(WRITE ${listed} "${suites}")
    add_test(NAME ${target}.suites COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${target}> -DSUITES=${listed}
        -P ${PROJECT_SOURCE_DIR}/cmake/VelloraSuiteCheck.cmake)
    set_tests_properties(${target}.suites PROPERTIES LABELS "${folder}" TIMEOUT 120)
endfunction()

# A benchmark program in bench/: bench_<name> from the given sources. Where the tests are built too, each program
# also runs once as a test, labelled "bench", with VELLORA_BENCH_SMOKE set (bench/BenchSupport.h): its whole course
# at a small size in seconds, so a benchmark that no longer builds or runs shows in every test run. SMOKE_ARGS are
# its arguments for that run.
function(vellora_bench name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;SMOKE_ARGS" ${ARGN})
    add_executable(bench_${name} ${ARG_SOURCES})
    target_link_libraries(bench_${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
    target_include_directories(bench_${name} PRIVATE ${PROJECT_SOURCE_DIR}/bench)
    if(VELLORA_TESTS)
        add_test(NAME bench_${name}.smoke COMMAND bench_${name} ${ARG_SMOKE_ARGS})
        set_tests_properties(bench_${name}.smoke PROPERTIES LABELS "bench" TIMEOUT 300
            ENVIRONMENT "VELLORA_BENCH_SMOKE=1;QT_QPA_PLATFORM=offscreen")
    endif()
endfunction()
