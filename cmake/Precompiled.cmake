# How tests are compiled. A test's code drives the program, it does not run hot: it builds with
# less optimisation and debug information than the program's sources, and most of its compile
# time goes to parsing <QtTest>, which brings all of Qt Core. That part is compiled once per tree
# (one set for the tests of the modules, one for the tests of the windows) and reused by every
# test. The owners of the sets link what their headers need and nothing of ours. GCC takes a
# precompiled header only where the options and macros match: one it cannot use is reported by
# -Winvalid-pch (which CMake adds) and the compile falls back to parsing.
set(PEMO_TEST_COMPILE_OPTIONS -O0 -g1)

function(pemo_precompiled_tests name header)
    set(here ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/Precompiled)
    add_executable(${name} EXCLUDE_FROM_ALL ${here}/Main.cpp)
    target_link_libraries(${name} PRIVATE ${ARGN})
    # As every test: the modules define QT_NO_KEYWORDS, GLib's flags (through libsecret) bring -pthread.
    target_compile_definitions(${name} PRIVATE QT_NO_KEYWORDS)
    target_compile_options(${name} PRIVATE -pthread ${PEMO_TEST_COMPILE_OPTIONS})
    target_precompile_headers(${name} PRIVATE ${here}/${header})
endfunction()

pemo_precompiled_tests(PemoPrecompiledTests TestHeaders.hpp Qt6::Core QCoro6::Core)
pemo_precompiled_tests(PemoPrecompiledWidgetTests WidgetTestHeaders.hpp Qt6::Widgets QCoro6::Core)
