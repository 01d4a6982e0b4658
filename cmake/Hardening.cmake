# Hardening of optimised builds: the flags the distribution builds its own packages with.
#
# dpkg-buildflags with every hardening feature on gives them (on Debian 12: -O2,
# -D_FORTIFY_SOURCE=2, -fstack-protector-strong, -Wformat -Werror=format-security,
# -Wl,-z,relro -Wl,-z,now); the programs are position-independent executables. Where there is no
# dpkg-buildflags the same flags are used as written here. Not with the sanitizers: their
# run-time replaces the very calls that fortification checks. The build type's own debug
# information stays as it is (-g only in RelWithDebInfo); the package strips the programs.
set(hardening_types Release RelWithDebInfo)
if(LINTOR_HARDEN AND NOT LINTOR_SANITIZE AND CMAKE_BUILD_TYPE IN_LIST hardening_types)
    find_program(DPKG_BUILDFLAGS dpkg-buildflags)
    if(DPKG_BUILDFLAGS)
        foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
            # Run in the source folder, so its -ffile-prefix-map names the sources.
            execute_process(
                COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                    ${DPKG_BUILDFLAGS} --get ${kind}
                WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                OUTPUT_VARIABLE value OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)
            separate_arguments(harden_${kind} UNIX_COMMAND "${value}")
        endforeach()
    else()
        set(harden_CPPFLAGS -D_FORTIFY_SOURCE=2)
        set(harden_CXXFLAGS -O2 -fstack-protector-strong -Wformat -Werror=format-security)
        set(harden_LDFLAGS -Wl,-z,relro -Wl,-z,now)
    endif()
    # Debug information is the build type's choice.
    list(FILTER harden_CXXFLAGS EXCLUDE REGEX "^-g")

    # Compile options come after the build type's flags, so -O2 is the optimisation level.
    add_compile_options(${harden_CPPFLAGS} ${harden_CXXFLAGS})
    add_link_options(${harden_LDFLAGS})

    include(CheckPIESupported)
    check_pie_supported()
    set(CMAKE_POSITION_INDEPENDENT_CODE ON)
    message(STATUS "Hardening: ${harden_CPPFLAGS} ${harden_CXXFLAGS} ${harden_LDFLAGS} -fPIE -pie")
endif()
