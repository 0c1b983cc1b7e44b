# Warnings and sanitizers, applied the same way to every target of the project.
option(TILTOR_WERROR "Treat warnings as errors in the project's own code" OFF)
set(TILTOR_SANITIZE "" CACHE STRING "Sanitizers to build with: address,undefined | thread | empty")

function(tiltor_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra)
    if(TILTOR_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()

if(TILTOR_SANITIZE)
    add_compile_options(-fsanitize=${TILTOR_SANITIZE} -fno-omit-frame-pointer -g)
    add_link_options(-fsanitize=${TILTOR_SANITIZE})
    if(TILTOR_SANITIZE MATCHES "thread" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        # Boost.Asio's fenced blocks use std::atomic_thread_fence, which GCC flags under
        # ThreadSanitizer (-Wtsan); the warning is the library's, not ours.
        add_compile_options(-Wno-tsan)
    endif()
endif()

option(TILTOR_FUZZ "Build the fuzz targets (clang with libFuzzer)" OFF)
if(TILTOR_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "TILTOR_FUZZ needs clang: configure with CXX=clang++ (make fuzz does)")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -g)
    add_link_options(-fsanitize=address,undefined)
endif()
