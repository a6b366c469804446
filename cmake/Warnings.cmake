# Warnings are errors for the project's own code only; Qt's generated sources
# (moc, qmlcache, resources) are compiled with the target's flags too, so keep
# the set to what those files are known to pass.
function(kavrel_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror
        -Wno-error=deprecated-declarations)
endfunction()
