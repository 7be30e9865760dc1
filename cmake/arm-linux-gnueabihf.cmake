# 32-bit ARM (hard-float EABI) with Debian's cross compiler
# (g++-arm-linux-gnueabihf), its libraries in /usr/arm-linux-gnueabihf.
# Test programs run under qemu-user with that tree as their root for the
# dynamic loader and libraries; tools/test-stages/arm.sh shows the whole
# build, GoogleTest for the target included.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(EVENTLOG_ARM_TRIPLET arm-linux-gnueabihf)
set(EVENTLOG_ARM_SYSROOT /usr/${EVENTLOG_ARM_TRIPLET})

set(CMAKE_C_COMPILER ${EVENTLOG_ARM_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${EVENTLOG_ARM_TRIPLET}-g++)

# 64-bit file offsets and times come from the project itself (the root
# CMakeLists.txt), for this target as for every other.

# The target's ARMv7-A has no divide instruction in ARM state, so code
# optimised for size calls the compiler's division helpers. g++ links them
# from libgcc_s.so ahead of libgcc.a, which would add libgcc_s to what the
# programs need at run time; taken from the static library they cost a few
# hundred bytes and the programs keep needing the C library alone.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static-libgcc)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -static-libgcc)

# Libraries and packages come from the target's tree (and from prefixes the
# caller adds, such as a GoogleTest built for the target); programs run at
# build time from the host's.
list(APPEND CMAKE_FIND_ROOT_PATH ${EVENTLOG_ARM_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# add_test and gtest_discover_tests run target programs through this.
# Programs those start in turn (fork and exec) are the kernel's business:
# they need qemu-arm registered with binfmt_misc, and QEMU_LD_PREFIX set to
# the same tree.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm;-L;${EVENTLOG_ARM_SYSROOT})
