# One interface target carries the language level, the warnings and the Qt safety defines
# for every target of the project.
add_library(zorvanta_common INTERFACE)
target_compile_features(zorvanta_common INTERFACE cxx_std_20)
set(CMAKE_CXX_EXTENSIONS OFF)
target_compile_options(zorvanta_common INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
    -Wunused -Woverloaded-virtual -Wconversion -Wsign-conversion -Wnull-dereference
    -Wdouble-promotion -Wformat=2)
# Our own builds keep warnings as errors; a packager on another compiler may turn that off.
if(ZORVANTA_WERROR)
    target_compile_options(zorvanta_common INTERFACE -Werror)
endif()
target_compile_definitions(zorvanta_common INTERFACE
    QT_NO_CAST_FROM_ASCII
    QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
    QT_NO_URL_CAST_FROM_STRING
    QT_NO_CAST_TO_ASCII)

if(ZORVANTA_SANITIZE)
    target_compile_options(zorvanta_common INTERFACE
        -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_link_options(zorvanta_common INTERFACE -fsanitize=address,undefined)
endif()

# Rebuilds of unchanged sources come from the compiler cache when one is installed.
find_program(ZORVANTA_CCACHE ccache)
if(ZORVANTA_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
    set(CMAKE_CXX_COMPILER_LAUNCHER "${ZORVANTA_CCACHE}")
endif()
