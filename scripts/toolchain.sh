# Sourced by the scripts that build: every build of ours is made by clang. The sanitized suite
# then tests code from the compiler that builds the package, and clang compiles this code
# (coroutines, Qt's templates) in about half GCC's time. scripts/setup installs it.
export CC=clang CXX=clang++
