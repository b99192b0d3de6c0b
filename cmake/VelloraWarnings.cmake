add_compile_options(-Wall -Wextra -Wno-unused-parameter)

if(VELLORA_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()
if(VELLORA_TSAN)
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        # clang++ links the runtime's own operator new and delete, which clash with the test programs' (those go
        # through malloc and free, which the runtime intercepts, so it sees every allocation either way); the C
        # driver links the same runtime without them.
        set(CMAKE_CXX_LINK_EXECUTABLE
            "${CMAKE_C_COMPILER} <FLAGS> <CMAKE_CXX_LINK_FLAGS> <LINK_FLAGS> <OBJECTS> -o <TARGET> <LINK_LIBRARIES> -lstdc++ -lm")
    endif()
endif()

if(VELLORA_SANITIZE OR VELLORA_TSAN OR VELLORA_FUZZ)
    # Line tables are all a sanitizer report needs; full debug information only slows compiling and linking.
    add_compile_options(-g1)
    # -O1 is what the sanitizers are tuned for, and compiles a third faster than -O2 (CI starts with no cache).
    add_compile_options(-O1)
endif()

# lld links the large test programs several times faster than the default linker.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld VELLORA_HAVE_LLD)
if(VELLORA_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
endif()

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
    set(CMAKE_C_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()
