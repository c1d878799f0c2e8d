# pemo_add_module(<Name> [DEPS <targets>...] [EXPOSE <headers>...])
# A static library of every .cpp in the calling folder and its subfolders; headers are
# included by their path below that folder ("Name.hpp", "SFTP/Name.hpp").
# Its dependants see only its public headers: the ones at the top of the folder and those
# below it named in EXPOSE. Headers in subfolders are the module's own; a test that checks
# them links <Name>Internals, which adds the whole folder.
function(pemo_add_module name)
    cmake_parse_arguments(ARG "" "" "DEPS;EXPOSE" ${ARGN})
    set(here ${CMAKE_CURRENT_SOURCE_DIR})
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${here}/*.cpp)
    file(GLOB public RELATIVE ${here} CONFIGURE_DEPENDS ${here}/*.hpp)

    # The public include root is a folder of links to the public headers alone, so that a
    # dependant's include of anything else fails to compile.
    set(root ${CMAKE_CURRENT_BINARY_DIR}/public)
    file(REMOVE_RECURSE ${root})
    foreach(header IN LISTS public ARG_EXPOSE)
        if(NOT EXISTS ${here}/${header})
            message(FATAL_ERROR "${name}: EXPOSE names ${header}, which does not exist")
        endif()
        get_filename_component(folder ${root}/${header} DIRECTORY)
        file(MAKE_DIRECTORY ${folder})
        file(CREATE_LINK ${here}/${header} ${root}/${header} SYMBOLIC)
    endforeach()

    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PRIVATE ${here} INTERFACE ${root})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    target_compile_definitions(${name} PUBLIC QT_NO_KEYWORDS)

    add_library(${name}Internals INTERFACE)
    target_include_directories(${name}Internals INTERFACE ${here})
    target_link_libraries(${name}Internals INTERFACE ${name})
endfunction()

# QtTest 6.4 stops a program when one function runs past QTEST_FUNCTION_TIMEOUT (300 s), but
# its watchdog misses the turn from one function or data row to the next while the machine is
# busy, so the limit comes to span many of them. A QtTest program's own limit (600 s) is the one
# that counts; QtTest's comes just before it, for the backtrace it prints.
set(PEMO_QTEST_LIMIT QTEST_FUNCTION_TIMEOUT=590000)

# pemo_add_test(<Name> MODULE <Module> [SOURCES <files>...] [LABELS <servers>...]
#               [FIXTURES <fixtures>...] [LANGUAGES])
# One QtTest executable <Name> from <Name>.cpp (plus SOURCES), registered with CTest and
# labelled with its module and the servers it needs. LANGUAGES registers it twice, once
# under a German and once under an English locale.
function(pemo_add_test name)
    cmake_parse_arguments(ARG "LANGUAGES" "MODULE" "SOURCES;LABELS;FIXTURES;DEPS" ${ARGN})
    add_executable(${name} ${name}.cpp ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_MODULE} ${ARG_DEPS} PemoTestSupport Qt6::Test)
    target_compile_options(${name} PRIVATE ${PEMO_TEST_COMPILE_OPTIONS})
    if(ARG_MODULE STREQUAL "PemoUI")
        target_precompile_headers(${name} REUSE_FROM PemoPrecompiledWidgetTests)
    else()
        target_precompile_headers(${name} REUSE_FROM PemoPrecompiledTests)
    endif()
    # The test includes its own moc output, so the target's moc unit holds little or nothing:
    # loading the precompiled header would cost it seconds.
    set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/${name}_autogen/mocs_compilation.cpp
        TARGET_DIRECTORY ${name} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    set(labels ${ARG_MODULE} ${ARG_LABELS} ${PEMO_TEST_LABELS})
    if(ARG_LANGUAGES)
        set(tests ${name}_de ${name}_en)
        add_test(NAME ${name}_de COMMAND ${name})
        set_tests_properties(${name}_de PROPERTIES ENVIRONMENT "LANGUAGE=de_DE:de;LANG=de_DE.UTF-8;LC_ALL=;LC_MESSAGES=")
        add_test(NAME ${name}_en COMMAND ${name})
        set_tests_properties(${name}_en PROPERTIES ENVIRONMENT "LANGUAGE=en_US:en;LANG=en_US.UTF-8;LC_ALL=;LC_MESSAGES=")
    else()
        add_test(NAME ${name} COMMAND ${name})
        set(tests ${name})
    endif()
    foreach(test IN LISTS tests)
        set_tests_properties(${test} PROPERTIES LABELS "${labels}" TIMEOUT 600)
        set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT ${PEMO_QTEST_LIMIT} ${PEMO_TEST_ENVIRONMENT})
        if(ARG_FIXTURES)
            set_tests_properties(${test} PROPERTIES FIXTURES_REQUIRED "${ARG_FIXTURES}")
        endif()
    endforeach()
endfunction()
