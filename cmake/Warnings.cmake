# Warnings are errors for the project's own code only; Qt's generated sources
# (moc, qmlcache, resources) are compiled with the target's flags too, so keep
# the set to what those files are known to pass. GCC 12's maybe-uninitialized stays a
# warning: at -O3 it reports a std::optional that is only read once engaged (insights.cpp in
# a Release build), so an error would stop the packages on a false alarm.
function(kavrel_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror
        -Wno-error=deprecated-declarations
        $<$<CXX_COMPILER_ID:GNU>:-Wno-error=maybe-uninitialized -Wno-error=stringop-overflow>)
endfunction()
